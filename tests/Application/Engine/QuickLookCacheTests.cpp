// The preview copies: found again by the item's URL (with its password) and both listing stamps,
// and deleted at Clear only where they still lie in the temporary folder.
#include <cstdio>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Application/Engine/QuickLookCache.h"
#include "Platform/FileManager.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/TextEncoding.h"
#include "tests/support/TestSupport.h"

namespace {

RemoteItemSpecPtr Item(const std::string& url) {
    const RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(
        url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    EXPECT_TRUE(item) << url;
    return item;
}

std::string PathOf(const FSRef& ref) {
    UInt8 path[4096];
    EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    return reinterpret_cast<const char*>(path);
}

// A new file in a folder of its own in the application's temporary folder.
FSRef TemporaryCopy(const char* name) {
    FSRef folder, file = {};
    EXPECT_EQ(create_temporary_folder(nullptr, &folder), noErr);
    EXPECT_EQ(create_file_in_folder(&folder, name, 0, 0, false, &file), noErr);
    return file;
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

TEST(QuickLookCache, FindsTheCopyOfTheSameItemWithTheSameStamps) {
    QuickLookCacheController cache;
    const RemoteItemSpecPtr item = Item("ftp://joe:secret@example.com/docs/notes.txt");
    EXPECT_FALSE(cache.Find(item, 100, 5));
    const FSRef copy = TemporaryCopy("notes.txt");
    cache.Add(item, 100, 5, copy);

    struct Case {
        const char* what;
        std::string url;
        SInt64 date;
        SInt64 size;
        bool found;
    };
    const Case cases[] = {
        {"the same item, unchanged", "ftp://joe:secret@example.com/docs/notes.txt", 100, 5, true},
        {"the same URL made again", "ftp://joe:secret@example.com/docs/notes.txt", 100, 5, true},
        {"a changed size", "ftp://joe:secret@example.com/docs/notes.txt", 100, 6, false},
        {"a changed date", "ftp://joe:secret@example.com/docs/notes.txt", 101, 5, false},
        {"another password", "ftp://joe:other@example.com/docs/notes.txt", 100, 5, false},
        {"another file", "ftp://joe:secret@example.com/docs/notes2.txt", 100, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const boost::optional<FSRef> found = cache.Find(Item(c.url), c.date, c.size);
        ASSERT_EQ(bool(found), c.found);
        if (found) {
            EXPECT_EQ(PathOf(*found), PathOf(copy));
        }
    }
    cache.Clear();
}

TEST(QuickLookCache, AChangedItemGetsAnEntryOfItsOwnAndTheFirstMatchAnswers) {
    QuickLookCacheController cache;
    const RemoteItemSpecPtr item = Item("ftp://example.com/notes.txt");
    const FSRef first = TemporaryCopy("first.txt");
    const FSRef changed = TemporaryCopy("changed.txt");
    const FSRef again = TemporaryCopy("again.txt");
    cache.Add(item, 100, 5, first);
    cache.Add(item, 200, 7, changed);
    cache.Add(item, 100, 5, again);
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(PathOf(*cache.Find(item, 100, 5)), PathOf(first));
    EXPECT_EQ(PathOf(*cache.Find(item, 200, 7)), PathOf(changed));
    cache.Clear();
}

TEST(QuickLookCache, ClearDeletesTheCopiesButNoneMovedOutOfTheTemporaryFolder) {
    QuickLookCacheController cache;
    const FSRef kept = TemporaryCopy("kept.txt");
    const FSRef moved = TemporaryCopy("moved.txt");
    const std::string keptPath = PathOf(kept);
    // The user moved this copy out of the temporary folder.
    const std::string elsewhere = TestSupport::MakeTemporaryFolder("quicklook-moved") + "/moved.txt";
    ASSERT_EQ(rename(PathOf(moved).c_str(), elsewhere.c_str()), 0);
    cache.Add(Item("ftp://example.com/kept.txt"), 1, 1, kept);
    cache.Add(Item("ftp://example.com/moved.txt"), 1, 1, moved);
    ASSERT_TRUE(Exists(keptPath));
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_FALSE(Exists(keptPath));
    EXPECT_TRUE(Exists(elsewhere));
    EXPECT_FALSE(cache.Find(Item("ftp://example.com/kept.txt"), 1, 1));
}

TEST(QuickLookCache, SharedIsOneInstance) {
    EXPECT_EQ(QuickLookCacheController::Shared().get(), QuickLookCacheController::Shared().get());
}

} // namespace
