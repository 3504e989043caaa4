// The built-in entries of the user layer over the legacy preferences. Those preferences load once
// per process, so every test that reads them from a resource file of its own does so in a
// death-test child (a fresh run of the program for the one test) that opens the file first.
#include "Application/FileTypes/DefaultUserTypes.h"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/FileTypes/TypeSettings.h"
#include "Application/FileTypes/TypeStore.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Platform/ResourceFile.h"
#include "Utilities/MCFObject.h"
#include "Utilities/PreferenceStorages.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

using namespace std::string_literals;
using TestSupport::ResourceForkWriter;

namespace {

typedef AbstractType::Registry Registry;
typedef std::vector<std::pair<std::string, std::string>> Expected;

const char* const kArchives[] = {"com.apple.binhex-archive",  "com.apple.macbinary-archive",
                                 "com.ostrel.machost",        "com.ostrel.applesingle",
                                 "com.stuffit.archive.sitx",  "com.stuffit.archive.sit",
                                 "com.allume.stuffit-archive"};

// The four bytes of a code as they are ("????" stays so).
std::string CodeText(OSType code) {
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

template <typename T> bool IsNone(const TypeSetting<T>& setting) {
    return setting.mLevel == kLevelNone && !setting.mValue;
}

std::string AtLevel(std::string word, SInt32 level) {
    return level == kLevelUser ? word : word + "@" + std::to_string(level);
}

std::string Word(const TypeSetting<bool>& setting) {
    if (IsNone(setting))
        return "-";
    return AtLevel(!setting.mValue ? "(none)" : *setting.mValue ? "yes" : "no", setting.mLevel);
}

std::string Word(const TypeSetting<Utilities::LazyApplicationRef>& setting) {
    if (IsNone(setting))
        return "-";
    if (!setting.mValue)
        return AtLevel("(none)", setting.mLevel);
    Utilities::LazyApplicationRef application = *setting.mValue;
    std::string word = application.GetSignature() ? CodeText(*application.GetSignature()) : "(no signature)";
    if (const boost::optional<std::string> name = application.GetName())
        word += "/" + *name;
    if (application.GetBundleID())
        word += "/(bundle)";
    return AtLevel(word, setting.mLevel);
}

// CanAutoDecode, AutoDecode, AppendOutgoingExtension, Application and Editor, "-" for none, with
// the level when it is not the user's; and a note when the entry is more than user settings.
std::string Describe(const AbstractType& entry) {
    AbstractType::Impl& impl = entry.GetImpl();
    std::string text = Word(impl.mCanAutoDecode) + " " + Word(impl.mAutoDecode) + " " +
                       Word(impl.mAppendOutgoingExtension) + " " + Word(impl.mApplication) + " " +
                       Word(impl.mEditor);
    if (!impl.mExtrinsic || impl.mOrigin != kLevelUser || impl.mExtensions || impl.mFileTypes ||
        !impl.mSuperTypes.empty())
        text += " (not settings only, of the user level)";
    if (!IsNone(impl.mTransferAction) || !IsNone(impl.mTransferMode) || !IsNone(impl.mOutgoingType))
        text += " (more settings)";
    return text;
}

// What differs between the layer and the expected descriptions; "" when nothing.
std::string Mismatches(const AbstractType::TypeMap& layer, const Expected& expected) {
    std::string problems;
    for (const auto& row : expected) {
        const auto found = layer.find(row.first);
        const std::string actual = found == layer.end() ? "(missing)" : Describe(found->second);
        if (actual != row.second)
            problems += row.first + ": \"" + actual + "\", expected \"" + row.second + "\"\n";
    }
    if (layer.size() != expected.size())
        problems += "the layer holds " + std::to_string(layer.size()) + " entries\n";
    return problems;
}

// The built-in entries of a layer that was empty.
AbstractType::TypeMap BuiltIns() {
    AbstractType::TypeMap layer;
    AddBuiltInUserTypes(layer);
    return layer;
}

// The archive rows: each decodes unless it is listed.
Expected ArchiveRows(const std::set<std::string>& notDecoded, bool appendExtensions = true) {
    Expected rows;
    for (const std::string identifier : kArchives) {
        std::string row = notDecoded.count(identifier) ? "yes no" : "yes yes";
        const bool appends =
            identifier == "com.apple.binhex-archive" || identifier == "com.apple.macbinary-archive";
        row += appends ? (appendExtensions ? " yes" : " no") : " -";
        rows.emplace_back(identifier, row + " - -");
    }
    return rows;
}

Expected DefaultRows(const std::set<std::string>& notDecoded = {}) {
    Expected rows = {{"public.text", "- - no ttxt R*ch/BBEdit"},
                     {"public.image", "- - - - GKON/GraphicConverter"},
                     {"public.data", "- - no ???? -"}};
    for (const auto& row : ArchiveRows(notDecoded))
        rows.push_back(row);
    return rows;
}

// A new file whose resource fork is the fork, opened at the top of the resource chain and made
// the current resource file, as the legacy preferences file is while the preferences load.
void OpenResourceFile(const std::string& fork) {
    const std::string folder = TestSupport::MakeTemporaryFolder("legacy");
    FSRef parent;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &parent, nullptr) != noErr)
        throw std::runtime_error("no folder " + folder);
    const std::u16string name = u"Quarn Prefs";
    FSRef file;
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);
    FSIORefNum refNum = 0;
    ByteCount written = 0;
    if (FSCreateFileUnicode(&parent, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                            kFSCatInfoNone, nullptr, &file, nullptr) != noErr ||
        FSCreateResourceFork(&file, forkName.length, forkName.unicode, 0) != noErr ||
        FSOpenFork(&file, forkName.length, forkName.unicode, fsWrPerm, &refNum) != noErr ||
        FSWriteFork(refNum, fsFromStart, 0, fork.size(), fork.data(), &written) != noErr ||
        FSCloseFork(refNum) != noErr)
        throw std::runtime_error("the resource fork was not written");
    const ResFileRefNum resFile = FSOpenResFile(&file, fsRdPerm);
    if (resFile == kResFileNotOpened)
        throw std::runtime_error("the resource file does not open");
    UseResFile(resFile);
}

// In the child: no application resources but the test's, then the files in order, the last one
// current.
void UseResourceFiles(const std::vector<std::string>& forks) {
    TestSupport::UseTestBundle({});
    Platform::ResetResourceChain();
    for (const std::string& fork : forks)
        OpenResourceFile(fork);
}

const std::string kFalse("\0", 1);
const std::string kTrue("\1", 1);

} // namespace

TEST(DefaultUserTypes, WithoutLegacyFilesTheCompiledDefaultsApply) {
    const auto body = [] {
        UseResourceFiles({});
        // Entries already there are replaced; others stay.
        AbstractType::TypeMap layer;
        const TypeEntrySettings none;
        layer.emplace("public.text", AbstractType(boost::make_shared<AbstractType::Impl>(
                                         kLevelUser, true, "public.text", std::vector<LazyType>(),
                                         boost::none, boost::none, none)));
        layer.emplace("org.example.other", AbstractType(boost::make_shared<AbstractType::Impl>(
                                               kLevelUser, "org.example.other", none)));
        AddBuiltInUserTypes(layer);
        Expected expected = DefaultRows();
        expected.emplace_back("org.example.other", "- - - - -");
        return Mismatches(layer, expected);
    };
    EXPECT_IN_CHILD(body);
}

TEST(DefaultUserTypes, EachDecodeFlagOfTheLegacyFileServesItsOwnArchives) {
    const struct {
        SInt16 id;
        std::set<std::string> notDecoded;
    } cases[] = {
        {10, {"com.apple.binhex-archive"}},
        {7, {"com.apple.macbinary-archive"}},
        {8, {"com.ostrel.machost"}},
        {9, {"com.ostrel.applesingle"}},
        // The three StuffIt identifiers follow one flag.
        {5, {"com.stuffit.archive.sitx", "com.stuffit.archive.sit", "com.allume.stuffit-archive"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'PREF' " + std::to_string(c.id));
        const auto body = [&c] {
            UseResourceFiles({ResourceForkWriter().Add(kPREF, c.id, kFalse).Build()});
            return Mismatches(BuiltIns(), DefaultRows(c.notDecoded));
        };
        EXPECT_IN_CHILD(body);
    }
}

TEST(DefaultUserTypes, EveryLegacyValueIsReadFromItsResourceAndOffset) {
    const auto body = [] {
        // The default resources lie below the legacy file in the chain: they answer for what the
        // file lacks (the image editor's signature).
        const std::string defaults =
            ResourceForkWriter().Add(kDPRF, 84, "IMGE").Add(kPREF, 84, "NOPE").Build();
        const std::string legacy = ResourceForkWriter()
                                       .Add(kPREF, 3, "\0\0\0\0"s) // no signature
                                       .Add(kPREF, 24, "skipXDAT")
                                       .Add(kPREF, 82, "EDIT")
                                       .Add(kPREF, 83, "Editor\0"s)
                                       .Add(kPREF, 85, "Painter\0"s)
                                       .Add(kPREF, 44, kTrue)
                                       .Add(kPREF, 45, kFalse)
                                       .Add(kPREF, 46, kFalse)
                                       .Add(kPREF, 67, kTrue)
                                       .Add(kPREF, 5, kFalse)
                                       .Add(kPREF, 7, kFalse)
                                       .Add(kPREF, 8, kFalse)
                                       .Add(kPREF, 9, kFalse)
                                       .Add(kPREF, 10, kFalse)
                                       .Build();
        UseResourceFiles({defaults, legacy});
        Expected expected = {{"public.text", "- - yes (no signature) EDIT/Editor"},
                             {"public.image", "- - - - IMGE/Painter"},
                             {"public.data", "- - yes XDAT -"}};
        for (const auto& row :
             ArchiveRows(std::set<std::string>(std::begin(kArchives), std::end(kArchives)), false))
            expected.push_back(row);
        return Mismatches(BuiltIns(), expected);
    };
    EXPECT_IN_CHILD(body);
}

TEST(DefaultUserTypes, TheImageEntryLeavesTheOpeningApplicationToOtherLayers) {
    const AbstractType::TypeMap layer = BuiltIns();
    ASSERT_EQ(layer.count("public.image"), 1u);
    EXPECT_TRUE(IsNone(layer.at("public.image").GetImpl().mApplication));
    EXPECT_FALSE(IsNone(layer.at("public.image").GetImpl().mEditor));
}

TEST(DefaultUserTypes, AStoredEntryReplacesTheBuiltInOneWhole) {
    const std::string domainName = "com.ostrel.QuarnTests.DefaultUserTypes";
    InstallBuiltInUserTypes();
    InstallTypeStore(domainName);
    EXPECT_EQ(Mismatches(Registry::LoadUserTypes(true), DefaultRows()), "");

    // The user's own entry for "public.text", as the store writes it: only what was set.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>public.text</key><dict><key>Extrinsic</key><true/>"
                            "<key>AppendOutgoingExtension</key><true/></dict>"
                            "</dict></plist>\n";
    const Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    const Whisper::MCFObject<CFTypeRef> table(
        CFPropertyListCreateWithData(nullptr, data.Get(), kCFPropertyListImmutable, nullptr, nullptr));
    ASSERT_FALSE(table.IsNull());
    Platform::PreferencesDomain::Named(domainName).SetValue(kTypesPreferenceKey, table.Get());

    // The editor and opener of the built-in entry do not survive; the other entries stay.
    Expected expected = DefaultRows();
    expected[0].second = "- - yes - -";
    EXPECT_EQ(Mismatches(Registry::LoadUserTypes(true), expected), "");

    UninstallTypeStore();
    SetDefaultUserTypes(nullptr);
    Registry::Reload();
}
