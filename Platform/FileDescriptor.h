// The owner of one open file descriptor, closed when the owner goes.
#pragma once

#include <unistd.h>

namespace Platform {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : mFd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return mFd; }
    bool Valid() const { return mFd >= 0; }
    // Gives up ownership: the caller closes the descriptor.
    int Release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (mFd >= 0)
            close(mFd);
        mFd = fd;
    }

private:
    int mFd = -1;
};

} // namespace Platform
