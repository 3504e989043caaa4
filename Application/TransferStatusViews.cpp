#include "Application/TransferStatusViews.h"

StatusTextField::~StatusTextField() = default;
StatusProgressBar::~StatusProgressBar() = default;
