// Stands in for the disk's flushes of Platform::FileSyncer in the tests of downloads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/FileSyncer.h"
#include "tests/support/TestSupport.h"

// Stands in for the disk's flushes on the syncer's thread: each is noted with the folder's
// entries at that moment (the file's own name for a file), held while the gate is shut, and
// answers the error set for files.
class SyncRecorder {
public:
    struct Flush {
        bool folder;
        std::string name;                     // the flushed file's name (a folder: empty)
        off_t size;                           // the flushed file's size then
        std::vector<std::string> entriesThen; // the download folder's entries then
    };

    explicit SyncRecorder(std::string folderPath) : mFolderPath(std::move(folderPath)) {
        Platform::FileSyncer::Shared().SetSyncFunction(
            [this](int fd, bool folder) { return Record(fd, folder); });
    }
    ~SyncRecorder() {
        Open();
        Platform::FileSyncer::Shared().SetSyncFunction({});
    }

    void Shut() {
        std::lock_guard<std::mutex> lock(mMutex);
        mShut = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mShut = false;
        }
        mChanged.notify_all();
    }
    void FailFilesWith(int error) {
        std::lock_guard<std::mutex> lock(mMutex);
        mFileError = error;
    }
    std::vector<Flush> Flushes() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFlushes;
    }

private:
    int Record(int fd, bool folder) {
        Flush flush{folder, "", 0, TestSupport::FolderEntries(mFolderPath)};
        if (!folder) {
            char link[PATH_MAX] = {};
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(self.c_str(), link, sizeof link - 1) > 0)
                flush.name = std::strrchr(link, '/') + 1;
            struct stat st;
            if (fstat(fd, &st) == 0)
                flush.size = st.st_size;
        }
        std::unique_lock<std::mutex> lock(mMutex);
        mFlushes.push_back(flush);
        mChanged.wait(lock, [this] { return !mShut; });
        return folder ? 0 : mFileError;
    }

    const std::string mFolderPath;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mShut = false;
    int mFileError = 0;
    std::vector<Flush> mFlushes;
};
