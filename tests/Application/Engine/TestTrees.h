// The tree of a thousand files that the tests of whole-folder transfers send and receive.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/MacTypes.h"
#include "tests/support/TestSupport.h"

// The tree: a file and a link to it at the top, an empty folder, and ten folders holding fifty
// files and a subfolder with fifty more, names with spaces and beyond ASCII.
inline constexpr int kFolders = 10;
inline constexpr int kFilesPerFolder = 50;

inline SInt64 MakeTree(const std::string& tree) {
    SInt64 bytes = 0;
    auto file = [&](const std::string& path, size_t size, unsigned seed) {
        TestSupport::WriteWholeFile(path, TestSupport::RandomBytes(size, seed));
        bytes += SInt64(size);
    };
    EXPECT_EQ(std::system(("rm -rf '" + tree + "'").c_str()), 0);
    ::mkdir(tree.c_str(), 0755);
    file(tree + "/top file.txt", 3000, 1);
    EXPECT_EQ(::symlink("top file.txt", (tree + "/link to top").c_str()), 0);
    ::mkdir((tree + "/empty folder").c_str(), 0755);
    unsigned seed = 2;
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string level = tree + "/Ordner " + std::to_string(folder) + " – ü";
        ::mkdir(level.c_str(), 0755);
        ::mkdir((level + "/deeper").c_str(), 0755);
        for (int index = 0; index < kFilesPerFolder; ++index) {
            file(level + "/file " + std::to_string(index) + ".bin", size_t(seed * 37 % 5000), seed);
            ++seed;
            file(level + "/deeper/é " + std::to_string(index), size_t(seed * 53 % 3000), seed);
            ++seed;
        }
    }
    return bytes;
}
