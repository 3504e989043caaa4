// The upload encoder's walk and its choices: the order of the items, what is left out, the depth
// of a walk, the format, flags and remote name of each file, size estimates, the limits of the
// formats with 32-bit lengths, the automatic format from the resource fork, preflight, refused
// names and local counterparts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Preferences.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/support/TestSupport.h"

namespace {

using Names = std::vector<std::string>;
using testing::HasSubstr;
typedef AbstractType::Registry Registry;

// Every list and single upload in these tests names the same server type, so remote names differ
// between cases only by the file, its type and the format.
constexpr short kUnix = short(ServerType::Unix);

// A path without a slash comes back whole: rfind then gives npos, and npos + 1 wraps round to 0.
std::string LeafOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The ASSERT needs a function that returns void, and it leaves only this function. A caller
// therefore runs on after a failed mkdir, with the failure already recorded.
void MakeFolder(const std::string& path) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
}

// The Finder info is read, changed in one field and written back whole, so the file's type,
// creator and other Finder fields keep their values. The new flags replace the old ones; they are
// not added to them.
void SetFinderFlags(const std::string& path, UInt16 flags) {
    const FSRef ref = RefOf(path);
    FSCatalogInfo info;
    ASSERT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr));
    FileInfo finder;
    // finderInfo is copied into a FileInfo and back instead of being cast, so nothing depends on
    // its alignment or its declared type.
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    finder.finderFlags = flags;
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    ASSERT_EQ(noErr, FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info));
}

void SetFileType(const std::string& path, OSType type) {
    Utilities::FileRef(path, false).SetTypeAndCreator(0, type);
}

// The bytes go into the fork as they are, with no check that they form a resource map. Tests use
// this to store damaged forks and forks of which only the length counts.
void WriteResourceFork(const std::string& path, const std::string& bytes) {
    const FSRef ref = RefOf(path);
    FSIORefNum fork = 0;
    ASSERT_EQ(noErr, open_fork(&ref, true, fsWrPerm, &fork));
    long count = long(bytes.size());
    EXPECT_EQ(noErr, write_fork(fork, &count, bytes.data()));
    EXPECT_EQ(noErr, close_fork(fork));
}

// A file whose data fork is a hole of that many bytes: no disk is used.
void MakeSparseFile(const std::string& path, off_t size) {
    // O_TRUNC empties an earlier file of that name first, so that ftruncate makes the whole length
    // a hole even when the same path is used for one size after another.
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(0, ftruncate(fd, size));
    close(fd);
}

// The names of a folder in the order the file system's iteration gives them.
Names IterationOrder(const std::string& folder) {
    // Tests build their expected walk from this order, since the order in which a file system
    // lists a folder is not theirs to assume. It holds each name the folder has, including those
    // the walk leaves out, so callers filter it themselves.
    Names names;
    const FSRef ref = RefOf(folder);
    FSIterator iterator = nullptr;
    EXPECT_EQ(noErr, FSOpenIterator(&ref, kFSIterateFlat, &iterator));
    OSErr status = noErr;
    while (status == noErr) {
        UInt32 found = 0;
        HFSUniStr255 name;
        status = FSGetCatalogInfoBulk(iterator, 1, &found, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr,
                                      &name);
        // The name is taken before the loop looks at status again, so an item delivered together
        // with the end status is still kept. A call that finds nothing adds no name.
        if (found == 1) {
            char utf8[kFSRefNameBufferSize];
            HFSNameToUTF8CString(name.length, name.unicode, utf8);
            names.push_back(utf8);
        }
    }
    FSCloseIterator(iterator);
    return names;
}

// A small system of types: the text types, the encodings' types, a picture type with a code, and
// the "dyn." answer for any other tag.
class UploadTypeSource : public FakeTypeSource {
public:
    // Only some types have extensions, and the name tests rest on that: public.text has none of
    // its own, so a name that needs one gets "txt" from public.plain-text, and the two com.ostrel
    // types have none to add. The file type codes TEXT and PICT let a file without an extension
    // still be recognised.
    UploadTypeSource() {
        Declare("public.data", {});
        Declare("public.text", {"public.data"});
        Declare("public.plain-text", {"public.text"}, Names{"txt", "text"},
                std::vector<OSType>{MakeFourCharCode("TEXT")});
        Declare("public.archive", {"public.data"});
        Declare("com.apple.macbinary-archive", {"public.archive"}, Names{"bin"});
        Declare("com.apple.binhex-archive", {"public.archive"}, Names{"hqx"});
        Declare("com.ostrel.applesingle", {"public.data"});
        Declare("com.ostrel.resource-preserving", {"public.data"});
        Declare("org.example.picture", {"public.data"}, Names{"pict"},
                std::vector<OSType>{MakeFourCharCode("PICT")});
    }
};

// The shipped settings the tests rely on: text, MacBinary, BinHex and the picture type add their
// extension to outgoing names; plain text goes as text in automatic mode.
void LoadUploadSettings(AbstractType::TypeMap& layer) {
    // Wraps the settings in a registry entry at the shipped level, under the identifier they
    // belong to. Whatever a TypeEntrySettings does not set stays unset in the entry.
    const auto put = [&](const std::string& identifier, const TypeEntrySettings& settings) {
        layer.emplace(identifier, AbstractType(boost::make_shared<AbstractType::Impl>(kLevelShipped,
                                                                                      identifier, settings)));
    };
    // Types missing from this list do not append: a file sent as com.ostrel.applesingle keeps its
    // name "photo", while one sent as MacBinary becomes "photo.pict.bin".
    TypeEntrySettings appends;
    appends.mAppendOutgoingExtension = TypeSetting<bool>(kLevelShipped, true);
    for (const char* identifier :
         {"public.text", "com.apple.macbinary-archive", "com.apple.binhex-archive", "org.example.picture"})
        put(identifier, appends);
    // This outgoing type is what settles automatic mode for plain text: "notes.txt" goes as text
    // even when its resource fork holds a CODE resource.
    TypeEntrySettings goesAsText;
    goesAsText.mOutgoingType = TypeSetting<LazyType>(kLevelShipped, LazyType("public.text"));
    put("public.plain-text", goesAsText);
}

// The type must have four characters, spaces included, as in "STR ", because CodeOf and the
// resource writer's input take exactly that many.
struct Resource {
    const char* type;
    SInt16 id;
    std::string data;
};

// Packs the first character into the highest byte, so "CODE" gives 0x434F4445. The casts to UInt8
// come before the widening, so a character above 127 is not sign-extended into the bytes beside
// it.
OSType CodeOf(const char* text) {
    return OSType(UInt8(text[0])) << 24 | OSType(UInt8(text[1])) << 16 | OSType(UInt8(text[2])) << 8 |
           UInt8(text[3]);
}

// Builds the bytes of a well-formed fork in memory; WriteResourceFork then puts them on a file.
std::string ResourceForkOf(const std::vector<Resource>& resources) {
    TestSupport::ResourceForkWriter writer;
    for (const Resource& resource : resources)
        writer.Add(CodeOf(resource.type), resource.id, resource.data);
    return writer.Build();
}

// The 'pnot' resource that names the preview resource of that type and ID.
std::string PreviewNote(const char* type, SInt16 id) {
    // The type fills bytes 10 to 13 and the ID follows with its high byte first. For "PICT" and
    // 128 the last six bytes are 'P', 'I', 'C', 'T', 0x00, 0x80, and the ten before them stay
    // zero.
    std::string note(16, '\0');
    std::memcpy(&note[10], type, 4);
    note[14] = char(UInt16(id) >> 8);
    note[15] = char(id);
    return note;
}

// Gives each test a type registry built from the small system of types above and a temporary
// folder of its own. The registry and the dot file preference are shared by the whole process, so
// both are set before a test and put back after it.
class UploaderTest : public testing::Test {
protected:
    void SetUp() override {
        // The order matters: the reset clears what an earlier test left, the source and the loader
        // are put in place next, and Refresh comes last so that it works with them.
        ResetTypeRegistry();
        SetSystemTypeSource(std::make_shared<UploadTypeSource>());
        Registry::SetLayerLoader(Registry::kShippedLayer, LoadUploadSettings);
        Registry::Refresh();
        DontUploadDotFiles.Set(false);
        mSandbox = TestSupport::MakeTemporaryFolder("uploader");
    }
    // Resetting and refreshing again takes the fake types out of the registry, so later tests in
    // the same process do not see them. The preference is cleared here too, because one test
    // leaves it set to true.
    void TearDown() override {
        DontUploadDotFiles.Set(false);
        ResetTypeRegistry();
        Registry::Refresh();
    }

    std::string Path(const std::string& relative) const { return mSandbox + "/" + relative; }
    // Gives back the full path, so a test can make the file and pass it on in one expression.
    std::string File(const std::string& relative, const std::string& contents = "data") const {
        TestSupport::WriteWholeFile(Path(relative), contents);
        return Path(relative);
    }
    // The path is returned even if the folder could not be made, since the ASSERT in MakeFolder
    // ends only that function.
    std::string Folder(const std::string& relative) const {
        MakeFolder(Path(relative));
        return Path(relative);
    }

    // The put's list of references, its last the first item.
    static Handle ListOf(const Names& paths) {
        // The handle holds the references one after the other without a header, so its size alone
        // tells how many there are. The caller owns it and must dispose of it. Each path must
        // exist by now, or RefOf records a failure and a null reference goes into the list.
        Handle list = NewHandle(Size(paths.size() * sizeof(FSRef)));
        for (size_t i = 0; i < paths.size(); ++i) {
            const FSRef ref = RefOf(paths[i]);
            std::memcpy(*list + i * sizeof(FSRef), &ref, sizeof ref);
        }
        return list;
    }

    // With the default formats text goes as text and the rest goes raw, so names such as "one.dat"
    // reach the server unchanged and the walk tests can compare them with the names on disk. Tests
    // about formats pass their own pair.
    static void BeginList(Uploader& uploader, const Names& paths, short textFormat = TEXT_FORMAT,
                          short binaryFormat = BINARY_FORMAT, short lineEndStyle = kLineEndsUnchanged) {
        Handle list = ListOf(paths);
        uploader.begin_upload_list(list, textFormat, binaryFormat, true, false, false, lineEndStyle, kUnix);
        DisposeHandle(list); // the uploader keeps a copy of its own
    }

    // The whole walk: "> name" for a folder entered, "< name" for one left, a file's remote name,
    // "!status" for an item that failed. With peeks, the walk reads ahead before each item (twice,
    // as a window that asks at each call of the store's end does) and peeks gets each answer.
    static Names Walk(Uploader& uploader, Names* peeks = nullptr) {
        Names steps;
        // The bound turns a walk that never reports its end into a test failure instead of a hang.
        // The longest walk here takes fewer than 400 steps.
        for (int i = 0; i < 10000; ++i) {
            if (peeks) {
                // There is one peek before each call, including the call that reports the end, so
                // peeks finishes one longer than the steps. Asking twice shows that a peek does
                // not use up the item it names.
                peeks->push_back(uploader.peek_next_file_name());
                EXPECT_EQ(uploader.peek_next_file_name(), peeks->back());
            }
            CodedFFname item;
            // The flags start at 9, which is neither of the values a flag takes, so one that the
            // call leaves unset does not pass for 0.
            char entering = 9, binary = 9, macbinary = 9, option = 9;
            FSRef file = kNullFSRef;
            const short result =
                uploader.next_upload_item(&item, &entering, &binary, &macbinary, &option, &file);
            // A result of 0 ends the walk, a negative one is the error of a single item, and a
            // positive one hands out an item.
            if (result == 0)
                return steps;
            if (result < 0) {
                // The loop goes on after a failure, so a test sees both the error and whatever the
                // walk still gives after it.
                steps.push_back("!" + std::to_string(result));
            } else if (item.code == kCodedFolder) {
                EXPECT_EQ(item.size, -1);
                // The marks "> " and "< " keep folder steps apart from files of the same name, and
                // entering decides between them.
                steps.push_back((entering ? "> " : "< ") + std::string(item.name));
                if (!entering) {
                    // This compares the folder's name on disk with the name sent to the server, so
                    // it holds for folders whose name is the same in both places, as those walked
                    // here are.
                    EXPECT_EQ(LeafOf(uploader.local_folder.path), item.name)
                        << "the folder left is the local folder";
                }
            } else {
                EXPECT_EQ(item.code, kCodedFile);
                EXPECT_EQ(entering, 0);
                steps.push_back(item.name);
            }
        }
        ADD_FAILURE() << "the walk does not end";
        return steps;
    }

    std::string mSandbox;
};

// ---------------------------------------------------------------------------------------------
// The walk

TEST_F(UploaderTest, TheListIsTakenFromItsEndAndFoldersFollowTheFileSystemsOrder) {
    // The list is A.dat, Folder, Z.dat, so the walk has to give Z.dat, then Folder with its
    // contents, then A.dat.
    const std::string first = File("A.dat");
    const std::string folder = Folder("Folder");
    const std::string last = File("Z.dat");
    File("Folder/one.dat");
    File("Folder/two.dat");
    Folder("Folder/Sub");
    File("Folder/Sub/deep.dat");
    Folder("Folder/Empty");

    Names expected = {"Z.dat", "> Folder"};
    // The top level has a fixed order, but the inside of Folder is put together from the file
    // system's own order. Sub holds a single file and Empty none, so their steps can be written
    // out as they stand.
    for (const std::string& name : IterationOrder(folder)) {
        if (name == "Sub")
            expected.insert(expected.end(), {"> Sub", "deep.dat", "< Sub"});
        else if (name == "Empty")
            expected.insert(expected.end(), {"> Empty", "< Empty"});
        else
            expected.push_back(name);
    }
    expected.insert(expected.end(), {"< Folder", "A.dat"});

    Uploader uploader;
    BeginList(uploader, {first, folder, last});
    EXPECT_EQ(Walk(uploader), expected);
    // One more call after the end has to report the end again and not start the list over.
    CodedFFname item;
    char entering, binary, macbinary, option;
    FSRef file;
    EXPECT_EQ(0, uploader.next_upload_item(&item, &entering, &binary, &macbinary, &option, &file))
        << "a finished walk stays finished";
}

// Reading ahead names the next item only where it is a file of the folder of the last one, and
// changes nothing of the walk: the same items in the same order, files and folders, the left-out
// ones still left out.
TEST_F(UploaderTest, ReadingAheadNamesOnlyTheNextFileOfTheFolderAndLeavesTheWalkAsItWas) {
    const std::string first = File("A.dat");
    const std::string folder = Folder("Folder");
    for (const char* name : {"one.dat", "two.dat", "three.txt", "four.dat", ".dot.dat"})
        File(std::string("Folder/") + name);
    // The invisible file, the dot file and the link stand among the ordinary files so that a peek
    // has items to skip; naming one that the walk then leaves out would break the comparison
    // below.
    SetFinderFlags(File("Folder/invisible.dat"), 0x4000);
    Folder("Folder/Sub");
    File("Folder/Sub/deep.dat");
    File("Folder/Sub/deeper.dat");
    Folder("Folder/Empty");
    ASSERT_EQ(::symlink((first).c_str(), (folder + "/link").c_str()), 0);
    const std::string last = File("Z.dat");

    // A walk without peeks supplies the expected steps, so the test needs no knowledge of the
    // folder's order. Both walks run over the same unchanged files.
    Uploader plain;
    BeginList(plain, {first, folder, last});
    const Names expected = Walk(plain);
    Uploader ahead;
    BeginList(ahead, {first, folder, last});
    Names peeks;
    EXPECT_EQ(Walk(ahead, &peeks), expected);
    ASSERT_EQ(peeks.size(), expected.size() + 1);
    int named = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        // An empty answer is allowed at any place, since reading ahead may decline. An answer with
        // a name must equal the step that came next, so naming a folder fails here: its step
        // carries a "> " or "< " mark.
        if (peeks[i].empty())
            continue;
        ++named;
        EXPECT_EQ(peeks[i], expected[i]);
        // Guards the i - 1 below, which would wrap round at 0.
        ASSERT_GT(i, 0u);
        EXPECT_NE(expected[i - 1].substr(0, 2), "> ") << "a folder just entered is not read ahead";
    }
    EXPECT_TRUE(peeks.back().empty());
    // Whatever order the file system gives, the subfolder's second file follows its first; the
    // top-level items are never read ahead.
    EXPECT_GE(named, 1);
    // The first peek comes before Z.dat and the second before "> Folder", both items of the list
    // itself.
    EXPECT_TRUE(peeks[0].empty() && peeks[1].empty());
}

// Links are never followed, in a folder or given at the top, nor are pipes read: the walk sends
// files and folders only and goes on past the rest.
TEST_F(UploaderTest, LinksAndPipesAreLeftOutAndTheWalkGoesOn) {
    // Outside is not in the list, so "secret.dat" or a step into a linked folder could show up
    // only if the walk had followed a link.
    const std::string outside = Folder("Outside");
    File("Outside/secret.dat");
    const std::string folder = Folder("Folder");
    File("Folder/kept.dat");
    ASSERT_EQ(::symlink((outside + "/secret.dat").c_str(), (folder + "/file link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/folder link").c_str()), 0);
    // Opening a pipe for reading waits until something opens it for writing, so a walk that tried
    // to read this one would hang here.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    const std::string topLink = mSandbox + "/top link";
    ASSERT_EQ(::symlink((outside + "/secret.dat").c_str(), topLink.c_str()), 0);

    Uploader uploader;
    // The folder is walked first and the link at the top last, so the expected steps also show
    // that the walk ends normally when its final item is left out.
    BeginList(uploader, {topLink, folder});
    EXPECT_EQ(Walk(uploader), (Names{"> Folder", "kept.dat", "< Folder"}));
}

TEST_F(UploaderTest, ANewListStartsAFreshWalkWhereAnUnfinishedOneStopped) {
    const std::string old = Folder("Old");
    File("Old/a.dat");
    File("Old/b.dat");
    const std::string other = Folder("Other");
    File("Other/other.dat");

    Uploader uploader;
    BeginList(uploader, {old});
    CodedFFname item;
    char entering, binary, macbinary, option;
    FSRef file;
    // The first call enters Old and the second hands out one of its two files, so the other file
    // and the leaving of Old are still to come when the list is replaced.
    ASSERT_EQ(1, uploader.next_upload_item(&item, &entering, &binary, &macbinary, &option, &file));
    ASSERT_EQ(1, uploader.next_upload_item(&item, &entering, &binary, &macbinary, &option, &file));
    ASSERT_EQ(item.code, kCodedFile) << "the walk stops inside the folder";

    BeginList(uploader, {other});
    // Neither the remaining file of Old nor "< Old" may appear: the new list drops the open folder
    // together with its place in the walk.
    EXPECT_EQ(Walk(uploader), (Names{"> Other", "other.dat", "< Other"}));
}

// A list the uploader cannot copy (the heap is full) fails the walk instead of ending it as if
// nothing were left, and every item not sent is named in the transcript.
TEST_F(UploaderTest, AListThatCannotBeKeptFailsTheWalkAndNamesTheItemsNotSent) {
    const std::string first = File("first.dat");
    const std::string folder = Folder("Folder");
    File("Folder/inner.dat");
    // The test's own list is made before the limit is set, since it needs room for two references
    // too.
    Handle list = ListOf({first, folder});
    Uploader uploader;
    const std::string said = SmallTranscriptOf([&] {
        // The limit allows a handle of one reference while the list holds two, so the copy cannot
        // be made. The old limit returns as soon as the call is over, before other code needs a
        // larger handle.
        const Size previous = Platform::SetLargestHandleSize(Size(sizeof(FSRef)));
        uploader.begin_upload_list(list, TEXT_FORMAT, BINARY_FORMAT, true, false, false, kLineEndsUnchanged,
                                   kUnix);
        Platform::SetLargestHandleSize(previous);
    });
    DisposeHandle(list);
    // The items are named in the order they would have been sent, the last of the list first, each
    // line ending in a carriage return. A folder is named once, without the files inside it.
    EXPECT_NE(said.find("Not uploaded: Folder\rNot uploaded: first.dat\r"), std::string::npos) << said;
    // The error comes out a single time and the next call reports the end, so a caller that goes
    // on after failures still finishes.
    EXPECT_EQ(Walk(uploader), (Names{"!" + std::to_string(memFullErr)}));

    BeginList(uploader, {first});
    EXPECT_EQ(Walk(uploader), (Names{"first.dat"})) << "the next list walks as usual";
}

// The items as transfer items: the references, flags, format, size and date an engine queues, and
// what begin_transfer_spec takes back from a file item.
TEST_F(UploaderTest, TransferItemsCarryWhatTheEncoderNeedsLater) {
    const std::string folder = Folder("Folder");
    const std::string inner = File("Folder/inner.dat", std::string(300, 'x'));
    const std::string text = File("notes.txt", "line\n");

    Uploader uploader;
    // The list is taken from its end, so the text file comes first and the folder after it.
    BeginList(uploader, {folder, text});
    short result = 9;
    const boost::optional<TransferSpecPtr> textSpec = uploader.next_transfer_spec(&result);
    ASSERT_EQ(result, 1);
    ASSERT_TRUE(textSpec);
    const TransferSpec& notes = **textSpec;
    EXPECT_TRUE(notes.IsFile());
    EXPECT_EQ(notes.GetName(), "notes.txt");
    // A file item carries its reference in places 0 and 1 and nothing in place 2. Folder items
    // differ: the opening one has the folder in place 0, the closing one in place 2.
    EXPECT_STREQ(notes.GetLocalRef(0)->path, text.c_str());
    EXPECT_STREQ(notes.GetLocalRef(1)->path, text.c_str());
    EXPECT_EQ(notes.GetLocalRef(2), nullptr);
    EXPECT_FALSE(notes.GetOptionFlag(0)) << "text goes as text";
    EXPECT_FALSE(notes.GetOptionFlag(1));
    EXPECT_EQ(notes.GetFormat(), TEXT_FORMAT);
    // The size is the estimate for the chosen format. With line ends unchanged, "line\n" counts as
    // its 5 bytes, and the raw file below as its 300.
    EXPECT_EQ(notes.GetSize(), 5);
    const FSRef textRef = RefOf(text);
    EXPECT_EQ(notes.GetDate(), get_mod_date(&textRef));

    const boost::optional<TransferSpecPtr> opening = uploader.next_transfer_spec(&result);
    ASSERT_TRUE(opening);
    EXPECT_TRUE((*opening)->IsFolderStart());
    EXPECT_EQ((*opening)->GetName(), "Folder");
    EXPECT_STREQ((*opening)->GetLocalRef(0)->path, folder.c_str());
    const FSRef folderRef = RefOf(folder);
    EXPECT_EQ((*opening)->GetDate(), get_mod_date(&folderRef));

    const boost::optional<TransferSpecPtr> innerSpec = uploader.next_transfer_spec(&result);
    ASSERT_TRUE(innerSpec);
    EXPECT_TRUE((*innerSpec)->IsFile());
    EXPECT_STREQ((*innerSpec)->GetLocalRef(0)->path, inner.c_str());
    EXPECT_TRUE((*innerSpec)->GetOptionFlag(0)) << "data goes as binary";
    EXPECT_EQ((*innerSpec)->GetFormat(), BINARY_FORMAT);
    EXPECT_EQ((*innerSpec)->GetSize(), 300);

    const boost::optional<TransferSpecPtr> closing = uploader.next_transfer_spec(&result);
    ASSERT_TRUE(closing);
    EXPECT_TRUE((*closing)->IsFolderEnd());
    // The closing item names the folder being left, so whoever works through a queue of items can
    // tell which one it was without having kept the opening item.
    EXPECT_STREQ((*closing)->GetLocalRef(2)->path, folder.c_str());

    // At the end there is no item and result is 0, the same value next_upload_item gives there.
    EXPECT_FALSE(uploader.next_transfer_spec(&result));
    EXPECT_EQ(result, 0);

    // This uploader has walked nothing, so all it knows of the file comes from the item. Its state
    // is moved away from the start first, to show that begin_transfer_spec sets it back.
    Uploader later;
    later.upload_state.Set(UploadStep(5));
    later.begin_transfer_spec(*textSpec);
    EXPECT_STREQ(later.current_item.path, text.c_str());
    EXPECT_STREQ(later.walk_ref.path, text.c_str());
    EXPECT_EQ(later.upload_format, TEXT_FORMAT);
    EXPECT_EQ(later.size_estimate, 5u);
    EXPECT_EQ(later.upload_state, UploadStep::Start);
}

TEST_F(UploaderTest, InvisibleItemsDotStoreAndDotFilesAreLeftOutAsTheirPlaceSays) {
    const std::string folder = Folder("Folder");
    // Items given in the list follow looser rules than items found in a folder: .DS_Store and
    // .profile are sent from the top with either setting, and only the invisible flag keeps an
    // item out there.
    const std::string topStore = File(".DS_Store");
    const std::string topDot = File(".profile");
    const std::string topInvisible = File("hidden.dat");
    SetFinderFlags(topInvisible, 0x4000);
    File("Folder/.DS_Store");
    File("Folder/.dot.dat");
    SetFinderFlags(File("Folder/invisible.dat"), 0x4000);
    // Leaving out the folder leaves out its contents as well, so inside.dat must not appear
    // although it is not flagged itself.
    SetFinderFlags(Folder("Folder/Invisible Folder"), 0x4000);
    File("Folder/Invisible Folder/inside.dat");
    File("Folder/keep.dat");
    SetFinderFlags(File("Folder/flagged.dat"), 0x0400); // another flag keeps the item

    for (bool dontUploadDotFiles : {false, true}) {
        SCOPED_TRACE(dontUploadDotFiles);
        DontUploadDotFiles.Set(dontUploadDotFiles);
        Names inside;
        // Of the folder's items, .DS_Store and the invisible ones are missing with either setting,
        // and .dot.dat is there only while the preference is off.
        for (const std::string& name : IterationOrder(folder))
            if (name == "keep.dat" || name == "flagged.dat" || (name == ".dot.dat" && !dontUploadDotFiles))
                inside.push_back(name);
        Names expected = {"> Folder"};
        expected.insert(expected.end(), inside.begin(), inside.end());
        // The list is read backwards: Folder, then hidden.dat, which is dropped for its flag, then
        // .profile and .DS_Store.
        expected.insert(expected.end(), {"< Folder", ".profile", ".DS_Store"});

        Uploader uploader;
        BeginList(uploader, {topStore, topDot, topInvisible, folder});
        EXPECT_EQ(Walk(uploader), expected);
    }
}

TEST_F(UploaderTest, AWalkReaches128NestedFoldersAndRefusesADeeperOne) {
    std::string path = Folder("n");
    // The first folder was made above and gets no file, so the loop starts at 2. A limit of 128
    // gives 128 folders but 127 files called "f". Afterwards path names the deepest folder.
    for (int level = 2; level <= kUploadWalkDepthLimit; ++level) {
        path += "/n";
        MakeFolder(path);
        TestSupport::WriteWholeFile(path + "/f", "x");
    }
    Names expected;
    for (int level = 1; level <= kUploadWalkDepthLimit; ++level)
        expected.push_back("> n");
    for (int level = 2; level <= kUploadWalkDepthLimit; ++level)
        expected.push_back("f");
    for (int level = 1; level <= kUploadWalkDepthLimit; ++level)
        expected.push_back("< n");
    // Files and leaves interleave by iteration order: compare what each kind adds up to.
    const auto sorted = [](Names names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    // Sorted steps alone cannot tell nested folders from folders side by side, since both add up
    // the same. Running through the steps in order and counting enters against leaves shows how
    // far the walk went down. Files and failures count 0.
    const auto deepest = [](const Names& walked) {
        int depth = 0, most = 0;
        for (const std::string& step : walked) {
            depth += step == "> n" ? 1 : step == "< n" ? -1 : 0;
            most = std::max(most, depth);
        }
        EXPECT_EQ(depth, 0) << "every folder entered is left";
        return most;
    };
    {
        Uploader uploader;
        BeginList(uploader, {Path("n")});
        const Names walked = Walk(uploader);
        EXPECT_EQ(sorted(walked), sorted(expected));
        EXPECT_EQ(deepest(walked), kUploadWalkDepthLimit) << "the folders are entered one inside the other";
    }

    // This folder would be one level past the limit, as path still names the deepest folder
    // allowed.
    MakeFolder(path + "/too deep");
    TestSupport::WriteWholeFile(path + "/too deep/lost", "x");
    Uploader uploader;
    BeginList(uploader, {Path("n")});
    const Names walked = Walk(uploader);
    // The refused folder adds exactly one failed step: it is neither entered nor left, and its
    // file "lost" does not appear.
    Names refused = expected;
    refused.push_back("!" + std::to_string(kUploadWalkTooDeepErr));
    EXPECT_EQ(sorted(walked), sorted(refused)) << "the walk goes on past the refused folder";
    EXPECT_EQ(deepest(walked), kUploadWalkDepthLimit);
}

// A name with a line break would end the FTP command that carries it: such an item fails before
// anything is opened, and the walk goes on.
TEST_F(UploaderTest, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    // The list holds a bad file, a bad folder and a good folder with a bad file in it. Read from
    // the end, that gives the good folder with one refusal inside, then one refusal for each of
    // the other two. The bad folder is refused as a whole, so inside.dat adds no step.
    const std::string folder = Folder("Folder");
    const std::string crFile = File("carriage\rreturn.dat");
    const std::string lfFolder = Folder("line\nfeed");
    File("line\nfeed/inside.dat");
    File("Folder/bad\r\nname.txt");

    Uploader uploader;
    BeginList(uploader, {crFile, lfFolder, folder});
    const std::string refused = "!" + std::to_string(kNameHoldsLineBreakErr);
    EXPECT_EQ(Walk(uploader), (Names{"> Folder", refused, "< Folder", refused, refused}));
    EXPECT_EQ(uploader.fork, 0);

    // A single upload does not go through the walk, so its refusal is checked on its own, for a
    // lone carriage return and for a full CR LF pair.
    for (const std::string& path : {crFile, Path("Folder/bad\r\nname.txt")}) {
        SCOPED_TRACE(path);
        Uploader single;
        const FSRef ref = RefOf(path);
        char binary = 0, macbinary = 0;
        EXPECT_EQ(kNameHoldsLineBreakErr, single.begin_single_upload(&ref, &binary, &macbinary, BINARY_FORMAT,
                                                                     false, kLineEndsUnchanged, kUnix));
        EXPECT_EQ(single.fork, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Formats, flags and names

TEST_F(UploaderTest, EachFileGetsTheFormatFlagsAndNameOfItsType) {
    // textFormat and binaryFormat are the two formats the list is begun with: the first applies to
    // files whose type is text, the second to the others. The format field is the one the encoder
    // must settle on, and a fileType of 0 means the file gets no type code.
    struct Case {
        const char* name;
        OSType fileType;
        std::vector<Resource> resources;
        short textFormat;
        short binaryFormat;
        short format;
        char binary;
        char macbinary;
        const char* remote;
    };
    // The kind of file picks the setting and the setting picks the format, so a text file goes raw
    // when the text setting is BINARY_FORMAT. The remote name follows the format: "photo.pict"
    // becomes "photo.pict.bin" as MacBinary but "photo.txt" as text. AUTOMATIC_FORMAT has to be
    // resolved for each file: "tool" goes as MacBinary for its CODE resource, while "plain" has no
    // resources and goes raw.
    const std::vector<Case> cases = {
        {"notes.txt", 0, {}, TEXT_FORMAT, MACBINARY_FORMAT, TEXT_FORMAT, 0, 0, "notes.txt"},
        {"readme", MakeFourCharCode("TEXT"), {}, TEXT_FORMAT, BINARY_FORMAT, TEXT_FORMAT, 0, 0, "readme.txt"},
        {"readme",
         MakeFourCharCode("TEXT"),
         {},
         BINARY_FORMAT,
         TEXT_FORMAT,
         BINARY_FORMAT,
         1,
         0,
         "readme.txt"},
        {"notes.txt", 0, {}, MACBINARY_FORMAT, TEXT_FORMAT, MACBINARY_FORMAT, 1, 1, "notes.txt.bin"},
        {"photo.pict", 0, {}, TEXT_FORMAT, BINARY_FORMAT, BINARY_FORMAT, 1, 0, "photo.pict"},
        {"photo",
         MakeFourCharCode("PICT"),
         {},
         TEXT_FORMAT,
         BINARY_FORMAT,
         BINARY_FORMAT,
         1,
         0,
         "photo.pict"},
        {"photo.pict", 0, {}, TEXT_FORMAT, MACBINARY_FORMAT, MACBINARY_FORMAT, 1, 1, "photo.pict.bin"},
        // BinHex is text: the registry makes its type conform to public.text.
        {"photo.pict", 0, {}, TEXT_FORMAT, BINHEX_FORMAT, BINHEX_FORMAT, 0, 0, "photo.pict.hqx"},
        {"photo.pict", 0, {}, TEXT_FORMAT, APPLESINGLE_FORMAT, APPLESINGLE_FORMAT, 1, 0, "photo.pict"},
        {"photo.pict", 0, {}, TEXT_FORMAT, TEXT_FORMAT, TEXT_FORMAT, 0, 0, "photo.txt"},
        {"photo.pict", 0, {}, TEXT_FORMAT, MACBINARY_II_FORMAT, MACBINARY_II_FORMAT, 1, 0, "photo.pict"},
        {"notes.txt", 0, {}, AUTOMATIC_FORMAT, BINARY_FORMAT, TEXT_FORMAT, 0, 0, "notes.txt"},
        {"tool", 0, {{"CODE", 0, "code"}}, TEXT_FORMAT, AUTOMATIC_FORMAT, MACBINARY_FORMAT, 1, 1, "tool.bin"},
        {"plain", 0, {}, TEXT_FORMAT, AUTOMATIC_FORMAT, BINARY_FORMAT, 1, 0, "plain"},
        // "/" in a File Manager name is ":" on disk, and goes to the server as ":" again.
        {"x:y.dat", 0, {}, TEXT_FORMAT, BINARY_FORMAT, BINARY_FORMAT, 1, 0, "x:y.dat"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.textFormat) + "/" +
                     std::to_string(c.binaryFormat));
        // Several cases share a name, so each gets a folder of its own and no type code or
        // resource fork is left over from the case before.
        const std::string folder = Folder("case " + std::to_string(++serial));
        const std::string path = folder + "/" + c.name;
        TestSupport::WriteWholeFile(path, "some data");
        if (c.fileType)
            SetFileType(path, c.fileType);
        if (!c.resources.empty())
            WriteResourceFork(path, ResourceForkOf(c.resources));

        Uploader uploader;
        BeginList(uploader, {path}, c.textFormat, c.binaryFormat);
        CodedFFname item;
        char entering = 9, binary = 9, macbinary = 9, option = 9;
        FSRef file = kNullFSRef;
        ASSERT_EQ(1, uploader.next_upload_item(&item, &entering, &binary, &macbinary, &option, &file));
        EXPECT_EQ(uploader.upload_format, c.format);
        EXPECT_EQ(binary, c.binary);
        EXPECT_EQ(macbinary, c.macbinary);
        EXPECT_STREQ(item.name, c.remote);
        // The reference handed out is the local file, under its name on disk even where the remote
        // name has another extension.
        EXPECT_STREQ(file.path, path.c_str());
        EXPECT_EQ(option, 0);
        // The size is the estimate for the format that was settled on, not for the setting the
        // list was begun with.
        EXPECT_EQ(item.size, SInt64(UploadSizeEstimate(&file, c.format, kLineEndsUnchanged)));
    }
}

TEST_F(UploaderTest, RemoteNamesFollowTheEncodedTypeAndTheFilesType) {
    const AbstractType text("public.text");
    const AbstractType plain("public.plain-text");
    const AbstractType data("public.data");
    const AbstractType macbinary("com.apple.macbinary-archive");
    const AbstractType applesingle("com.ostrel.applesingle");
    const AbstractType picture("org.example.picture");
    // No type of this name is declared in UploadTypeSource, so the registry has no extension to
    // offer for it.
    const AbstractType unknown("org.example.unknown");
    struct Case {
        const char* name;
        // The types are held by reference, so the objects above must outlive the table.
        const AbstractType& encoded;
        const AbstractType& file;
        const char* remote;
        // The extension the call added or put in place of another, without its dot; empty when the
        // name went through unchanged.
        const char* extension;
    };
    const Case cases[] = {
        {"a.txt", macbinary, plain, "a.txt.bin", "bin"},    // the encoding's extension after the name's
        {"archive", macbinary, data, "archive.bin", "bin"}, //
        {"readme", text, plain, "readme.txt", "txt"},       // text without extension: the type's
        {"readme", text, text, "readme.txt", "txt"},        // or plain text's
        {"a.text", text, plain, "a.text", ""},              // a text file's own extension stays
        {"photo.pict", text, picture, "photo.txt", "txt"},  // sent as text: plain text's instead
        {"photo", text, picture, "photo.txt", "txt"},       //
        {"photo", data, picture, "photo.pict", "pict"},     // raw: the file type's when it has none
        {"photo.jpeg", data, picture, "photo.jpeg", ""},    //
        {"photo", applesingle, picture, "photo", ""},       // a type that does not append
        {"thing", data, unknown, "thing", ""},              //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + c.encoded.GetIdentifier());
        // Starting from a leftover value shows that the call empties the extension when it adds
        // none.
        std::string extension = "stale";
        EXPECT_EQ(UploadNameForFormat(c.name, c.encoded, c.file, extension), c.remote);
        EXPECT_EQ(extension, c.extension);
    }
}

// Automatic mode looks into the resource fork of files that have no outgoing type of their own:
// only a resource that a receiver would miss makes the file go as MacBinary.
TEST_F(UploaderTest, AutomaticFilesAreEncodedOnlyForResourcesThatMatter) {
    // At 32 bytes the name is one too long for MacBinary. The later case drops one character and
    // fits with 31.
    const std::string longName(32, 'l');
    struct Case {
        const char* label;
        std::string name;
        std::vector<Resource> resources;
        std::string rawFork; // instead of the resources, when set
        short format;
        const char* transcript;
    };
    // Each case turns on whether a resource would be missed. An icon with ID -16455 is passed
    // over, while one with ID 128 counts. A 'pnot' resource excuses only the picture it names:
    // with a note for PICT 128, that picture is ignored but PICT 129 makes the file go as
    // MacBinary. With the name that is too long the CODE resource is still reported, yet the
    // format stays raw.
    const std::vector<Case> cases = {
        {"no resource fork", "plain", {}, "", BINARY_FORMAT, ""},
        {"version and custom icon",
         "icon",
         {{"vers", 1, "1"}, {"vers", 2, "2"}, {"icns", -16455, "i"}},
         "",
         BINARY_FORMAT,
         ""},
        {"code",
         "tool",
         {{"vers", 1, "1"}, {"CODE", 0, "c"}},
         "",
         MACBINARY_FORMAT,
         "CODE resource detected, file will be encoded"},
        {"icon of another ID",
         "icon",
         {{"icns", 128, "i"}},
         "",
         MACBINARY_FORMAT,
         "icns (128) resource detected, file will be encoded"},
        {"insignificant IDs",
         "strings",
         {{"STR ", -16396, "s"}, {"STR ", 256, "s"}, {"TEXT", 1002, "t"}, {"blkx", 0, "b"}, {"ckid", 7, "c"}},
         "",
         BINARY_FORMAT,
         ""},
        {"a string of another ID",
         "strings",
         {{"STR ", 5, "s"}},
         "",
         MACBINARY_FORMAT,
         "STR  (5) resource detected, file will be encoded"},
        {"the preview",
         "preview",
         {{"pnot", 0, PreviewNote("PICT", 128)}, {"PICT", 128, "p"}},
         "",
         BINARY_FORMAT,
         ""},
        {"another picture",
         "preview",
         {{"pnot", 0, PreviewNote("PICT", 128)}, {"PICT", 129, "p"}},
         "",
         MACBINARY_FORMAT,
         "PICT resource detected, file will be encoded"},
        {"a name too long for MacBinary",
         longName,
         {{"CODE", 0, "c"}},
         "",
         BINARY_FORMAT,
         "CODE resource detected"},
        {"a name just short enough",
         longName.substr(1),
         {{"CODE", 0, "c"}},
         "",
         MACBINARY_FORMAT,
         "CODE resource detected"},
        {"a damaged fork", "damaged", {}, "this is no resource fork", BINARY_FORMAT, ""},
        {"text goes as text", "notes.txt", {{"CODE", 0, "c"}}, "", TEXT_FORMAT, ""},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The names repeat between cases, so a separate folder keeps one case's resource fork away
        // from the next.
        const std::string path = Folder("case " + std::to_string(++serial)) + "/" + c.name;
        TestSupport::WriteWholeFile(path, "data");
        if (!c.resources.empty())
            WriteResourceFork(path, ResourceForkOf(c.resources));
        else if (!c.rawFork.empty())
            WriteResourceFork(path, c.rawFork);
        const FSRef ref = RefOf(path);
        short format = 0;
        const std::string transcript = TranscriptOf([&] { AutomaticUploadFormatCode(&ref, &format); });
        EXPECT_EQ(format, c.format);
        // An empty text in the table means that no resource may be reported at all, not that any
        // transcript will do.
        if (*c.transcript) {
            EXPECT_THAT(transcript, HasSubstr(c.transcript));
        } else {
            EXPECT_THAT(transcript, testing::Not(HasSubstr("resource detected")));
        }
    }

    // The reference is taken while the file exists, because RefOf records a failure for a path
    // that is not there.
    const FSRef gone = RefOf(File("gone"));
    std::remove(gone.path);
    short format = 0;
    AutomaticUploadFormatCode(&gone, &format);
    EXPECT_EQ(format, BINARY_FORMAT) << "anything that fails gives the raw format";
}

TEST_F(UploaderTest, ASingleUploadSetsTheWindowsFlagsByItsFormat) {
    struct Case {
        short format;
        short result;
        char binary;
        char macbinary;
        short resolved;
    };
    // A value the call does not set itself, so the cases that fail can show that both flags were
    // left alone.
    const char kept = 7; // the flags as the window had them
    // The two formats without an encoder fail and leave the flags alone, yet upload_format is
    // still set to them. AUTOMATIC_FORMAT resolves to raw because the file has no resource fork
    // and no outgoing type. MACBINARY_II_FORMAT sets the macbinary flag here, whereas a walk
    // through a list leaves it 0.
    const Case cases[] = {
        {TEXT_FORMAT, 0, 0, 0, TEXT_FORMAT},
        {UNTYPED_TEXT_FORMAT, 0, 0, 0, UNTYPED_TEXT_FORMAT},
        {MACBINARY_FORMAT, 0, 1, 1, MACBINARY_FORMAT},
        {BINARY_FORMAT, 0, 1, 0, BINARY_FORMAT},
        {BINHEX_FORMAT, 0, 0, 0, BINHEX_FORMAT},
        {APPLESINGLE_FORMAT, 0, 1, 0, APPLESINGLE_FORMAT},
        {MACHOST_FORMAT, kUnreachableUploadErr, kept, kept, MACHOST_FORMAT},
        {MACBINARY_I_FORMAT, kUnreachableUploadErr, kept, kept, MACBINARY_I_FORMAT},
        {AUTOMATIC_FORMAT, 0, 1, 0, BINARY_FORMAT},
        {MACBINARY_II_FORMAT, 0, 1, 1, MACBINARY_II_FORMAT},
        {STUFFIT_X_FORMAT, 0, 1, 0, STUFFIT_X_FORMAT},
        {TAR_GZIP_FORMAT, 0, 1, 0, TAR_GZIP_FORMAT},
    };
    const std::string path = File("single.dat", std::string(1000, 'd'));
    const FSRef ref = RefOf(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Uploader uploader;
        char binary = kept, macbinary = kept;
        std::string transcript = TranscriptOf([&] {
            EXPECT_EQ(c.result, uploader.begin_single_upload(&ref, &binary, &macbinary, c.format, true,
                                                             kLineEndsCRLF, kUnix));
        });
        EXPECT_EQ(binary, c.binary);
        EXPECT_EQ(macbinary, c.macbinary);
        EXPECT_EQ(uploader.upload_format, c.resolved);
        // The estimate belongs to the resolved format. For AUTOMATIC_FORMAT it is the 1000 bytes
        // of the raw file, where the automatic code itself would give 0. As text with CRLF it is
        // 1000 + 1000 / 40 = 1025.
        EXPECT_EQ(uploader.size_estimate, UploadSizeEstimate(&ref, c.resolved, kLineEndsCRLF));
        EXPECT_STREQ(uploader.current_item.path, path.c_str());
        EXPECT_EQ(uploader.upload_state, UploadStep::Start);
        EXPECT_EQ(uploader.fork, 0) << "preflight leaves no fork open";
        if (c.result == kUnreachableUploadErr) {
            EXPECT_THAT(transcript, HasSubstr("preflight_upload() upload_format == " +
                                              std::to_string(c.format) + ", UNREACHABLE_ERR"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sizes and limits

TEST_F(UploaderTest, SizeEstimatesFollowTheFormat) {
    struct Case {
        size_t data;
        size_t resource;
        short format;
        short style;
        UInt64 estimate;
    };
    // CRLF adds one byte for each full 40, so 400 gives 410 and 39 stays 39. MacBinary is a
    // 128-byte header plus each fork rounded up to 128: 129 and 1 give 128 + 256 + 128 = 512.
    // BinHex divides in whole numbers: empty forks give 282 / 48 = 5, and 5 * 66 + 49 = 379.
    // AppleSingle adds 392 to both forks, so 10 and 5 give 407. Raw and zip count the data fork
    // alone, and the line end style changes text only.
    const Case cases[] = {
        {400, 9, TEXT_FORMAT, kLineEndsCR, 400},
        {400, 9, UNTYPED_TEXT_FORMAT, kLineEndsCRLF, 410},
        {39, 0, TEXT_FORMAT, kLineEndsCRLF, 39},
        {0, 0, MACBINARY_FORMAT, 0, 128},
        {1, 0, MACBINARY_FORMAT, 0, 256},
        {128, 0, MACBINARY_FORMAT, 0, 256},
        {129, 1, MACBINARY_II_FORMAT, 0, 512},
        {1000, 9, BINARY_FORMAT, kLineEndsCRLF, 1000},
        {1000, 9, ZIP_FORMAT, 0, 1000},
        {0, 0, BINHEX_FORMAT, 0, 379},
        {100, 50, BINHEX_FORMAT, 0, (100 + 50 + 282) / 48 * 66 + 49},
        {10, 5, APPLESINGLE_FORMAT, 0, 407},
        {10, 5, MACHOST_FORMAT, 0, 0},
        {10, 5, AUTOMATIC_FORMAT, 0, 0},
        {10, 5, 15, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + "+" + std::to_string(c.resource) + " in format " +
                     std::to_string(c.format));
        const std::string path = File("sized", std::string(c.data, 'd'));
        // All cases use the same file name. Where the file system has no resource forks, the fork
        // is kept in a companion file starting with "._", and one left from the case before would
        // be counted in this estimate.
        std::remove(Path("._sized").c_str());
        // The bytes are no valid resource map, which does not matter here because the estimate
        // goes by the fork's length.
        if (c.resource)
            WriteResourceFork(path, std::string(c.resource, 'r'));
        const FSRef ref = RefOf(path);
        EXPECT_EQ(UploadSizeEstimate(&ref, c.format, c.style), c.estimate);
    }
}

TEST_F(UploaderTest, ForksOf2GigabytesOrMoreAreRefusedByTheFormatsOf32BitLengths) {
    const std::string path = Path("huge.dat");
    // The first size is the largest a signed 32-bit length can hold, the second is one byte more,
    // and the third is 3 GB. The cast makes the shift a 64-bit one. The 3 GB size must stay last,
    // because the part after the loop uses the file as the loop leaves it.
    for (off_t size : {off_t(0x7FFFFFFF), off_t(0x80000000), off_t(3) << 30}) {
        SCOPED_TRACE(size);
        MakeSparseFile(path, size);
        const FSRef ref = RefOf(path);
        const bool fits = size < off_t(0x80000000);
        for (short format : {MACBINARY_FORMAT, BINHEX_FORMAT, APPLESINGLE_FORMAT, MACBINARY_II_FORMAT})
            EXPECT_EQ(UploadForksFitFormat(&ref, format), fits) << format;
        // Formats that do not store the fork lengths in such fields accept every one of these
        // sizes.
        for (short format : {TEXT_FORMAT, BINARY_FORMAT, GZIP_FORMAT})
            EXPECT_TRUE(UploadForksFitFormat(&ref, format)) << format;
    }

    // A 3 GB file: refused for the Macintosh formats, sent raw.
    const FSRef ref = RefOf(path);
    for (short format : {MACBINARY_FORMAT, BINHEX_FORMAT, APPLESINGLE_FORMAT, BINARY_FORMAT}) {
        SCOPED_TRACE(format);
        // The walk reports success as 1, an item handed out, while begin_single_upload reports it
        // as 0, so the two checks expect different values for the raw format.
        const short expected = format == BINARY_FORMAT ? 1 : kForkTooLargeForFormatErr;
        Uploader listed;
        BeginList(listed, {path}, TEXT_FORMAT, format);
        CodedFFname item;
        char entering, binary, macbinary, option;
        // Starts as the null reference, so the path checked below must have been filled in by the
        // failing call.
        FSRef file = kNullFSRef;
        EXPECT_EQ(expected, listed.next_upload_item(&item, &entering, &binary, &macbinary, &option, &file));
        EXPECT_STREQ(file.path, path.c_str()) << "the file is handed out with its failure";
        if (format == BINARY_FORMAT) {
            // 3 GB is more than a signed 32-bit number holds, so this also shows that the size is
            // not cut short on its way into the item.
            EXPECT_EQ(item.size, SInt64(3) << 30);
        }

        Uploader single;
        EXPECT_EQ(
            format == BINARY_FORMAT ? 0 : kForkTooLargeForFormatErr,
            single.begin_single_upload(&ref, &binary, &macbinary, format, false, kLineEndsUnchanged, kUnix));
    }
    std::remove(path.c_str());
}

TEST_F(UploaderTest, NamesOf32BytesOrMoreDoNotFitTheMacintoshFormats) {
    // The limit counts bytes of the UTF-8 name, not characters. The accented letter takes two
    // bytes, so with 30 more letters the name has 31 characters but 32 bytes and no longer fits.
    struct Case {
        std::string name;
        bool fits;
    };
    // The accented letter is a literal of its own, because a hex escape takes in every hex digit
    // that follows: an "a" written straight after \xA9 would become part of the escape.
    const Case cases[] = {
        {std::string(31, 'a'), true},
        {std::string(32, 'a'), false},
        {"\xC3\xA9" + std::string(29, 'a'), true},  // 31 bytes, 30 characters
        {"\xC3\xA9" + std::string(30, 'a'), false}, // 32 bytes, 31 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FSRef ref = RefOf(File(c.name));
        for (short format : {MACBINARY_FORMAT, BINHEX_FORMAT, APPLESINGLE_FORMAT, MACBINARY_II_FORMAT})
            EXPECT_EQ(UploadNameFitsFormat(&ref, format), c.fits) << format;
        for (short format : {TEXT_FORMAT, BINARY_FORMAT, TAR_GZIP_FORMAT})
            EXPECT_TRUE(UploadNameFitsFormat(&ref, format)) << format;
    }
}

TEST_F(UploaderTest, PreflightOpensTheFormatsForksAndRefusesFormatsWithoutEncoder) {
    const FSRef present = RefOf(File("present.dat"));
    const FSRef gone = RefOf(File("gone.dat"));
    std::remove(gone.path);
    // Runs through the format codes one by one, so every code between the two ends is tried, also
    // one that the other tests do not name.
    for (short format = TEXT_FORMAT; format <= TAR_GZIP_FORMAT; ++format) {
        SCOPED_TRACE(format);
        // AUTOMATIC_FORMAT counts as having no encoder because it is a choice still to be made: it
        // must be resolved to a real format before preflight.
        const bool encoded =
            format != MACHOST_FORMAT && format != MACBINARY_I_FORMAT && format != AUTOMATIC_FORMAT;
        Uploader uploader;
        // The two fields are set by hand, so preflight is tried by itself, without the checks and
        // the choice of format that begin_single_upload makes.
        uploader.upload_format = format;
        uploader.current_item = present;
        const std::string transcript = TranscriptOf(
            [&] { EXPECT_EQ(preflight_upload(&uploader), encoded ? OSErr(noErr) : kUnreachableUploadErr); });
        EXPECT_EQ(transcript.find("UNREACHABLE_ERR") != std::string::npos, !encoded) << transcript;
        EXPECT_EQ(uploader.fork, 0);
        uploader.current_item = gone;
        // With the file gone, a format that has an encoder fails on opening the file, while the
        // others still give their own error: the format is judged before the missing file matters.
        EXPECT_EQ(preflight_upload(&uploader), encoded ? OSErr(fnfErr) : kUnreachableUploadErr);
    }
}

// ---------------------------------------------------------------------------------------------
// Local counterparts of remote items

TEST_F(UploaderTest, ARemoteItemHasALocalCounterpartOfItsKindAlsoWithoutBin) {
    const std::string folder = Folder("Local");
    File("Local/file.txt");
    File("Local/archive");
    Folder("Local/Folder");
    struct Case {
        const char* remote;
        SInt16 kind;
        bool exists;
    };
    // A name ending in ".bin" also matches the item without that ending, so "archive.bin" finds
    // "archive", but the kind must still agree and it does not match as a folder. Other endings
    // such as ".hqx" are not dropped. An alias matches a file as well as a folder, since its name
    // does not tell which it leads to. ".." is refused although a parent folder exists.
    const Case cases[] = {
        {"file.txt", kCodedFile, true},     {"file.txt", kCodedFolder, false},
        {"file.txt", kCodedAlias, true},    {"Folder", kCodedFolder, true},
        {"Folder", kCodedFile, false},      {"Folder", kCodedAlias, true},
        {"archive.bin", kCodedFile, true},  {"file.txt.bin", kCodedFile, true},
        {"Folder.bin", kCodedFolder, true}, {"archive.bin", kCodedFolder, false},
        {"archive.hqx", kCodedFile, false}, {"missing", kCodedFile, false},
        {"pub/file.txt", kCodedFile, true}, // the last component of the remote path
        {"..", kCodedFolder, false},
    };
    Uploader uploader;
    // Remote items are looked for in this folder. A walk would set it on the way; here it is set
    // by hand, so no list is needed.
    uploader.local_folder = RefOf(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + " of kind " + std::to_string(c.kind));
        CodedFFname item;
        std::strcpy(item.name, c.remote);
        item.code = c.kind;
        EXPECT_EQ(local_counterpart_exists(&uploader, &item, kUnix), c.exists);
    }
}

} // namespace
