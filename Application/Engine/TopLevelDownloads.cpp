#include "Application/Engine/TopLevelDownloads.h"

#include <map>
#include <utility>
#include <vector>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"

namespace {

struct Observer {
    UInt32 serial;
    TopLevelDownloadObserver observer;
};

std::map<int, Observer>& Observers() {
    static std::map<int, Observer> observers;
    return observers;
}

std::string SourceURL(TransferWindow* w) {
    return Deprecated::CurrentTransferWindowItemURL(w, true).value_or(std::string());
}

} // namespace

int AddTopLevelDownloadObserver(UInt32 windowSerial, TopLevelDownloadObserver observer) {
    static int last = 0;
    Observers()[++last] = Observer{windowSerial, std::move(observer)};
    return last;
}

void RemoveTopLevelDownloadObserver(int token) {
    Observers().erase(token);
}

void post_download_notification(TransferWindow* w, const DomainError& err) {
    if (w->location.dir_stack_base < w->location.dir_stack_top || w->command.request.Mirrors())
        return;
    if (w->quarn_state != GET_RETRIEVING && w->quarn_state != RGET_RETRIEVING)
        return;
    std::vector<int> tokens;
    for (const auto& [token, entry] : Observers())
        if (entry.serial == w->serial)
            tokens.push_back(token);
    if (tokens.empty())
        return;
    TopLevelDownload download;
    download.source = SourceURL(w);
    download.error = err;
    if (!err) {
        // A finished file has its final name only once it is closed, and is then the last of the
        // command's downloaded files.
        const FSRefList& finished = downloaded_files(w);
        FSRef file;
        if (!finished.empty())
            download.destination = finished.back();
        else if (const OSErr status =
                     w->progress.downloader ? w->progress.downloader->get_output_file(&file) : OSErr(fnfErr))
            download.error = DomainError::MacOS(status);
        else
            download.destination = file;
    }
    for (const int token : tokens) {
        const auto found = Observers().find(token);
        if (found != Observers().end()) {
            const TopLevelDownloadObserver observer = found->second.observer;
            observer(download);
        }
    }
}
