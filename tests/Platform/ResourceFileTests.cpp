#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"
#include "Platform/ResourceFile.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::GetBig16;
using TestSupport::GetBig32;
using TestSupport::PutBig16;
using TestSupport::PutBig24;
using TestSupport::PutBig32;
using TestSupport::ResourceForkWriter;

constexpr ResType kPREF = 0x50524546; // 'PREF'
constexpr ResType kDPRF = 0x44505246; // 'DPRF'
constexpr ResType kSTR = 0x53545220;  // 'STR '
constexpr ResType kSTRs = 0x53545223; // 'STR#'
constexpr ResType kVers = 0x76657273; // 'vers'

FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

std::string Bytes(Handle handle) {
    return handle ? std::string(*handle, size_t(GetHandleSize(handle))) : std::string("<null>");
}

std::string Text(const Str255 pascal) {
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

std::string Pascal(const std::string& text) {
    return char(text.size()) + text;
}

// A 'STR#' list of its strings.
std::string StringList(const std::vector<std::string>& strings) {
    std::string list(2, '\0');
    PutBig16(list, 0, UInt32(strings.size()));
    for (const std::string& s : strings)
        list += Pascal(s);
    return list;
}

class ResourceFile : public testing::Test {
protected:
    void SetUp() override {
        mBundle = TestSupport::UseTestBundle({});
        Platform::ResetResourceChain();
    }
    void TearDown() override { Platform::ResetResourceChain(); }

    // Ships the fork as the bundle's application resources.
    void ShipApplicationResources(const std::string& fork) {
        TestSupport::WriteWholeFile(mBundle + "/resources/Quarn.rsrc", fork);
        Platform::ResetResourceChain();
    }

    // A resource file kept in a file's data fork, opened.
    ResFileRefNum OpenDataForkFile(const std::string& fork) {
        const std::string path = TestSupport::MakeTemporaryFolder("rsrc") + "/file.rsrc";
        TestSupport::WriteWholeFile(path, fork);
        FSRef ref = RefOf(path);
        ResFileRefNum refNum = 0;
        EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &refNum), noErr);
        EXPECT_EQ(Platform::ResError(), noErr);
        return refNum;
    }

    std::string mBundle;
};

// ------------------------------------------------------------------------------------------------
// The chain

TEST_F(ResourceFile, CurrentFileOnlyOrTheChainDownToTheApplicationsResources) {
    ShipApplicationResources(ResourceForkWriter()
                                 .Add(kDPRF, 25, "app 25")
                                 .Add(kDPRF, 26, "app 26")
                                 .Add(kSTR, 257, Pascal("Quarn Prefs"))
                                 .Build());
    const ResFileRefNum application = CurResFile();
    ASSERT_GT(application, kSystemResFile);
    EXPECT_EQ(Bytes(Get1Resource(kDPRF, 25)), "app 25");

    const ResFileRefNum legacy = OpenDataForkFile(
        ResourceForkWriter().Add(kPREF, 25, "legacy 25").Add(kDPRF, 26, "legacy 26").Build());
    ASSERT_GT(legacy, kSystemResFile);
    EXPECT_NE(legacy, application);
    EXPECT_EQ(CurResFile(), legacy);

    EXPECT_EQ(Bytes(Get1Resource(kPREF, 25)), "legacy 25");
    EXPECT_EQ(Get1Resource(kDPRF, 25), nullptr);
    EXPECT_EQ(Platform::ResError(), resNotFound);
    Handle fromApplication = GetResource(kDPRF, 25);
    EXPECT_EQ(Bytes(fromApplication), "app 25");
    EXPECT_EQ(HomeResFile(fromApplication), application);
    EXPECT_EQ(Bytes(GetResource(kDPRF, 26)), "legacy 26"); // the newer file is searched first
    EXPECT_EQ(GetResource(kDPRF, 27), nullptr);
    EXPECT_EQ(Platform::ResError(), resNotFound);

    StringHandle name = GetString(257);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Text(*name), "Quarn Prefs");

    // The search goes down from the current file, never up.
    UseResFile(application);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(GetResource(kPREF, 25), nullptr);
    EXPECT_EQ(Bytes(GetResource(kDPRF, 26)), "app 26");

    UseResFile(legacy);
    CloseResFile(legacy);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(CurResFile(), application);
    UseResFile(legacy);
    EXPECT_EQ(Platform::ResError(), resFNotFound);
    EXPECT_EQ(CurResFile(), application);
    CloseResFile(legacy);
    EXPECT_EQ(Platform::ResError(), resFNotFound);
    CloseResFile(application); // stays for the process
    EXPECT_EQ(Bytes(Get1Resource(kDPRF, 25)), "app 25");
}

TEST_F(ResourceFile, ClosingAFileBelowTheCurrentOneKeepsTheCurrentOne) {
    const ResFileRefNum older = OpenDataForkFile(ResourceForkWriter().Add(kPREF, 1, "older").Build());
    const ResFileRefNum newer = OpenDataForkFile(ResourceForkWriter().Add(kPREF, 2, "newer").Build());
    CloseResFile(older);
    EXPECT_EQ(CurResFile(), newer);
    EXPECT_EQ(GetResource(kPREF, 1), nullptr);
    CloseResFile(newer);
    EXPECT_EQ(CurResFile(), kSystemResFile);
}

TEST_F(ResourceFile, WithoutApplicationResourcesEveryLookUpAnswersNone) {
    EXPECT_EQ(CurResFile(), kSystemResFile);
    EXPECT_EQ(GetResource(kDPRF, 25), nullptr);
    EXPECT_EQ(Platform::ResError(), resNotFound);
    EXPECT_EQ(Get1Resource(kDPRF, 25), nullptr);
    EXPECT_EQ(Platform::ResError(), resNotFound);
    EXPECT_EQ(GetString(257), nullptr);
    Str255 text = {3, 'o', 'l', 'd'};
    GetIndString(text, 128, 1);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(Count1Resources(kDPRF), 0);
    EXPECT_EQ(Count1Types(), 0);
}

TEST_F(ResourceFile, DamagedApplicationResourcesAreNone) {
    std::string fork = ResourceForkWriter().Add(kDPRF, 25, "app").Build();
    fork.resize(fork.size() - 1);
    ShipApplicationResources(fork);
    EXPECT_EQ(CurResFile(), kSystemResFile);
    EXPECT_EQ(GetResource(kDPRF, 25), nullptr);
}

// ------------------------------------------------------------------------------------------------
// Handles

TEST_F(ResourceFile, HandlesBelongToTheirFileUntilReleasedDetachedOrClosed) {
    const std::string fork = ResourceForkWriter().Add(kPREF, 128, "abc", "first").Add(kPREF, -3, "").Build();
    const ResFileRefNum file = OpenDataForkFile(fork);
    Handle first = Get1Resource(kPREF, 128);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetHandleSize(first), 3);
    EXPECT_EQ(Get1Resource(kPREF, 128), first);
    EXPECT_EQ(HomeResFile(first), file);

    ResID id = 0;
    ResType type = 0;
    Str255 name = {};
    GetResInfo(first, &id, &type, name);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(id, 128);
    EXPECT_EQ(type, kPREF);
    EXPECT_EQ(Text(name), "first");
    Handle empty = Get1Resource(kPREF, -3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);
    GetResInfo(empty, &id, nullptr, name);
    EXPECT_EQ(id, -3);
    EXPECT_EQ(name[0], 0);

    ReleaseResource(first);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(Bytes(Get1Resource(kPREF, 128)), "abc");

    // A second opening of the same bytes is a file of its own.
    const ResFileRefNum again = OpenDataForkFile(fork);
    EXPECT_NE(again, file);
    Handle detached = Get1Resource(kPREF, 128);
    DetachResource(detached);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(HomeResFile(detached), kResFileNotOpened);
    EXPECT_EQ(Platform::ResError(), resNotFound);
    CloseResFile(again);
    EXPECT_EQ(Bytes(detached), "abc"); // not disposed of with its file
    DisposeHandle(detached);
    EXPECT_EQ(Bytes(Get1Resource(kPREF, 128)), "abc"); // the first file's still loaded

    Handle other = NewHandle(3);
    for (auto call : std::vector<std::function<void(Handle)>>{
             [](Handle h) { EXPECT_EQ(HomeResFile(h), kResFileNotOpened); },
             [](Handle h) { GetResInfo(h, nullptr, nullptr, nullptr); }, ReleaseResource, DetachResource}) {
        Platform::SetResError(noErr);
        call(other);
        EXPECT_EQ(Platform::ResError(), resNotFound);
    }
    DisposeHandle(other);
}

TEST_F(ResourceFile, AHandleThatCannotBeHadIsAMemoryError) {
    OpenDataForkFile(ResourceForkWriter().Add(kPREF, 1, "four").Build());
    const Size previous = Platform::SetLargestHandleSize(3);
    EXPECT_EQ(Get1Resource(kPREF, 1), nullptr);
    EXPECT_EQ(Platform::ResError(), memFullErr);
    Platform::SetLargestHandleSize(previous);
    EXPECT_EQ(Bytes(Get1Resource(kPREF, 1)), "four");
}

// ------------------------------------------------------------------------------------------------
// Indexed access and strings

TEST_F(ResourceFile, TypesAndResourcesByIndexInTheFilesOrder) {
    OpenDataForkFile(ResourceForkWriter()
                         .Add(kVers, 1, "v1")
                         .Add(kPREF, 9, "p9")
                         .Add(kVers, 2, "v2")
                         .Add(kPREF, 3, "p3")
                         .Add(kVers, -5, "v-5")
                         .Build());
    ASSERT_EQ(Count1Types(), 2);
    ResType type = 0;
    Get1IndType(&type, 1);
    EXPECT_EQ(type, kVers);
    Get1IndType(&type, 2);
    EXPECT_EQ(type, kPREF);
    Get1IndType(&type, 3);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(Platform::ResError(), resNotFound);

    EXPECT_EQ(Count1Resources(kVers), 3);
    EXPECT_EQ(Count1Resources(kDPRF), 0);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(Bytes(Get1IndResource(kVers, 1)), "v1");
    EXPECT_EQ(Bytes(Get1IndResource(kVers, 3)), "v-5");
    EXPECT_EQ(Bytes(Get1IndResource(kPREF, 1)), "p9");
    for (ResourceIndex index : {0, -1, 4}) {
        EXPECT_EQ(Get1IndResource(kVers, index), nullptr) << index;
        EXPECT_EQ(Platform::ResError(), resNotFound);
    }
}

TEST_F(ResourceFile, IndexedStringsNeverReadPastTheirList) {
    std::string truncated = StringList({"one", "two"});
    PutBig16(truncated, 0, 5); // says five
    std::string overlong = StringList({"one", "two"});
    overlong[2 + 4] = char(200); // the second string's length runs past the end
    OpenDataForkFile(ResourceForkWriter()
                         .Add(kSTRs, 128, StringList({"one", "", "three"}))
                         .Add(kSTRs, 129, truncated)
                         .Add(kSTRs, 130, overlong)
                         .Add(kSTRs, 131, std::string(1, '\x01'))
                         .Add(kSTR, 1,
                              "\x05"
                              "abc")
                         .Add(kSTR, 2, "")
                         .Build());
    const struct {
        SInt16 list;
        SInt16 index;
        const char* expected;
    } cases[] = {
        {128, 1, "one"}, {128, 2, ""},    {128, 3, "three"}, {128, 4, ""}, {128, 0, ""},
        {128, -1, ""},   {129, 2, "two"}, {129, 3, ""},      {129, 5, ""}, {130, 1, "one"},
        {130, 2, ""},    {131, 1, ""},    {127, 1, ""},
    };
    for (const auto& c : cases) {
        Str255 text = {3, 'o', 'l', 'd'};
        GetIndString(text, c.list, c.index);
        EXPECT_EQ(Text(text), c.expected) << c.list << " " << c.index;
    }
    for (SInt16 id : {1, 2}) {
        EXPECT_EQ(GetString(id), nullptr) << id;
        EXPECT_EQ(Platform::ResError(), resNotFound);
    }
}

// ------------------------------------------------------------------------------------------------
// Damaged forks

std::string SampleFork() {
    return ResourceForkWriter()
        .Add(kPREF, 128, "abc", "first")
        .Add(kPREF, 129, "defgh", "second")
        .Add(kSTRs, 128, StringList({"x"}))
        .Build();
}

TEST_F(ResourceFile, HostileOffsetsLengthsAndCountsAreRefused) {
    using F = std::string&;
    using W = ResourceForkWriter;
    const struct {
        const char* what;
        std::function<void(F)> damage;
        OSErr expected;
    } cases[] = {
        {"empty fork", [](F f) { f.clear(); }, eofErr},
        {"header cut short", [](F f) { f.resize(15); }, eofErr},
        {"map cut short", [](F f) { f.resize(f.size() - 1); }, eofErr},
        {"data past the end", [](F f) { PutBig32(f, 0, UInt32(f.size())); }, eofErr},
        {"data length past the end", [](F f) { PutBig32(f, 8, 0xFFFFFFFF); }, eofErr},
        {"map offset wrapping", [](F f) { PutBig32(f, 4, 0xFFFFFFF0); }, eofErr},
        {"map length wrapping", [](F f) { PutBig32(f, 12, 0xFFFFFFFF); }, eofErr},
        {"data over the header", [](F f) { PutBig32(f, 0, 8); }, mapReadErr},
        {"data reaching into the map", [](F f) { PutBig32(f, 8, GetBig32(f, 8) + 1); }, mapReadErr},
        {"map over the header", [](F f) { PutBig32(f, 4, 0); }, mapReadErr},
        {"map too short", [](F f) { PutBig32(f, 12, 29); }, mapReadErr},
        {"type list past the map", [](F f) { PutBig16(f, W::MapOffset(f) + 24, 0xFFF0); }, mapReadErr},
        {"type list over the map header", [](F f) { PutBig16(f, W::MapOffset(f) + 24, 4); }, mapReadErr},
        {"more types than the map holds", [](F f) { PutBig16(f, W::TypeList(f), 40); }, mapReadErr},
        {"type count past the limit", [](F f) { PutBig16(f, W::TypeList(f), 0x8000); }, mapReadErr},
        {"reference list past the map", [](F f) { PutBig16(f, W::TypeEntry(f, 0) + 6, 0xFFF0); }, mapReadErr},
        {"more references than the map holds", [](F f) { PutBig16(f, W::TypeEntry(f, 0) + 4, 99); },
         mapReadErr},
        {"reference count past the limit", [](F f) { PutBig16(f, W::TypeEntry(f, 0) + 4, 0xFFFF); },
         mapReadErr},
        {"two types sharing references",
         [](F f) { PutBig16(f, W::TypeEntry(f, 1) + 6, GetBig16(f, W::TypeEntry(f, 0) + 6)); }, mapReadErr},
        {"references over the type list", [](F f) { PutBig16(f, W::TypeEntry(f, 0) + 6, 0); }, mapReadErr},
        {"data offset past the data", [](F f) { PutBig24(f, W::Reference(f, 0, 0) + 5, 0xFFFFFF); },
         mapReadErr},
        {"data length past the data", [](F f) { PutBig32(f, W::DataOf(f, 0, 1), 1000); }, mapReadErr},
        {"data length wrapping", [](F f) { PutBig32(f, W::DataOf(f, 0, 0), 0xFFFFFFFF); }, mapReadErr},
        {"two resources sharing data",
         [](F f) {
             PutBig24(f, W::Reference(f, 0, 1) + 5, GetBig32(f, W::Reference(f, 0, 0) + 4) & 0xFFFFFF);
         },
         mapReadErr},
        {"name past the map", [](F f) { PutBig16(f, W::Reference(f, 0, 0) + 2, 0xFFF0); }, mapReadErr},
        {"name running past the map",
         [](F f) {
             PutBig16(f, W::Reference(f, 0, 1) + 2, UInt32(f.size() - 1 - W::NameList(f)));
             f.back() = char(9);
         },
         mapReadErr},
        {"one type twice", [](F f) { PutBig32(f, W::TypeEntry(f, 1), kPREF); }, mapReadErr},
        {"one id twice", [](F f) { PutBig16(f, W::Reference(f, 0, 1), 128); }, mapReadErr},
    };
    const std::string sample = SampleFork();
    for (const auto& c : cases) {
        std::string fork = sample;
        c.damage(fork);
        Platform::ResourceFile file;
        ASSERT_EQ(file.Read(sample), noErr);
        EXPECT_EQ(file.Read(fork), c.expected) << c.what;
        EXPECT_EQ(file.Resources().size(), 3u) << c.what; // what was read stays
    }

    // Through the file layer: the file is not opened and the current file stays.
    std::string fork = sample;
    PutBig16(fork, ResourceForkWriter::TypeList(fork), 40);
    const std::string path = TestSupport::MakeTemporaryFolder("damaged") + "/damaged.rsrc";
    TestSupport::WriteWholeFile(path, fork);
    const ResFileRefNum before = CurResFile();
    FSRef ref = RefOf(path);
    ResFileRefNum refNum = 0;
    EXPECT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &refNum), mapReadErr);
    EXPECT_EQ(Platform::ResError(), mapReadErr);
    EXPECT_EQ(refNum, kResFileNotOpened);
    EXPECT_EQ(CurResFile(), before);
}

TEST_F(ResourceFile, EveryCutAndEveryDamagedByteIsReadOrRefused) {
    const std::string sample = SampleFork();
    auto check = [](const std::string& fork, const std::string& what) {
        Platform::ResourceFile file;
        OSErr status = file.Read(fork);
        EXPECT_TRUE(status == noErr || status == eofErr || status == mapReadErr) << what << ": " << status;
    };
    for (size_t length = 0; length < sample.size(); ++length) {
        Platform::ResourceFile file;
        EXPECT_NE(file.Read(sample.substr(0, length)), noErr) << length;
    }
    for (size_t at = 0; at < sample.size(); ++at)
        for (char value : {'\x00', '\x01', '\x7F', '\x80', '\xFF'}) {
            std::string fork = sample;
            fork[at] = value;
            check(fork, std::to_string(at) + "=" + std::to_string(UInt8(value)));
        }
}

TEST_F(ResourceFile, AMapWithoutTypesIsAnEmptyFile) {
    Platform::ResourceFile file;
    EXPECT_EQ(file.Read(ResourceForkWriter().Build()), noErr);
    EXPECT_EQ(file.TypeCount(), 0u);
    EXPECT_EQ(file.Find(kPREF, 128), nullptr);
}

// ------------------------------------------------------------------------------------------------
// The resource fork of a file (its AppleDouble sidecar)

TEST_F(ResourceFile, ReadsTheResourceForkOfAFile) {
    const std::string folder = TestSupport::MakeTemporaryFolder("forks");
    FSRef parent = RefOf(folder);
    FSRef file;
    const std::u16string name = u"Legacy Prefs";
    ASSERT_EQ(FSCreateFileUnicode(&parent, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                                  kFSCatInfoNone, nullptr, &file, nullptr),
              noErr);
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);

    // No resource fork yet: nothing to open, and no sidecar made by trying.
    EXPECT_EQ(FSOpenResFile(&file, fsRdWrPerm), kResFileNotOpened);
    EXPECT_EQ(Platform::ResError(), eofErr);
    EXPECT_EQ(TestSupport::FolderEntries(folder), std::vector<std::string>{"Legacy Prefs"});

    ASSERT_EQ(FSCreateResourceFork(&file, forkName.length, forkName.unicode, 0), noErr);
    FSIORefNum fork = 0;
    ASSERT_EQ(FSOpenFork(&file, forkName.length, forkName.unicode, fsWrPerm, &fork), noErr);
    const std::string bytes = ResourceForkWriter().Add(kPREF, 22, std::string(8, '\x01')).Build();
    ByteCount written = 0;
    ASSERT_EQ(FSWriteFork(fork, fsFromStart, 0, bytes.size(), bytes.data(), &written), noErr);
    ASSERT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(TestSupport::ReadWholeFile(folder + "/Legacy Prefs"), ""); // the data fork is untouched

    const ResFileRefNum refNum = FSOpenResFile(&file, fsRdPerm);
    ASSERT_NE(refNum, kResFileNotOpened);
    EXPECT_EQ(Platform::ResError(), noErr);
    EXPECT_EQ(CurResFile(), refNum);
    EXPECT_EQ(Bytes(Get1Resource(kPREF, 22)), std::string(8, '\x01'));
    CloseResFile(refNum);

    EXPECT_EQ(FSOpenResFile(&file, 9), kResFileNotOpened);
    EXPECT_EQ(Platform::ResError(), paramErr);
    ASSERT_EQ(FSDeleteObject(&file), noErr);
    EXPECT_EQ(FSOpenResFile(&file, fsRdPerm), kResFileNotOpened);
    EXPECT_EQ(Platform::ResError(), fnfErr);
}

} // namespace
