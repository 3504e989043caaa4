#include "Application/TransferWindowTitles.h"

#include <string>

#include <boost/format.hpp>

#include "Application/NearestShortcut.h"
#include "Application/TransferWindow.h"
#include "Application/TransferWindowAccessSpecs.h"
#include "Application/TransferWindowControllerBase.h"
#include "Platform/Dates.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextFormatting.h"

void UpdateTransferWindowTitle(TransferWindow* w) {
    if (!w->mAnnex || !w->gftp || w->serial == 0)
        return;
    try {
        std::string title;
        if (const ItemAccessSpecPtr spec =
                Deprecated::OptionalItemAccessSpecForTransferWindowCurrentLocation(w, true)) {
            const RemoteItemSpecPtr location = spec->GetLocation();
            const ShortcutPtr nearest = NearestShortcut(w, GetDefaultShortcuts(), location, nullptr);
            const std::string server = nearest ? nearest->Name() : location->GetHost();
            std::string folder = location->GetName();
            if (folder.empty())
                folder = "/";
            title = (boost::format(Localize("%1% -- %2%", "Transfer window title string; %1% = folder name, "
                                                          "%2% = hostname or shortcut name")) %
                     folder % server)
                        .str();
        } else {
            title = w->hostname;
        }
        w->mAnnex->controller->ShowFolderDocumentIcon();
        SetTransferWindowTitle(w->mAnnex, title.c_str());
    } catch (...) {
        LogCurrentException();
    }
}

void UpdateAllTransferWindowTitles() {
    FindTransferWindow([](TransferWindow* w) {
        if (TransferWindowHasWindow(w))
            UpdateTransferWindowTitle(w);
        return false;
    });
}

void SetTransferWindowTitle(TransferWindowAnnex* annex, const char* title) {
    annex->controller->SetTitle(title);
}

void UpdateItemCountText(TransferWindow* w) {
    if (!w->mAnnex)
        return;
    try {
        TransferWindowControllerBase& controller = *w->mAnnex->controller;
        const int total = w->file_list ? w->file_list->Count() : 0;
        const int shown = controller.ShownItemCount();
        const int selected = controller.SelectedItemCount();
        const std::string totalText = format_count_string(UInt64(total));
        std::string text;
        if (shown == total && selected == 0)
            text =
                (boost::format(Localize("%1% items", "Transfer window item count dependent portion, nothing "
                                                     "selected; %1% = item count")) %
                 totalText)
                    .str();
        else if (shown == total)
            text = (boost::format(Localize("%1% of %2% selected",
                                           "Transfer window overall, item(s) selected; %1% = selected item "
                                           "dependent portion, %2% = item count dependent portion")) %
                    format_count_string(UInt64(selected)) % totalText)
                       .str();
        else if (selected != 0)
            text = (boost::format(Localize("%1% of %2% selected; %3% total",
                                           "Transfer window overall, item(s) filtered and selected; %1% = "
                                           "filtered item dependent portion, %2% = selected item count "
                                           "dependent portion, %3% = item count dependent portion")) %
                    format_count_string(UInt64(selected)) % format_count_string(UInt64(shown)) % totalText)
                       .str();
        else
            text =
                (boost::format(Localize("%1% of %2% shown",
                                        "Transfer window overall, item(s) filtered but not selected; %1% = "
                                        "filtered item dependent portion, %2% = item count dependent "
                                        "portion")) %
                 format_count_string(UInt64(shown)) % totalText)
                    .str();
        controller.SetItemCountText(text);
    } catch (...) {
        LogCurrentException();
    }
}

void SetListingDate(TransferWindow* w, UInt64 date) {
    w->listing_date = date;
    if (!w->mAnnex)
        return;
    try {
        TransferWindowControllerBase& controller = *w->mAnnex->controller;
        if (date != 0) {
            const std::string when = date_std_string(SInt64(date), Platform::DateStyle::mediumStyle,
                                                     Platform::DateStyle::shortStyle, false);
            controller.SetAsOfText(
                (boost::format(Localize("As of %1%", "Transfer window freshness date; %1% = date")) % when)
                    .str());
            controller.SetAsOfTextHidden(false);
        } else {
            controller.SetAsOfTextHidden(true);
        }
    } catch (...) {
        LogCurrentException();
    }
}
