#include "Application/TransferWindows/BookmarkWindow.h"

BookmarkWindow::~BookmarkWindow() = default;
