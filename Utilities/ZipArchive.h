// Zip archives of folders, for handing a folder to someone as one file.
#pragma once

#include <string>

namespace Utilities {

// Writes a new zip archive at archivePath (never over an existing file) holding the folder itself
// as its top entry: "<folder name>/" and below it every regular file and folder inside, by their
// paths relative to the folder's parent. Files are deflated; symbolic links and other special
// files are left out, so nothing outside the folder is read. False, with what went wrong in
// problem when given, on a failure, which leaves no archive behind. Any thread; blocks while it
// reads and writes.
bool ZipFolder(const std::string& folder, const std::string& archivePath, std::string* problem);

} // namespace Utilities
