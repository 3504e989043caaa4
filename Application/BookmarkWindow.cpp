#include "Application/BookmarkWindow.h"

BookmarkWindow::~BookmarkWindow() = default;
