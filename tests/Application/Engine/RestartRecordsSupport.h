// What the resume records' tests share: partial files as a download leaves them.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "tests/support/TestSupport.h"

// A file of size bytes with the partial download's type and creator.
inline FSRef MakePartialFile(const std::string& path, size_t size, OSType type = kPartialFileType) {
    TestSupport::WriteWholeFile(path, std::string(size, 'x'));
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    FSCatalogInfo info;
    std::memset(&info, 0, sizeof info);
    FileInfo finder = {};
    finder.fileType = type;
    finder.fileCreator = kPartialFileCreator;
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    EXPECT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    return ref;
}
