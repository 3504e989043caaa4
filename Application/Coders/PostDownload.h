// What happens to a downloaded file once the download decoder has finished it: it is opened in an
// application when the download asked for that and its type's download action is "save and open",
// and it is added to the running command's finished files (from which requests are answered and
// editors and notifications learn the downloaded files).
//
// A downloaded program is never opened: a file whose MIME type is that of an executable, a
// script, an installer package or a desktop entry, whose name ends in ".desktop", whose first
// bytes are an ELF header or "#!", or that has an execute permission bit is only saved (see
// DownloadIsUnsafeToOpen). Opening never changes the file's mode.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/FSRefList.h"
#include "Platform/FileManager.h"
#include "Utilities/ApplicationRef.h"

// The Downloader's post-processor: file is the finished local file, remoteName its name on the
// server (null for one decoded out of another), decode the decoder's decoding flag, openAfter
// whether the download asked for the file to be opened. A file whose name cannot be read is
// dropped; any other is appended to finished, opened or not. A failed opening shows one error
// alert: "The file \"%1%\" could not be opened with the application \"%2%\".  " cut to 255 bytes,
// followed by the status's error text where room is left.
void post_process_download(const FSRef& file, const char* remoteName, bool decode, bool openAfter,
                           FSRefList& finished);

// The application that opens a downloaded file of that name: the type's (by name, "public.data"
// as fallback) when its download action is "save and open"; otherwise none.
boost::optional<Utilities::ApplicationRef> ApplicationToOpenDownloadedFile(const std::string& name);

// Whether the local file is a program or a launcher rather than a document (the rules above).
bool DownloadIsUnsafeToOpen(const std::string& path);

// first cut to 255 bytes at a character boundary, then the error text of the Mac OS status in the
// rest of a 256-byte buffer.
std::string MessageWithStatusText(const std::string& first, int status);
