#include "Application/Status/TransferStatusViews.h"

StatusTextField::~StatusTextField() = default;
StatusProgressBar::~StatusProgressBar() = default;
