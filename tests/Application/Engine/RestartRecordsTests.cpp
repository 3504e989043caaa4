// The resume records' stored form and their store: the byte layout, damaged forms, ids, and what
// survives a launch when the partial files changed in between.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/RestartRecords.h"
#include "Platform/CoreFoundation.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/CFHolders.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/PreferenceStorages.h"
#include "tests/Application/Engine/RestartRecordsSupport.h"
#include "tests/support/TestSupport.h"

namespace {

void FillRecord(RestartInfo* record, const FSRef& file, SInt64 size) {
    record->local_file = file;
    record->data_fork_size = size;
    record->resource_fork_size = 0;
    record->bytes_received = size + 128;
    record->save_ticks = 0x12345678;
    record->total_size = 1 << 20;
    record->format_code = 5;
    record->record_id = 77;
    record->auth_code = 3;
    record->data_protected = 1;
    record->binary_mode = 1;
    record->macbinary_mode = 0;
    record->is_binhex = 1;
    record->in_progress = 1;
    record->hidden = 0;
    record->window_serial = 0xA1B2C3D4;
    const std::string url = "sftp://u@example.org/dir/file.hqx";
    record->url.assign(url.begin(), url.end());
    record->url.push_back('\0');
    SetHandleSize(record->downloader_state, 5);
    std::memcpy(*record->downloader_state, "bSSD!", 5);
}

std::vector<char> Flat(const RestartInfo& record) {
    std::vector<char> bytes;
    EXPECT_EQ(FlattenRestartInfo(record, &bytes), noErr);
    return bytes;
}

UInt64 LE(const std::vector<char>& bytes, size_t at, size_t size) {
    UInt64 value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= UInt64(UInt8(bytes[at + i])) << (8 * i);
    return value;
}

typedef boost::intrusive_ptr<const __CFType> CFHolder;

CFHolder StoredRecords() {
    return CFHolder(CFPreferencesCopyAppValue(Utilities::MakeCFString(kResumeDownloadRecordsKey).get(),
                                              Utilities::MakeCFString(kApplicationID).get()),
                    false);
}

std::set<std::string> StoredKeys() {
    std::set<std::string> keys;
    const CFHolder stored = StoredRecords();
    if (!stored)
        return keys;
    const CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(stored.get());
    std::vector<const void*> list(static_cast<size_t>(CFDictionaryGetCount(dictionary)));
    CFDictionaryGetKeysAndValues(dictionary, list.data(), nullptr);
    for (const void* key : list)
        keys.insert(static_cast<::CFStringRef>(key)->mText);
    return keys;
}

void StoreRaw(const std::string& key, CFTypeRef value) {
    CFHolder stored = StoredRecords();
    CFMutableDictionaryRef records =
        stored ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(stored.get()))
               : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(records, Utilities::MakeCFString(key).get(), value);
    CFPreferencesSetAppValue(Utilities::MakeCFString(kResumeDownloadRecordsKey).get(), records,
                             Utilities::MakeCFString(kApplicationID).get());
    CFRelease(records);
}

void StoreForm(const std::string& key, const std::vector<char>& form) {
    const CFHolder data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(form.data()), CFIndex(form.size())), false);
    StoreRaw(key, data.get());
}

class RestartRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetRestartInfosForTesting();
        RemoveStoredResumeRecordsForTesting();
        folder = TestSupport::MakeTemporaryFolder("partials");
    }
    void TearDown() override {
        ForgetRestartInfosForTesting();
        RemoveStoredResumeRecordsForTesting();
    }
    std::string folder;
};

TEST_F(RestartRecords, TheFlattenedFormHasItsLayoutAndReadsBackWhole) {
    const FSRef file = MakePartialFile(folder + "/file.hqx.part", 300);
    RestartInfo record;
    FillRecord(&record, file, 300);
    const std::vector<char> bytes = Flat(record);
    ASSERT_GT(bytes.size(), 256u);
    EXPECT_EQ(std::string(bytes.data(), 4), "6TSR");
    EXPECT_EQ(LE(bytes, 4, 4), 232u);
    EXPECT_EQ(LE(bytes, 8 + 82, 8), 300u);
    EXPECT_EQ(LE(bytes, 8 + 184, 8), 428u);
    EXPECT_EQ(LE(bytes, 8 + 200, 8), 0x12345678u);
    EXPECT_EQ(LE(bytes, 8 + 216, 2), 5u);
    EXPECT_EQ(LE(bytes, 8 + 218, 2), 77u);
    EXPECT_EQ(LE(bytes, 8 + 220, 1), 3u);
    EXPECT_EQ(LE(bytes, 8 + 225, 1), 1u);
    EXPECT_EQ(LE(bytes, 8 + 228, 4), 0xA1B2C3D4u);
    for (size_t at : {size_t(0), size_t(81), size_t(98), size_t(183), size_t(192), size_t(227)})
        EXPECT_EQ(bytes[8 + at], 0) << at;
    EXPECT_EQ(LE(bytes, 240, 4), record.url.size());
    EXPECT_STREQ(bytes.data() + 244, "sftp://u@example.org/dir/file.hqx");
    // The second file is absent, the downloader's state last.
    EXPECT_EQ(std::string(bytes.end() - 5, bytes.end()), "bSSD!");
    EXPECT_EQ(LE(bytes, bytes.size() - 9, 4), 5u);
    EXPECT_EQ(LE(bytes, bytes.size() - 13, 4), 0u);

    RestartInfo back;
    ASSERT_EQ(UnflattenRestartInfo(bytes, &back), noErr);
    EXPECT_TRUE(same_fsref(&back.local_file, &file));
    EXPECT_EQ(back.second_file.path[0], 0);
    EXPECT_EQ(back.url, record.url);
    EXPECT_EQ(back.bytes_received, 428);
    EXPECT_EQ(back.total_size, 1 << 20);
    EXPECT_EQ(back.window_serial, 0xA1B2C3D4u);
    EXPECT_EQ(back.is_binhex, 1);
    ASSERT_EQ(GetHandleSize(back.downloader_state), 5);
    EXPECT_EQ(std::string(*back.downloader_state, 5), "bSSD!");
}

TEST_F(RestartRecords, DamagedFormsAreRefusedWithoutReadingPastTheirEnd) {
    const FSRef file = MakePartialFile(folder + "/file.part", 10);
    RestartInfo record;
    FillRecord(&record, file, 10);
    const std::vector<char> good = Flat(record);
    RestartInfo back;
    // Every shorter form is cut inside one of its parts.
    for (size_t size = 0; size < good.size(); ++size) {
        const std::vector<char> cut(good.begin(), good.begin() + long(size));
        EXPECT_EQ(UnflattenRestartInfo(cut, &back), kRestartInfoDamagedErr) << size;
    }
    struct Case {
        size_t at;
        char value;
    } cases[] = {{0, 'X'}, {4, char(231)}, {240, char(0xFF)}};
    for (const Case& c : cases) {
        std::vector<char> bad = good;
        bad[c.at] = c.value;
        EXPECT_EQ(UnflattenRestartInfo(bad, &back), kRestartInfoDamagedErr) << c.at;
    }
}

TEST_F(RestartRecords, StoringDrawsFreshIdsAndAGivenIdReplacesItsEntry) {
    EXPECT_FALSE(StoredRecords());
    std::set<SInt16> ids;
    for (int i = 0; i < 200; ++i) {
        SInt16 id = 0;
        ASSERT_EQ(StoreRestartInfoRecord({'a', char(i)}, 0, &id), noErr);
        EXPECT_NE(id, 0);
        EXPECT_TRUE(ids.insert(id).second) << id;
    }
    EXPECT_EQ(StoredKeys().size(), 200u);
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](SInt16 id) { return id < 0; }));
    const SInt16 kept = *ids.begin();
    EXPECT_TRUE(StoredKeys().count(std::to_string(kept)));
    SInt16 used = 0;
    ASSERT_EQ(StoreRestartInfoRecord({'n', 'e', 'w'}, kept, &used), noErr);
    EXPECT_EQ(used, kept);
    EXPECT_EQ(StoredKeys().size(), 200u);
    ASSERT_EQ(RemoveRestartInfoRecord(kept), noErr);
    EXPECT_EQ(StoredKeys().size(), 199u);
    EXPECT_FALSE(StoredKeys().count(std::to_string(kept)));

    RemoveStoredResumeRecordsForTesting();
    EXPECT_EQ(RemoveRestartInfoRecord(5), noErr);
    EXPECT_FALSE(StoredRecords());
}

// What a launch keeps of the stored records when their partial files changed since.
TEST_F(RestartRecords, ALaunchKeepsTheRecordsOfUnchangedOrGrownFilesOnly) {
    struct Case {
        const char* key;
        const char* change; // what happens to the file after the save
        bool kept;
    } cases[] = {
        {"101", "none", true},     {"-102", "grown", true},    {"103", "truncated", false},
        {"104", "deleted", false}, {"105", "retyped", false},  {"106", "replaced", false},
        {"107", "bad tag", false}, {"108", "not data", false},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.key + ".part";
        const FSRef file = MakePartialFile(path, 100);
        RestartInfo record;
        FillRecord(&record, file, 100);
        std::vector<char> form = Flat(record);
        const std::string change = c.change;
        if (change == "grown") {
            // The same file, longer: written on after the save.
            FILE* out = std::fopen(path.c_str(), "ab");
            std::fputs("more", out);
            std::fclose(out);
        } else if (change == "truncated") {
            TestSupport::WriteWholeFile(path, std::string(99, 'x'));
        } else if (change == "deleted") {
            std::remove(path.c_str());
        } else if (change == "retyped") {
            MakePartialFile(path, 100, MakeFourCharCode("TEXT"));
        } else if (change == "replaced") {
            // Another file under the partial file's name, typed like one.
            MakePartialFile(path + ".new", 200);
            std::rename((path + ".new").c_str(), path.c_str());
        } else if (change == "bad tag") {
            form[0] = 'X';
        }
        if (change == "not data")
            StoreRaw(c.key, Utilities::MakeCFString("text").get());
        else
            StoreForm(c.key, form);
    }
    // A key that is no id is neither listed nor dropped.
    {
        const FSRef file = MakePartialFile(folder + "/odd.part", 100);
        RestartInfo record;
        FillRecord(&record, file, 100);
        StoreForm("odd", Flat(record));
    }

    LoadRestartInfosAtLaunch();
    std::set<std::string> listed, expected = {"odd"};
    for (const RestartInfo* r = RestartInfoList(); r; r = r->next) {
        listed.insert(std::to_string(r->record_id));
        EXPECT_EQ(r->in_progress, 0) << r->record_id;
        EXPECT_EQ(r->window_serial, 0xA1B2C3D4u) << r->record_id;
    }
    std::set<std::string> kept;
    for (const Case& c : cases)
        if (c.kept) {
            kept.insert(c.key);
            expected.insert(c.key);
        }
    EXPECT_EQ(listed, kept);
    EXPECT_EQ(StoredKeys(), expected);
    EXPECT_TRUE(HasResumableDownload());
}

TEST_F(RestartRecords, FindAndRemoveGoByTheFileAndResumableMeansNeitherRunningNorHidden) {
    const FSRef one = MakePartialFile(folder + "/one.part", 10);
    const FSRef two = MakePartialFile(folder + "/two.part", 10);
    for (const auto& item : {std::make_pair(&one, "201"), std::make_pair(&two, "202")}) {
        RestartInfo record;
        FillRecord(&record, *item.first, 10);
        StoreForm(item.second, Flat(record));
    }
    LoadRestartInfosAtLaunch();
    RestartInfo* first = FindRestartInfo(&one);
    RestartInfo* second = FindRestartInfo(&two);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->record_id, 201);
    EXPECT_EQ(second->record_id, 202);
    first->hidden = 1;
    second->in_progress = 1;
    EXPECT_FALSE(HasResumableDownload());
    second->in_progress = 0;
    EXPECT_TRUE(HasResumableDownload());

    RemoveRestartInfo(&one);
    EXPECT_EQ(FindRestartInfo(&one), nullptr);
    EXPECT_EQ(FindRestartInfo(&two), second);
    EXPECT_EQ(StoredKeys(), (std::set<std::string>{"202"}));
    // Removing what is not there changes nothing.
    RemoveRestartInfo(&one);
    EXPECT_EQ(StoredKeys(), (std::set<std::string>{"202"}));
}

} // namespace
