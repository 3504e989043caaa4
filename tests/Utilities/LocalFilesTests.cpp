/*
 * Tests the file helpers of LocalFiles.h on real files: creating and replacing items, temporary
 * folders, fork reads and writes, dates, names, comparison, temporary handles and the trash. Tests
 * on ordinary files work in a folder from MakeTemporaryFolder and turn paths into FSRefs with
 * RefOf; what is on disk afterwards is often read back through POSIX calls or TestSupport. The
 * application's temporary folder, the home trash and the handle size limit outlive a test, so
 * tests that depend on them empty or restore them.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Platform/Trash.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::FolderEntries;
using TestSupport::MakeTemporaryFolder;
using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;
using Utilities::FileRef;

constexpr OSType kText = 0x54455854;    // 'TEXT'
constexpr OSType kCreator = 0x74747874; // 'ttxt'

std::string NameOf(const FSRef& ref) {
    char name[kFSRefNameBufferSize];
    EXPECT_EQ(get_fsref_name(&ref, name), noErr);
    return name;
}

FSRef RefOf(const std::string& path) {
    return *FileRef(path, false).Get();
}

std::string TemporaryRoot() {
    return TestSupport::TestHome() + "/XDG_RUNTIME_DIR/quarn/com.ostrel.Quarn";
}

TEST(LocalFiles, ACreatedNameThatClashesIsNumbered) {
    const std::string path = MakeTemporaryFolder("clash");
    WriteWholeFile(path + "/notes.txt", "first");
    const FSRef folder = RefOf(path);
    FSRef made;
    // The number goes before the extension, and the first free one is taken: "notes 1.txt", then
    // "notes 2.txt". The creator is passed before the type here, while get_type_creator gives the
    // type first.
    ASSERT_EQ(create_file_in_folder(&folder, "notes.txt", kCreator, kText, false, &made), noErr);
    EXPECT_EQ(NameOf(made), "notes 1.txt");
    ASSERT_EQ(create_file_in_folder(&folder, "notes.txt", kCreator, kText, false, &made), noErr);
    EXPECT_EQ(NameOf(made), "notes 2.txt");
    OSType type = 0, creator = 0;
    ASSERT_EQ(get_type_creator(&made, &type, &creator), noErr);
    EXPECT_EQ(type, kText);
    EXPECT_EQ(creator, kCreator);
    EXPECT_EQ(ReadWholeFile(path + "/notes.txt"), "first");

    // With replace, the item there goes and an empty one of the same name comes.
    ASSERT_EQ(create_file_in_folder(&folder, "notes.txt", kCreator, kText, true, &made), noErr);
    EXPECT_EQ(NameOf(made), "notes.txt");
    EXPECT_EQ(ReadWholeFile(path + "/notes.txt"), "");
    ASSERT_EQ(get_type_creator(&made, &type, &creator), noErr);
    EXPECT_EQ(type, kText);

    // Files and folders share one set of names: with "notes.txt" and the numbers 1 and 2 taken by
    // files, the folder gets 3. The replace flag comes after the result here, unlike in
    // create_file_in_folder.
    ASSERT_EQ(create_folder_in_folder(&folder, "notes.txt", &made, false), noErr);
    EXPECT_EQ(NameOf(made), "notes 3.txt");
    // Each finder accepts only its own kind of item, so this folder is found by one and not by the
    // other. A null result pointer asks only whether the item exists.
    EXPECT_TRUE(find_subfolder(&folder, "notes 3.txt", nullptr));
    EXPECT_FALSE(find_file_in_folder(&folder, "notes 3.txt", nullptr));
    EXPECT_TRUE(find_file_in_folder(&folder, "notes 2.txt", &made));
    EXPECT_EQ(NameOf(made), "notes 2.txt");
    EXPECT_FALSE(find_subfolder(&folder, "absent", nullptr));
}

TEST(LocalFiles, ReplacingAFolderThatHoldsItemsFails) {
    const std::string path = MakeTemporaryFolder("replace");
    ASSERT_EQ(mkdir((path + "/box").c_str(), 0700), 0);
    WriteWholeFile(path + "/box/inside", "x");
    const FSRef folder = RefOf(path);
    FSRef made;
    // Replace neither falls back to a numbered name nor empties the folder: the call fails, and
    // the folder and its contents stay.
    EXPECT_EQ(create_folder_in_folder(&folder, "box", &made, true), fBsyErr);
    EXPECT_EQ(FolderEntries(path), std::vector<std::string>{"box"});
    EXPECT_EQ(ReadWholeFile(path + "/box/inside"), "x");
}

TEST(LocalFiles, AHostileNameIsRefusedOrStaysInside) {
    const std::string path = MakeTemporaryFolder("hostile");
    const FSRef folder = RefOf(path);
    FSRef made;
    // With replace on, accepting ".." or "." would aim the replacement at the parent or at the
    // folder itself, so these names are refused before anything is deleted.
    EXPECT_EQ(create_file_in_folder(&folder, "..", 0, 0, true, &made), bdNamErr);
    EXPECT_EQ(create_folder_in_folder(&folder, ".", &made, true), bdNamErr);
    EXPECT_EQ(create_file_in_folder(&folder, "", 0, 0, false, &made), bdNamErr);
    ASSERT_EQ(create_file_in_folder(&folder, "../../etc/passwd", 0, 0, true, &made), noErr);
    EXPECT_EQ(FolderEntries(path), std::vector<std::string>{"..:..:etc:passwd"});

    // A link planted at the name is deleted with replace, never written through.
    const std::string outside = MakeTemporaryFolder("outside");
    WriteWholeFile(outside + "/victim", "keep");
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (path + "/x").c_str()), 0);
    ASSERT_EQ(create_file_in_folder(&folder, "x", kCreator, kText, true, &made), noErr);
    struct stat st;
    // lstat looks at the item itself; stat would follow a link still there and report the victim,
    // which is a regular file too.
    ASSERT_EQ(lstat((path + "/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadWholeFile(outside + "/victim"), "keep");
    EXPECT_EQ(FolderEntries(outside), std::vector<std::string>{"victim"});
}

TEST(LocalFiles, TemporaryFoldersAreNumberedInAPrivateFolder) {
    // Emptied first, because the numbers given to new folders depend on the names already there.
    TestSupport::EmptyFolder(TemporaryRoot());
    FSRef made[3];
    for (FSRef& folder : made)
        ASSERT_EQ(create_temporary_folder("ignored", &folder), noErr);
    EXPECT_EQ(NameOf(made[0]), "Quarn Temporary Folder");
    EXPECT_EQ(NameOf(made[1]), "Quarn Temporary Folder 1");
    EXPECT_EQ(NameOf(made[2]), "Quarn Temporary Folder 2");
    EXPECT_EQ(std::string(made[2].path), TemporaryRoot() + "/Quarn Temporary Folder 2");
    struct stat st;
    ASSERT_EQ(stat(TemporaryRoot().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Each numbered folder is private too, whatever the umask.
    const mode_t mask = umask(0);
    FSRef open;
    // With a umask of 0 nothing is taken from the mode the folder is made with, so a mode wider
    // than 0700 would show.
    ASSERT_EQ(create_temporary_folder(nullptr, &open), noErr);
    umask(mask);
    for (const FSRef* folder : {&made[2], &open}) {
        ASSERT_EQ(stat(folder->path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder->path;
    }

    // Widened, it is narrowed again on the next use.
    chmod(TemporaryRoot().c_str(), 0755);
    FSRef root;
    ASSERT_EQ(application_temp_folder(&root), noErr);
    ASSERT_EQ(stat(TemporaryRoot().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const FSRef expected = RefOf(TemporaryRoot());
    EXPECT_TRUE(same_fsref(&root, &expected));
}

TEST(LocalFiles, OnlyItemsInTheTemporaryFolderAreDeleted) {
    TestSupport::EmptyFolder(TemporaryRoot());
    FSRef root, numbered;
    ASSERT_EQ(application_temp_folder(&root), noErr);
    ASSERT_EQ(create_temporary_folder(nullptr, &numbered), noErr);
    ASSERT_EQ(create_temporary_folder(nullptr, &numbered), noErr);
    ASSERT_EQ(NameOf(numbered), "Quarn Temporary Folder 1");

    FSRef direct, inside, second;
    ASSERT_EQ(create_file_in_folder(&root, "direct", 0, 0, false, &direct), noErr);
    ASSERT_EQ(create_file_in_folder(&numbered, "inside", 0, 0, false, &inside), noErr);
    ASSERT_EQ(create_file_in_folder(&numbered, "second", 0, 0, false, &second), noErr);

    // Elsewhere: a documents folder, and a look-alike "Quarn Temporary Folder" of its own.
    const std::string documents = MakeTemporaryFolder("Documents");
    ASSERT_EQ(mkdir((documents + "/Quarn Temporary Folder").c_str(), 0700), 0);
    WriteWholeFile(documents + "/letter", "");
    WriteWholeFile(documents + "/Quarn Temporary Folder/kept", "");
    const FSRef letter = RefOf(documents + "/letter");
    const FSRef lookAlike = RefOf(documents + "/Quarn Temporary Folder/kept");
    delete_temporary_item(&letter);
    delete_temporary_item(&lookAlike);
    EXPECT_EQ(FolderEntries(documents), (std::vector<std::string>{"Quarn Temporary Folder", "letter"}));
    EXPECT_EQ(FolderEntries(documents + "/Quarn Temporary Folder"), std::vector<std::string>{"kept"});

    // Reached through a link, the look-alike is still not the temporary folder.
    ASSERT_EQ(symlink((documents + "/Quarn Temporary Folder").c_str(),
                      (TemporaryRoot() + "/Quarn Temporary Folder 9").c_str()),
              0);
    // This path begins with the temporary root and has the name of a numbered folder, yet it leads
    // into documents. A check of the path's text alone would delete the file.
    const FSRef throughLink = RefOf(TemporaryRoot() + "/Quarn Temporary Folder 9/kept");
    delete_temporary_item(&throughLink);
    EXPECT_EQ(FolderEntries(documents + "/Quarn Temporary Folder"), std::vector<std::string>{"kept"});

    delete_temporary_item(&direct);
    // Deleting an item also removes its numbered folder once that is empty: here "second" still
    // keeps the folder, and when it goes too, the folder follows. The first folder and the link,
    // from which nothing was deleted, stay.
    delete_temporary_item(&inside);
    EXPECT_EQ(FolderEntries(TemporaryRoot() + "/Quarn Temporary Folder 1"),
              std::vector<std::string>{"second"});
    delete_temporary_item(&second);
    EXPECT_EQ(FolderEntries(TemporaryRoot()),
              (std::vector<std::string>{"Quarn Temporary Folder", "Quarn Temporary Folder 9"}));
}

TEST(LocalFiles, BufferedWritesGoOutInWholeBlocks) {
    const std::string path = MakeTemporaryFolder("blocks");
    WriteWholeFile(path + "/f", "");
    const FSRef file = RefOf(path + "/f");
    FSIORefNum fork = 0;
    ASSERT_EQ(open_fork(&file, false, fsRdWrPerm, &fork), noErr);
    // The letters repeat every 26 bytes, which does not divide 512, so a block written twice or in
    // the wrong place changes the content.
    std::string source(1600, '\0');
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = char('a' + i % 26);

    char block[kForkBlockSize];
    SInt16 fill = 0;
    long count = 1300;
    // 1300 bytes make two blocks of 512, which go to the fork, and 276 bytes that wait in block;
    // count reports all 1300 as taken. The next call needs the same block and fill, or the waiting
    // bytes are lost.
    ASSERT_EQ(write_fork_buffered(fork, &fill, block, &count, source.data(), false), noErr);
    EXPECT_EQ(count, 1300);
    EXPECT_EQ(fill, 276);
    SInt64 size = 0;
    ASSERT_EQ(get_fork_size(fork, &size), noErr);
    EXPECT_EQ(size, 1024);

    count = 300;
    // The final flag sends out the rest as well: 276 waiting bytes and 300 new ones take the fork
    // from 1024 to 1600, and fill returns to 0.
    ASSERT_EQ(write_fork_buffered(fork, &fill, block, &count, source.data() + 1300, true), noErr);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(fill, 0);
    ASSERT_EQ(get_fork_size(fork, &size), noErr);
    EXPECT_EQ(size, 1600);
    EXPECT_TRUE(fork_at_eof(fork));
    ASSERT_EQ(close_fork(fork), noErr);
    EXPECT_EQ(ReadWholeFile(path + "/f"), source);

    // A fork that cannot take the bytes: nothing is taken, and the status comes back.
    ASSERT_EQ(open_fork(&file, false, fsRdPerm, &fork), noErr);
    // 600 bytes are more than a block, so the call has to write and meets the read-only
    // permission. A small count could simply wait in the buffer.
    count = 600;
    EXPECT_EQ(write_fork_buffered(fork, &fill, block, &count, source.data(), false), wrPermErr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(fork_at_eof(-1));
    close_fork(fork);
}

TEST(LocalFiles, BlockReadsRoundDownUnlessExact) {
    const std::string path = MakeTemporaryFolder("reads");
    WriteWholeFile(path + "/f", std::string(2000, 'x'));
    const FSRef file = RefOf(path + "/f");
    FSIORefNum fork = 0;
    ASSERT_EQ(open_fork(&file, false, fsRdPerm, &fork), noErr);
    std::vector<char> buffer(2000);
    // Without exact, a request of a block or more is cut to whole blocks (1000 becomes 512), while
    // a shorter one is read as asked, since rounding 300 down would give 0 bytes. With exact, all
    // 1000 are read.
    const struct {
        long asked;
        bool exact;
        long read;
    } cases[] = {{1000, false, 512}, {300, false, 300}, {1000, true, 1000}, {1024, false, 1024}};
    for (const auto& c : cases) {
        ASSERT_EQ(set_fork_position(fork, fsFromStart, 0), noErr);
        long count = c.asked;
        EXPECT_EQ(read_fork_blocks(fork, &count, buffer.data(), c.exact), noErr);
        EXPECT_EQ(count, c.read);
    }
    // The position is 10 bytes before the end, so asking for 100 gives 10 together with eofErr.
    // Callers have to look at count even when the status is an error.
    ASSERT_EQ(set_fork_position(fork, fsFromLEOF, -10), noErr);
    long count = 100;
    EXPECT_EQ(read_fork_bytes(fork, &count, buffer.data()), eofErr);
    EXPECT_EQ(count, 10);
    EXPECT_TRUE(fork_at_eof(fork));
    close_fork(fork);
}

TEST(LocalFiles, ModificationDatesRoundTripAfter2040) {
    const std::string path = MakeTemporaryFolder("dates");
    WriteWholeFile(path + "/f", "");
    const FSRef file = RefOf(path + "/f");
    // Dates count seconds from the start of 1904, so 2082844800 is where Unix time begins.
    // 0xFFFFFFFF + 1 is the first value that does not fit in 32 unsigned bits.
    for (SInt64 seconds :
         {SInt64(2082844800), SInt64(0xFFFFFFFFLL) + 1, SInt64(6185289600)}) { // 1970, 2040, 2100
        EXPECT_EQ(set_mod_date(&file, seconds), noErr);
        EXPECT_EQ(get_mod_date(&file), seconds);
    }
    // get_mod_date returns its error code in place of the date. These codes are negative, so a
    // negative date could not be told from a failure.
    EXPECT_EQ(set_mod_date(&file, -1), paramErr);
    ASSERT_EQ(unlink((path + "/f").c_str()), 0);
    EXPECT_EQ(get_mod_date(&file), fnfErr);
    EXPECT_EQ(set_mod_date(&file, 0), fnfErr);

    // Touching a folder dates it now.
    const FSRef folder = RefOf(path);
    ASSERT_EQ(set_mod_date(&folder, 2082844800), noErr);
    ASSERT_EQ(touch_folder(&folder), noErr);
    EXPECT_GE(get_mod_date(&folder), SInt64(time(nullptr)) + 2082844800 - 5);
    EXPECT_EQ(touch_folder(&kNullFSRef), nsvErr);
}

TEST(LocalFiles, NamesDescriptionsAndSorting) {
    const std::string path = MakeTemporaryFolder("names");
    for (const char* name : {"a", "b", "file 10", "file 9"})
        WriteWholeFile(path + "/" + name, "");
    std::vector<FSRef> refs;
    for (const char* name : {"a", "file 9", "b", "gone", "file 10"}) {
        WriteWholeFile(path + "/gone", "");
        refs.push_back(RefOf(path + "/" + name));
    }
    ASSERT_EQ(unlink((path + "/gone").c_str()), 0);
    // The order is descending, and digits compare as numbers: 10 comes before 9, where a
    // descending text order would put "file 9" first. The ref whose file is gone sorts last.
    std::qsort(refs.data(), refs.size(), sizeof(FSRef), compare_fsrefs_by_name);
    std::vector<std::string> order;
    for (const FSRef& ref : refs)
        order.push_back(describe_fsref(&ref));
    EXPECT_EQ(order, (std::vector<std::string>{"<FSRef file 10>", "<FSRef file 9>", "<FSRef b>", "<FSRef a>",
                                               "<FSRef «Unknown»>"}));

    Str255 pascal;
    ASSERT_EQ(get_fsref_pname(&refs[0], pascal), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pascal + 1), pascal[0]), "file 10");
    // A name whose canonical (composed) form is longer than a length byte counts is refused whole.
    std::string grows(170, 'a');
    // On disk the name takes 170 + 28 * 3 = 254 bytes, within the 255 that Linux file systems
    // commonly allow. The canonical form takes 170 + 28 * 6 = 338, more than the 255 a length byte
    // can count.
    for (int i = 0; i < 28; ++i)
        grows += "\xE0\xA5\x98"; // U+0958, which composition leaves decomposed: 3 bytes become 6
    WriteWholeFile(path + "/" + grows, "");
    const FSRef long_ = RefOf(path + "/" + grows);
    char name[kFSRefNameBufferSize];
    ASSERT_EQ(get_fsref_name(&long_, name), noErr);
    EXPECT_EQ(std::strlen(name), 170u + 28 * 6);
    EXPECT_EQ(get_fsref_pname(&long_, pascal), errFSNameTooLong);
    EXPECT_EQ(pascal[0], 0);
    EXPECT_EQ(get_fsref_name(&refs[4], name), fnfErr);
}

TEST(LocalFiles, SizesTypesAndIdentity) {
    const std::string path = MakeTemporaryFolder("sizes");
    WriteWholeFile(path + "/f", "12345");
    const FSRef file = RefOf(path + "/f");
    FSIORefNum fork = 0;
    ASSERT_EQ(open_fork(&file, true, fsRdWrPerm, &fork), noErr);
    long count = 3;
    ASSERT_EQ(write_fork(fork, &count, "abc"), noErr);
    close_fork(fork);
    UInt64 data = 0, resource = 0;
    ASSERT_EQ(get_fork_sizes(&file, &data, &resource), noErr);
    EXPECT_EQ(data, 5u);
    EXPECT_EQ(resource, 3u);
    EXPECT_FALSE(is_copy_protected(&file));
    EXPECT_TRUE(same_fsref(&file, &file));
    const FSRef folder = RefOf(path);
    EXPECT_FALSE(same_fsref(&file, &folder));
    EXPECT_EQ(flush_volume(&file), noErr);
    ASSERT_EQ(touch_parent_folder(&file), noErr);
}

TEST(LocalFiles, FilesCompareByteForByteAcrossChunks) {
    const std::string path = MakeTemporaryFolder("identical");
    std::string bytes(300000, 'q');
    WriteWholeFile(path + "/a", bytes);
    WriteWholeFile(path + "/b", bytes);
    // The changed byte lies far into the file, where a comparison of the beginning alone would
    // miss it. d repeats c to its last byte and is one byte longer, so only the length tells those
    // two apart.
    bytes[200000] = 'r';
    WriteWholeFile(path + "/c", bytes);
    WriteWholeFile(path + "/d", bytes + "x");
    EXPECT_TRUE(files_identical(FileRef(path + "/a", true), FileRef(path + "/b", true)));
    EXPECT_FALSE(files_identical(FileRef(path + "/a", true), FileRef(path + "/c", true)));
    EXPECT_FALSE(files_identical(FileRef(path + "/c", true), FileRef(path + "/d", true)));
    EXPECT_THROW(files_identical(FileRef(path, true), FileRef(path + "/a", true)), OSError);
}

TEST(LocalFiles, TemporaryHandles) {
    Handle handle = nullptr;
    ASSERT_EQ(new_temp_handle_with_data("abc", &handle, 3), noErr);
    // The copy replaces the variable's value but does not dispose of the old handle, so the caller
    // has to keep it.
    const Handle original = handle;
    ASSERT_EQ(copy_to_temp_handle(&handle), noErr);
    EXPECT_NE(handle, original);
    EXPECT_EQ(std::string(*handle, GetHandleSize(handle)), "abc");
    EXPECT_EQ(std::string(*original, GetHandleSize(original)), "abc");
    DisposeHandle(handle);

    Handle empty = nullptr;
    ASSERT_EQ(copy_to_temp_handle(&empty), noErr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);
    DisposeHandle(empty);

    // The limit of 2 bytes is less than the 3 to copy. A failed copy sets the variable to null, so
    // without original the old handle could no longer be reached.
    const Size largest = Platform::SetLargestHandleSize(2);
    handle = original;
    EXPECT_EQ(copy_to_temp_handle(&handle), memFullErr);
    EXPECT_EQ(handle, nullptr);
    Handle made = original;
    EXPECT_EQ(new_temp_handle(&made, 10), memFullErr);
    EXPECT_EQ(made, nullptr);
    Platform::SetLargestHandleSize(largest);
    DisposeHandle(original);
}

TEST(LocalFiles, MovingToTheTrashFollowsALink) {
    TestSupport::EmptyFolder(Platform::HomeTrashPath());
    const std::string path = MakeTemporaryFolder("trash");
    WriteWholeFile(path + "/target", "t");
    ASSERT_EQ(symlink("target", (path + "/link").c_str()), 0);
    const FSRef link = RefOf(path + "/link");
    ASSERT_EQ(move_to_trash(&link), noErr);
    EXPECT_EQ(FolderEntries(path), std::vector<std::string>{"link"});
    EXPECT_EQ(FolderEntries(Platform::HomeTrashPath() + "/files"), std::vector<std::string>{"target"});
    EXPECT_EQ(move_to_trash(&link), noErr); // now dangling: the link itself goes
    EXPECT_TRUE(FolderEntries(path).empty());
}

} // namespace
