// What another local user can leave at a name in a folder every user writes to (the system
// temporary folder) before a program makes it there, as a test that is not root stands it in: a
// link (to a folder of the test's), a file, a folder open to everyone (the test user's own, where
// another user's would be). Each trap is planted in a folder of its own, with a folder the link
// may point at.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

struct PlantedName {
    const char* what;
    void (*plant)(const std::string& at, const std::string& target);
};

inline const std::vector<PlantedName>& PlantedNames() {
    static const std::vector<PlantedName> traps = {
        {"a link", [](const std::string& at,
                      const std::string& target) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); }},
        {"a file",
         [](const std::string& at, const std::string&) { TestSupport::WriteWholeFile(at, "planted"); }},
        {"a folder open to everyone",
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
             ASSERT_EQ(chmod(at.c_str(), 0777), 0);
         }},
    };
    return traps;
}

// The trap at `at` is as it was planted, and nothing was put into it or where the link points.
inline void ExpectTrapUntouched(const std::string& at, const std::string& target) {
    EXPECT_TRUE(TestSupport::FolderEntries(target).empty());
    struct stat st = {};
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(TestSupport::ReadWholeFile(at), "planted");
    } else if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        EXPECT_TRUE(TestSupport::FolderEntries(at).empty());
    } else {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}
