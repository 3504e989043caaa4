#include "Application/TransferWindows/TransferWindowTitles.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <boost/format.hpp>

#include "Application/TransferWindows/NearestShortcut.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Platform/Dates.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextFormatting.h"

namespace {

// What a window's title is made of, kept for each window by its serial: a window that cannot work
// its title out again (no protocol object) keeps its title, and others are still told apart from it.
struct TitleParts {
    bool folderKnown = false;
    std::string folder; // the working folder's name, "/" for the top
    std::string server; // the nearest shortcut's name, else the host
    bool hostTitled = false;
    std::string user; // empty for an anonymous login
    UInt16 port = 0;  // 0: the protocol's default
    UInt64 order = 0; // when the window was first titled: the first of alike windows has no number
};

std::map<UInt32, TitleParts>& KnownParts() {
    static std::map<UInt32, TitleParts> parts;
    return parts;
}

TitleParts PartsOf(TransferWindow* w) {
    TitleParts parts;
    if (const ItemAccessSpecPtr spec =
            Deprecated::OptionalItemAccessSpecForTransferWindowCurrentLocation(w, true)) {
        const RemoteItemSpecPtr location = spec->GetLocation();
        const ShortcutPtr nearest = NearestShortcut(w, GetDefaultShortcuts(), location, nullptr);
        parts.folderKnown = true;
        parts.folder = location->GetName().empty() ? "/" : location->GetName();
        parts.server = nearest ? nearest->Name() : location->GetHost();
        parts.hostTitled = !nearest;
        parts.user = location->IsAnonymous() ? std::string() : location->GetUser();
        if (location->GetPort() != location->GetProtocol().GetDefaultPort())
            parts.port = location->GetPort();
    } else {
        parts.server = w->connection.hostname;
        parts.hostTitled = true;
        parts.user = w->connection.user;
        if (parts.user == "anonymous")
            parts.user.clear();
        if (w->connection.port != IProtocol::ForLegacyAuthMethod(w->connection.auth_code).GetDefaultPort())
            parts.port = w->connection.port;
    }
    return parts;
}

// "<folder> -- <server>", or the server alone while the folder is not known; the user and the port
// added to a host when asked.
std::string TitleOf(const TitleParts& parts, bool withUser, bool withPort) {
    std::string server = parts.server;
    if (parts.hostTitled && withUser && !parts.user.empty())
        server = parts.user + "@" + server;
    if (parts.hostTitled && withPort && parts.port)
        server += ":" + std::to_string(parts.port);
    if (!parts.folderKnown)
        return server;
    return (boost::format(Localize("%1% -- %2%", "Transfer window title string; %1% = folder name, "
                                                 "%2% = hostname or shortcut name")) %
            parts.folder % server)
        .str();
}

// The titles of the windows by serial. Windows whose titles would be the same are told apart by
// the user where their users differ, by the port where their ports differ, and then by a number
// after the first of them (in the order they were opened).
std::map<UInt32, std::string> DistinctTitles(const std::map<UInt32, TitleParts>& windows) {
    std::vector<UInt32> inOrder;
    for (const auto& entry : windows)
        inOrder.push_back(entry.first);
    std::sort(inOrder.begin(), inOrder.end(),
              [&windows](UInt32 a, UInt32 b) { return windows.at(a).order < windows.at(b).order; });
    std::map<std::string, std::vector<UInt32>> byTitle;
    for (UInt32 serial : inOrder)
        byTitle[TitleOf(windows.at(serial), false, false)].push_back(serial);
    std::map<UInt32, std::string> titles;
    for (const auto& [title, serials] : byTitle) {
        bool usersDiffer = false, portsDiffer = false;
        for (UInt32 serial : serials) {
            usersDiffer = usersDiffer || windows.at(serial).user != windows.at(serials.front()).user;
            portsDiffer = portsDiffer || windows.at(serial).port != windows.at(serials.front()).port;
        }
        std::map<std::string, int> seen;
        for (UInt32 serial : serials) {
            std::string distinct = TitleOf(windows.at(serial), usersDiffer, portsDiffer);
            if (const int earlier = seen[distinct]++)
                distinct =
                    (boost::format(Localize("%1% (%2%)", "Transfer window title told apart from another "
                                                         "window's; %1% = title, %2% = number")) %
                     distinct % (earlier + 1))
                        .str();
            titles[serial] = distinct;
        }
    }
    return titles;
}

} // namespace

void UpdateTransferWindowTitle(TransferWindow* w) {
    if (!w->mAnnex || !w->connection.gftp || w->serial == 0)
        return;
    try {
        std::map<UInt32, TitleParts>& known = KnownParts();
        for (auto it = known.begin(); it != known.end();) {
            TransferWindow* record = TransferWindowFromSerial(it->first);
            it = record && TransferWindowHasWindow(record) ? std::next(it) : known.erase(it);
        }
        static UInt64 sTitled = 0;
        const auto found = known.find(w->serial);
        const UInt64 order = found != known.end() ? found->second.order : ++sTitled;
        known[w->serial] = PartsOf(w);
        known[w->serial].order = order;
        const std::map<UInt32, std::string> titles = DistinctTitles(known);
        w->mAnnex->controller->ShowFolderDocumentIcon();
        SetTransferWindowTitle(w->mAnnex, titles.at(w->serial).c_str());
        // Another window's title may have to change with this one's.
        for (const auto& [serial, title] : titles)
            if (serial != w->serial)
                SetTransferWindowTitle(TransferWindowFromSerial(serial)->mAnnex, title.c_str());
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
        const int total = w->location.file_list ? w->location.file_list->Count() : 0;
        const int shown = controller.ShownItemCount();
        const int selected = controller.SelectedItemCount();
        const std::string totalText = format_count_string(UInt64(total));
        std::string text;
        if (shown == total && selected == 0)
            // The count as written is looked up too, so that one item reads "1 item".
            text = LocalizedFormat(Unlocalized("%1% items", "Transfer window item count dependent portion, "
                                                            "nothing selected; %1% = item count"),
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
    w->location.listing_date = date;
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
