// The file-change monitor: the one process-wide watcher of local files that the user edits in an
// outside editor, so that each save can be uploaded again. A one-second timer on the main run
// loop takes the changes recorded since the last poll and calls each changed file's callback.
//
// On Linux each registered file has an inotify instance of its own (its descriptor is the
// item's), watching the file for writes, attribute changes, deletion and renames, and its folder
// for a new file taking the file's name. The latter catches editors that save by writing a new
// file and renaming it over the old one: the watch then moves to the new file, so later saves
// are seen too. The controller's queue is an epoll set of the items' descriptors.
//
// Main thread only: registration, the poll and the callbacks all run there. A callback may
// register files or stop monitoring any file, its own included. Changes to one file between two
// polls call its callback once; no callback runs between polls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "Utilities/FileRef.h"
#include "Utilities/Pointers.h"

namespace Platform {
class TimerController;
}

struct KQueueMonitoredItem : boost::noncopyable {
    KQueueMonitoredItem(int fd, const std::string& path, std::function<void()> callback);

    // Reads what the descriptor holds and re-arms the file watch on whatever file now has the
    // path. True when the file changed: written, its attributes changed, deleted, renamed, or
    // another file took its name.
    bool TakeChanges();

    int mFD; // the inotify instance: notification only, no access to the file's data
    std::string mPath;
    std::function<void()> mCallback;

    // Linux: the watches within mFD, -1 for none.
    int mFileWatch = -1;
    int mFolderWatch = -1;
    std::string mName; // the last component of mPath, matched against folder events
};

class KQueueController : boost::noncopyable {
public:
    // The process-wide controller, made on first call (its timer then goes on the current run
    // loop, the main one) and kept until the process ends.
    static Utilities::required_ptr<KQueueController> Instance();

    ~KQueueController();

    // Starts watching the file; a file already registered is registered again, as a second item
    // with a descriptor of its own. A file that cannot be watched fails the assertion
    // "fd >= 0" before anything changes.
    void StartMonitoring(const Utilities::FileRef& file, std::function<void()> callback);
    // Forgets the first item registered with the file's path (the path at registration, byte for
    // byte); does nothing when there is none.
    void StopMonitoring(const Utilities::FileRef& file);
    // The same by the path itself, which need not name anything any more.
    void StopMonitoring(const std::string& path);

private:
    KQueueController();
    void Poll();

    int mQueueFD;
    std::vector<Utilities::required_ptr<KQueueMonitoredItem>> mItems; // in registration order
    std::shared_ptr<Platform::TimerController> mTimer;
};
