// A tree of small files in nested folders, downloaded and uploaded whole through either engine
// (FTP or SFTP) as a folder walk does it: the tree made, read back, got from the engine's current
// folder and put into it. Each operation of the engine runs through a Runner, which calls it
// again whenever the engine asks until it ends (the driver of the engine's tests).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/MacTime.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/StoreCalls.h"
#include "tests/support/TestSupport.h"

namespace TreeTransfers {

using Runner = std::function<DomainError(const std::function<DomainError()>& operation)>;

// The files of the tree.
constexpr size_t kTreeEntries = 27;

// The tree: files of a few bytes to a few KiB (random bytes, some names with spaces) at the top,
// in a folder and in its subfolder, and in a second folder.
inline void MakeTree(const std::string& root) {
    FTPTest::ByteSource source(20261225);
    const char* const folders[] = {"folder one", "folder one/sub", "two"};
    for (const char* folder : folders)
        ASSERT_EQ(::mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
    int made = 0;
    for (const std::string folder : {"", "folder one/", "folder one/sub/", "two/"})
        for (int i = 0; i < 6; ++i, ++made) {
            std::string bytes(size_t(1 + made * 337 % 5000), '\0');
            source.Fill(&bytes[0], bytes.size());
            TestSupport::WriteWholeFile(
                root + "/" + folder + (i % 2 ? "file " : "f") + std::to_string(i) + ".bin", bytes);
        }
}

// The files under root by their paths below it, with their bytes; a folder, without its contents,
// by its path and a "/".
inline void ReadTree(const std::string& root, const std::string& below,
                     std::map<std::string, std::string>* tree) {
    for (const std::string& name : TestSupport::FolderEntries(root + "/" + below)) {
        const std::string path = below + name;
        struct stat status;
        ASSERT_EQ(::lstat((root + "/" + path).c_str(), &status), 0) << path;
        if (S_ISDIR(status.st_mode)) {
            (*tree)[path + "/"] = "";
            ASSERT_NO_FATAL_FAILURE(ReadTree(root, path + "/", tree));
        } else {
            (*tree)[path] = TestSupport::ReadWholeFile(root + "/" + path);
        }
    }
}

inline std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    ReadTree(root, "", &tree);
    return tree;
}

// The whole file retrieved into a buffer, call after call (next: the file retrieved after it, as
// a walk names it): what was delivered in *got.
inline DomainError RetrieveWhole(GFTP& ftp, const Runner& run, const char* path, std::string* got,
                                 const char* next = nullptr) {
    std::vector<char> buffer(65536);
    RetrieveRequest request;
    request.path = path;
    request.buffer = buffer.data();
    request.room = SInt64(buffer.size());
    if (next && *next)
        request.next_paths.push_back(next);
    return run([&] {
        RetrieveResult told;
        const DomainError result = ftp.ftp_retrieve(request, &told);
        got->append(buffer.data(), size_t(told.count));
        return result;
    });
}

// Downloads the engine's current folder with everything in it into local: its listing, then its
// files in turn, then each subfolder entered, downloaded and left.
inline void GetFolder(GFTP& ftp, const Runner& run, const std::string& local) {
    CodedFFnameList list;
    ASSERT_EQ(run([&] { return ftp.ftp_list(&list); }), kNoError) << ftp.ftp_reply_text();
    std::vector<std::string> files, folders;
    for (int index = 1; index <= list.Count(); ++index) {
        CodedFFname record;
        ASSERT_TRUE(list.Get(index, &record));
        const std::string name = record.name;
        if (name == "." || name == "..")
            continue;
        (record.code == kCodedFolder ? folders : files).push_back(name);
    }
    for (size_t at = 0; at < files.size(); ++at) {
        SCOPED_TRACE(local + "/" + files[at]);
        std::string got;
        ASSERT_EQ(RetrieveWhole(ftp, run, files[at].c_str(), &got,
                                at + 1 < files.size() ? files[at + 1].c_str() : nullptr),
                  kNoError)
            << ftp.ftp_reply_text();
        TestSupport::WriteWholeFile(local + "/" + files[at], got);
    }
    for (const std::string& folder : folders) {
        ASSERT_EQ(::mkdir((local + "/" + folder).c_str(), 0755), 0);
        ASSERT_EQ(run([&] { return ftp.ftp_cwd(folder.c_str()); }), kNoError) << ftp.ftp_reply_text();
        ASSERT_NO_FATAL_FAILURE(GetFolder(ftp, run, local + "/" + folder));
        ASSERT_EQ(run([&] { return ftp.ftp_cdup(); }), kNoError) << ftp.ftp_reply_text();
    }
}

// Stores the bytes under name in the engine's current folder, a block at a time as the session
// engine hands them over: the next block only once the engine can take it, the last one final.
inline DomainError StoreWhole(GFTP& ftp, const Runner& run, const std::string& name, const std::string& bytes,
                              const std::string& next = "") {
    SInt64 offset = 0;
    if (const DomainError result = run([&] {
            return StoreCalls::SetUp(ftp, name.c_str(), true, false, false, false, SInt64(bytes.size()),
                                     LocalBytes(), &offset);
        }))
        return result;
    // Before the file closes, as a walk tells it.
    ftp.ftp_store_next(next.c_str());
    constexpr size_t kBlock = 65536;
    std::vector<char> block(kBlock);
    size_t at = 0;
    bool final_given = false;
    char stored[4096] = "";
    return run([&] {
        long length = 0;
        if (!final_given) {
            if (!ftp.ftp_can_write())
                return DomainError(kPending);
            length = long(std::min(kBlock, bytes.size() - at));
            std::copy_n(bytes.data() + at, size_t(length), block.data());
            at += size_t(length);
            final_given = at == bytes.size();
        }
        UInt32 permissions = 0;
        SInt64 modtime = 0;
        // Each file's time is set, as a walk sets it: 2020-09-13 12:26:40 UTC.
        return StoreCalls::Store(ftp, block.data(), length, 0, final_given, stored, sizeof stored,
                                 &permissions, kMacSecondsOfUnixEpoch + 1600000000, &modtime);
    });
}

// Uploads the local folder's contents into the engine's current folder: each file stored (with the
// next entry named as its next file when that is a file too, as a walk names it), each subfolder
// made, entered, uploaded and left.
inline void PutFolder(GFTP& ftp, const Runner& run, const std::string& local) {
    const std::vector<std::string> entries = TestSupport::FolderEntries(local);
    const auto is_folder = [&](const std::string& name) {
        struct stat status;
        return ::lstat((local + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    };
    for (size_t at = 0; at < entries.size(); ++at) {
        const std::string& name = entries[at];
        SCOPED_TRACE(local + "/" + name);
        const std::string path = local + "/" + name;
        struct stat status;
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        if (!S_ISDIR(status.st_mode)) {
            const std::string next =
                at + 1 < entries.size() && !is_folder(entries[at + 1]) ? entries[at + 1] : "";
            ASSERT_EQ(StoreWhole(ftp, run, name, TestSupport::ReadWholeFile(path), next), kNoError)
                << ftp.ftp_reply_text();
            continue;
        }
        UInt32 permissions = 0;
        ASSERT_EQ(run([&] { return ftp.ftp_mkdir(name.c_str(), &permissions); }), kNoError)
            << ftp.ftp_reply_text();
        ASSERT_EQ(run([&] { return ftp.ftp_cwd(name.c_str()); }), kNoError) << ftp.ftp_reply_text();
        ASSERT_NO_FATAL_FAILURE(PutFolder(ftp, run, path));
        ASSERT_EQ(run([&] { return ftp.ftp_cdup(); }), kNoError) << ftp.ftp_reply_text();
    }
}

// With the engine logged in, its current folder served at root: the tree made there, downloaded
// whole and uploaded whole into a new folder "uploaded" of it, and each copy compared.
inline void GetAndPutTheTree(GFTP& ftp, const Runner& run, const std::string& root) {
    const std::map<std::string, std::string> tree = Tree(root);
    ASSERT_EQ(tree.size(), kTreeEntries);
    const std::string local = TestSupport::MakeTemporaryFolder("tree-got");
    ASSERT_NO_FATAL_FAILURE(GetFolder(ftp, run, local));
    EXPECT_EQ(Tree(local), tree);
    UInt32 permissions = 0;
    ASSERT_EQ(run([&] { return ftp.ftp_mkdir("uploaded", &permissions); }), kNoError) << ftp.ftp_reply_text();
    ASSERT_EQ(run([&] { return ftp.ftp_cwd("uploaded"); }), kNoError) << ftp.ftp_reply_text();
    ASSERT_NO_FATAL_FAILURE(PutFolder(ftp, run, local));
    EXPECT_EQ(Tree(root + "/uploaded"), tree);
}

} // namespace TreeTransfers
