// What the session's front ends need of the shortcuts window: its window (for sheets and alerts),
// its selected rows, and the shortcuts at given rows. The window layer implements it; tests use
// their own.
//
// Main thread only.
#pragma once

#include <set>
#include <vector>

#include "Application/Shortcuts/Shortcut.h"
#include "Utilities/Alerts.h"

class BookmarkWindow {
public:
    virtual ~BookmarkWindow();

    // The window, null while there is none.
    virtual Utilities::AlertWindowRef GetWindow() const = 0;
    // The selected rows, 0-based.
    virtual std::set<int> GetSelectedRows() const = 0;
    // The shortcuts at the rows, in row order; rows past the end give nothing.
    virtual std::vector<ShortcutConstPtr> ShortcutsAtRows(const std::set<int>& rows) const = 0;
};
