// The end of each top-level item of a download, told to whoever watches the window: the window
// layer's download promises wait for their files so. An item lies at the top level when it is not
// inside a folder that the command walks; mirror downloads tell nothing.
//
// Main thread only. Observers are called synchronously, in the order they were added; one may
// remove itself (or another) while it is called.
#pragma once

#include <functional>
#include <string>

#include <boost/optional.hpp>

#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"

struct TransferWindow;

struct TopLevelDownload {
    std::string source;                 // the remote item's URL, without the password
    boost::optional<FSRef> destination; // the local file, when the item arrived
    DomainError error;                  // success, or why the item did not arrive
};

using TopLevelDownloadObserver = std::function<void(const TopLevelDownload&)>;

// Watches the window of that serial; the token removes the observer again.
int AddTopLevelDownloadObserver(UInt32 windowSerial, TopLevelDownloadObserver observer);
void RemoveTopLevelDownloadObserver(int token);

// One file of the command ended with err: told when it lies at the top level, the window is not
// mirroring and its state is one that gets a file (GET_RETRIEVING, RGET_RETRIEVING). On success
// (told once the file is closed under its final name) the destination is the file the command
// finished last, else the decoder's output file; when neither can be had its error is told instead.
void post_download_notification(TransferWindow* w, const DomainError& err);
