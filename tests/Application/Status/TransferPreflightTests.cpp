/*
 * Checks the items of a transfer queue and the queue that holds them. Small builders make folder
 * openings, files, up-to-date files and end markers, QueueOf pushes them in order, and Contents
 * renders a queue as text, so an expected queue can be written as "+F x -". A folder lies flat in
 * the queue as an opening entry, its contents and an end marker, so pruning has to pair the first
 * with the last. The file, folder and byte counters are filled by Recount, and popping or pruning
 * afterwards leaves them as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Application/Status/TransferPreflight.h"

namespace {

// The copy has no bound, so a name must fit the entry's name field together with its terminator;
// the callers here pass short literals.
CodedFFname Entry(const char* name, SInt16 code, SInt64 size = 0, SInt64 date = 0) {
    CodedFFname entry;
    std::strcpy(entry.name, name);
    entry.code = code;
    entry.size = size;
    entry.ldate = date;
    return entry;
}

TransferSpecPtr Open(const char* name) {
    return TransferSpec::NewDownloadFolder(Entry(name, kCodedFolder), std::string("/remote/") + name);
}
TransferSpecPtr File(const char* name, SInt64 size = 0) {
    return TransferSpec::NewDownloadFile(Entry(name, kCodedFile, size));
}
// The first argument of the date check is what makes the file up to date. The other two are the
// date GetOtherDate returns and the flag IsTimeZoneUnsure returns, both left neutral here.
TransferSpecPtr UpToDate(const char* name, SInt64 size = 0) {
    TransferSpecPtr file = File(name, size);
    file->SetDateCheck(true, 0, false);
    return file;
}
TransferSpecPtr End() {
    return TransferSpec::NewFolderEnd();
}

// What the queue holds, front to back: each item as "+name" (opening entry), "-" (end marker) or
// its name.
std::string Contents(TransferPreflight queue) {
    std::string text;
    // The queue came in by value, so popping drains a copy and the caller can go on using its own,
    // as QueueOperations does with Back and GetItemCount. PopFront gives an empty pointer once
    // nothing is left, which ends the loop.
    while (boost::shared_ptr<TransferSpec> item = queue.PopFront())
        text += (text.empty() ? "" : " ") + (item->IsFolderStart() ? "+" + item->GetName()
                                             : item->IsFolderEnd() ? "-"
                                                                   : item->GetName());
    return text;
}

TransferPreflight QueueOf(const std::vector<TransferSpecPtr>& items) {
    TransferPreflight queue;
    for (const TransferSpecPtr& item : items)
        queue.PushBack(item);
    return queue;
}

TEST(TransferSpec, KindsAndTheirPredicates) {
    FSRef ref = {};
    std::strcpy(ref.path, "/tmp/x");
    TransferSpecPtr createdFolder = Open("made");
    createdFolder->MarkFolderToCreate();
    TransferSpecPtr keptFolder = Open("kept");
    keptFolder->MarkFolderToCreate();
    keptFolder->MarkFolderToKeep(); // keeping clears the create mark
    struct Case {
        const char* what;
        TransferSpecPtr item;
        // IsFile, IsUpToDateFile, IsFileToTransfer, IsStray, IsStrayFile, IsStrayFolder,
        // IsFolderStart, IsFolderStartToCreate, IsFolderStartToKeep, IsFolderEnd; ToCodedFFname code
        const char* truths;
        SInt16 code;
    } cases[] = {
        {"file", File("f"), "1010000000", kCodedFile},
        {"up-to-date file", UpToDate("f"), "1100000000", kCodedFile},
        {"upload file", TransferSpec::NewUploadFile("u", ref, ref, {true, false, true}, 4, 10, 20),
         "1010000000", kCodedFile},
        {"opening entry", Open("d"), "0000001000", kCodedFolder},
        {"opening entry to create", createdFolder, "0000001100", kCodedFolder},
        {"opening entry to keep", keptFolder, "0000001010", kCodedFolder},
        {"upload folder", TransferSpec::NewUploadFolder("u", true, ref, ref, 0), "0000001000", kCodedFolder},
        {"upload folder end", TransferSpec::NewUploadFolder("u", false, ref, ref, 0), "0000000001",
         kCodedFolder},
        {"end marker", End(), "0000000001", kCodedFolder},
        {"remote stray file", TransferSpec::NewRemoteStray("s", false, 5), "0001100000", kCodedFile},
        {"remote stray folder", TransferSpec::NewRemoteStray("s", true, 5), "0001010000", kCodedFolder},
        {"local stray folder", TransferSpec::NewLocalStray(ref, true, 5), "0001010000", kCodedFolder},
    };
    for (const Case& c : cases) {
        const TransferSpec& s = *c.item;
        // These calls must stand in the order of the digits in truths. "1010000000" reads as
        // IsFile and IsFileToTransfer true and the rest false. A stray file is "0001100000", so
        // code that asks IsFile does not see strays.
        const bool truths[] = {s.IsFile(),        s.IsUpToDateFile(),        s.IsFileToTransfer(),
                               s.IsStray(),       s.IsStrayFile(),           s.IsStrayFolder(),
                               s.IsFolderStart(), s.IsFolderStartToCreate(), s.IsFolderStartToKeep(),
                               s.IsFolderEnd()};
        std::string got;
        for (bool truth : truths)
            got += truth ? '1' : '0';
        // One string for the whole row lets a failure show all the answers at once, and the
        // position of the wrong digit tells which predicate gave it.
        EXPECT_EQ(got, c.truths) << c.what;
        EXPECT_EQ(s.ToCodedFFname().code, c.code) << c.what;
    }
}

TEST(TransferSpec, WhatTheFactoriesKeep) {
    const TransferSpecPtr download = File("report.txt", 1234);
    const CodedFFname entry = download->ToCodedFFname();
    EXPECT_STREQ(entry.name, "report.txt");
    EXPECT_EQ(entry.size, 1234);

    // The entry's size of -1 must not come through: the folder reports 0 instead, while the date
    // of 77 is kept.
    const TransferSpecPtr folder = TransferSpec::NewDownloadFolder(Entry("d", kCodedFolder, -1, 77), "/w/d");
    EXPECT_EQ(folder->GetSecondName(), "/w/d");
    EXPECT_EQ(folder->GetDate(), 77);
    EXPECT_EQ(folder->GetSize(), 0);
    EXPECT_FALSE(folder->GetLocalRef(0));

    FSRef first = {}, second = {};
    std::strcpy(first.path, "/tmp/first");
    std::strcpy(second.path, "/tmp/second");
    const TransferSpecPtr upload =
        TransferSpec::NewUploadFile("u", first, second, {true, false, true}, 4, 10, 20);
    // The second reference of an upload file is at index 1 and index 2 is empty, but an upload
    // folder made from the same two has them at 1 and 2. Code that reads a reference by index has
    // to know which kind of item it holds.
    EXPECT_STREQ(upload->GetLocalRef(1)->path, "/tmp/second");
    EXPECT_FALSE(upload->GetLocalRef(2));
    EXPECT_TRUE(upload->GetOptionFlag(0) && !upload->GetOptionFlag(1) && upload->GetOptionFlag(2));
    EXPECT_EQ(upload->GetFormat(), 4);
    const TransferSpecPtr uploadFolder = TransferSpec::NewUploadFolder("u", true, first, second, 0);
    EXPECT_STREQ(uploadFolder->GetLocalRef(1)->path, "/tmp/first");
    EXPECT_STREQ(uploadFolder->GetLocalRef(2)->path, "/tmp/second");
    // A local stray is made from a reference alone, and its path "/tmp/first" is not turned into a
    // name.
    EXPECT_EQ(TransferSpec::NewLocalStray(first, false, 0)->GetName(), "");

    upload->SetDateCheck(true, 99, true);
    EXPECT_TRUE(upload->IsUpToDateFile());
    EXPECT_EQ(upload->GetOtherDate(), 99);
    EXPECT_TRUE(upload->IsTimeZoneUnsure());

    // A listing entry of the wrong kind is a logged assertion; the entry is made all the same.
    EXPECT_EQ(TransferSpec::NewDownloadFile(Entry("d", kCodedFolder))->GetName(), "d");
    EXPECT_TRUE(TransferSpec::NewDownloadFolder(Entry("f", kCodedFile), "")->IsFolderStart());

    // The name field keeps 511 bytes.
    const std::string longName(600, 'n');
    // The 600 characters are cut to 511 and still end in a terminator, or strlen would run past
    // the field.
    EXPECT_EQ(std::strlen(TransferSpec::NewRemoteStray(longName, false, 0)->ToCodedFFname().name), 511u);
}

TEST(TransferPreflight, QueueOperations) {
    TransferPreflight empty;
    EXPECT_FALSE(empty.PopFront());
    EXPECT_FALSE(empty.Back());
    empty.InsertBeforeLast(File("x")); // logged; nothing there to insert before
    EXPECT_EQ(empty.GetItemCount(), 0);

    TransferPreflight one = QueueOf({File("A")});
    // With a single item the last is also the first, so the new one lands at the front.
    one.InsertBeforeLast(File("X"));
    EXPECT_EQ(Contents(one), "X A");
    TransferPreflight two = QueueOf({File("A"), File("B")});
    two.InsertBeforeLast(File("X"));
    EXPECT_EQ(Contents(two), "A X B");
    EXPECT_EQ(two.Back()->GetName(), "B");
    EXPECT_EQ(two.GetItemCount(), 3);
}

TEST(TransferPreflight, RecountCountsWhatIsLeftToDo) {
    TransferPreflight queue = QueueOf({File("a", 10), File("b", 20), UpToDate("c", 5), Open("d"), End(),
                                       TransferSpec::NewRemoteStray("s", true, 0)});
    EXPECT_EQ(queue.GetFileCount(), 0); // counted only when asked
    queue.Recount();
    // Only a and b count, for 10 + 20 = 30 bytes; the up-to-date c adds neither itself nor its 5
    // bytes. Folder d counts once although it takes two items in the queue, and the stray folder
    // goes to a counter of its own.
    EXPECT_EQ(queue.GetFileCount(), 2);
    EXPECT_EQ(queue.GetByteCount(), 30);
    EXPECT_EQ(queue.GetFolderCount(), 1);
    EXPECT_EQ(queue.GetStrayFolderCount(), 1);
    EXPECT_EQ(queue.GetStrayFileCount(), 0);
    queue.PopFront();
    EXPECT_EQ(queue.GetFileCount(), 2); // removing leaves the counters
}

TEST(TransferPreflight, PruningDropsFoldersWithNothingToDo) {
    auto marked = [](const char* name, bool create) {
        TransferSpecPtr folder = Open(name);
        if (create)
            folder->MarkFolderToCreate();
        else
            folder->MarkFolderToKeep();
        return folder;
    };
    // An up-to-date file is no work, so an unmarked folder holding nothing else goes together with
    // it, while either mark, a file to transfer or a stray keeps the folder. An empty G inside F
    // counts as nothing, so F goes too. Outside a folder nothing is dropped: an end marker without
    // an opening entry stays, and so does an up-to-date file in front of it.
    struct Case {
        std::vector<TransferSpecPtr> items;
        const char* left;
    } cases[] = {
        {{Open("F"), UpToDate("u"), End()}, ""},
        {{marked("F", true), UpToDate("u"), End()}, "+F u -"},
        {{marked("F", false), UpToDate("u"), End()}, "+F u -"},
        {{Open("F"), Open("G"), End(), End()}, ""},
        {{Open("F"), File("x"), Open("G"), End(), End()}, "+F x -"},
        {{Open("F"), TransferSpec::NewRemoteStray("s", false, 0), End()}, "+F s -"},
        {{End()}, "-"},
        {{UpToDate("u"), End()}, "u -"},
        {{Open("F"), UpToDate("u"), End(), File("y")}, "y"},
    };
    for (const Case& c : cases) {
        TransferPreflight queue = QueueOf(c.items);
        queue.Recount();
        // Taken before pruning and still right after it, because the files pruned here are up to
        // date and Recount does not count those. The folder counter is not compared, since it can
        // include a folder that is then dropped.
        const SInt32 files = queue.GetFileCount();
        queue.PruneEmptyFolders();
        EXPECT_EQ(Contents(queue), c.left);
        EXPECT_EQ(queue.GetFileCount(), files); // pruning leaves the counters
    }
}

} // namespace
