#include <gtest/gtest.h>

#include "Utilities/ServerTypes.h"

namespace {

// The table against the answers the engines gave before it: GFTP::ftp_slash_paths read bit n of
// the mask 0x77FCB for the types 0 to 18, the listing parser took 1, 3, 8, 9, 10, 11, 12, 13, 16,
// 17 and 18 for Unix-like, the login probed MacBinary on 3, 6, 7, 8, 12 and 16, and
// folder_path_gets_slash refused 2, 4, 5, 15 and 17.
TEST(ServerTypes, EachTypeAnswersAsBefore) {
    struct Row {
        SInt32 code;
        bool slashPaths;
        bool unixLike;
        bool mac;
        bool folderPathGetsSlash;
    };
    const Row rows[] = {
        {0, true, false, false, true},    {1, true, true, false, true},    {2, false, false, false, false},
        {3, true, true, true, true},      {4, false, false, false, false}, {5, false, false, false, false},
        {6, true, false, true, true},     {7, true, false, true, true},    {8, true, true, true, true},
        {9, true, true, false, true},     {10, true, true, false, true},   {11, true, true, false, true},
        {12, true, true, true, true},     {13, true, true, false, true},   {14, true, false, false, true},
        {15, false, false, false, false}, {16, true, true, true, true},    {17, true, true, false, false},
        {18, true, true, false, true},    {19, false, false, false, true}, {20, false, false, false, true},
        {-1, false, false, false, true},
    };
    for (const Row& row : rows) {
        const ServerTypeInfo& info = ServerTypeInfoFor(ServerType(row.code));
        EXPECT_EQ(info.slashPaths, row.slashPaths) << row.code;
        EXPECT_EQ(info.unixLike, row.unixLike) << row.code;
        EXPECT_EQ(info.mac, row.mac) << row.code;
        EXPECT_EQ(info.folderPathGetsSlash, row.folderPathGetsSlash) << row.code;
        const ServerType expectedType =
            row.code >= 0 && row.code <= 19 ? ServerType(row.code) : ServerType(-1);
        EXPECT_EQ(info.type, expectedType) << row.code;
    }
}

// The slash-path column is the old mask itself.
TEST(ServerTypes, SlashPathsAreTheOldMask) {
    constexpr UInt32 kOldSlashMask = 0x77FCB;
    for (SInt32 code = 0; code <= 18; ++code)
        EXPECT_EQ(ServerTypeInfoFor(ServerType(code)).slashPaths, ((kOldSlashMask >> code) & 1) != 0) << code;
}

} // namespace
