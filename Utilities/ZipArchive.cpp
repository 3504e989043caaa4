/*
 * Packs a folder into a new zip archive in two phases. CollectEntries first walks the tree and
 * lists what goes in, then ZipFolder opens the archive and adds the entries in that order. Because
 * the list is complete before the archive exists, an archive written inside the folder does not
 * contain itself. The first failure stops the work, and its text travels back through one string
 * to the caller.
 */
#include "Utilities/ZipArchive.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <zip.h>

namespace Utilities {

namespace {

namespace fs = std::filesystem;

struct Entry {
    fs::path path;
    std::string name; // inside the archive, with "/" after a folder's name
    bool folder;
};

// The folder's own entry and those below it, folders before their contents, names in order.
bool CollectEntries(const fs::path& folder, const std::string& prefix, std::vector<Entry>& entries,
                    std::string& problem) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        children.push_back(*it);
    // A failed open or increment ends the loop as well, so this check alone tells a failure from
    // the end of the folder.
    if (error) {
        problem = folder.string() + ": " + error.message();
        return false;
    }
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& child : children) {
        // Asks about the entry itself, not a link's target: a link matches neither branch below,
        // and one that points to a parent folder cannot cause endless recursion.
        const fs::file_status status = child.symlink_status(error);
        if (error) {
            problem = child.path().string() + ": " + error.message();
            return false;
        }
        const std::string name = prefix + child.path().filename().string();
        if (fs::is_directory(status)) {
            entries.push_back(Entry{child.path(), name + "/", true});
            if (!CollectEntries(child.path(), name + "/", entries, problem))
                return false;
        } else if (fs::is_regular_file(status)) {
            entries.push_back(Entry{child.path(), name, false});
        }
    }
    return true;
}

std::string ZipProblem(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

} // namespace

bool ZipFolder(const std::string& folder, const std::string& archivePath, std::string* problem) {
    std::string what;
    const fs::path root = fs::path(folder).lexically_normal();
    // A path that ends in a slash has no filename, so its parent_path is taken: "/a/Docs/" and
    // "/a/Docs" both give "Docs/".
    const std::string top = (root.has_filename() ? root : root.parent_path()).filename().string() + "/";
    std::vector<Entry> entries{Entry{root, top, true}};
    bool done = CollectEntries(root, top, entries, what);
    if (done) {
        int status = 0;
        // ZIP_EXCL makes an existing file an error. That branch removes nothing, so the file
        // stays.
        zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &status);
        if (!archive) {
            zip_error_t error;
            zip_error_init_with_code(&error, status);
            what = archivePath + ": " + zip_error_strerror(&error);
            zip_error_fini(&error);
            done = false;
        } else {
            for (const Entry& entry : entries) {
                if (entry.folder) {
                    done = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
                } else {
                    zip_source_t* source = zip_source_file(archive, entry.path.c_str(), 0, -1);
                    done = source && zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
                    // zip_file_add takes over the source only when it succeeds; after a failure it
                    // must be freed here.
                    if (source && !done)
                        zip_source_free(source);
                }
                if (!done) {
                    what = entry.path.string() + ": " + ZipProblem(archive);
                    break;
                }
            }
            // The files are read and the archive written only here.
            if (done && zip_close(archive) != 0) {
                what = archivePath + ": " + ZipProblem(archive);
                done = false;
            }
            if (!done) {
                // A failed zip_close leaves the archive open, so it is released here, after its
                // error text has been copied.
                zip_discard(archive);
                std::error_code ignored;
                fs::remove(archivePath, ignored);
            }
        }
    }
    if (!done && problem)
        *problem = what;
    return done;
}

} // namespace Utilities
