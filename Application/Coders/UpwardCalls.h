// What this library calls above itself: each routine here is set by a higher library and called
// from this one, which includes nothing of the library that sets it.
//
// Declared in its class, and set from above:
// - Downloader::SetDefaultPostProcessor (Downloader.h): set by Application/Engine/SessionEngine.cpp
//   (InstallSessionEngine) at start-up, to post_process_download, which is told of every file a
//   download finished; until then the file is only appended to the caller's list.
#pragma once
