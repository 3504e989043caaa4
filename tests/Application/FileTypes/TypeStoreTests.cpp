#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeDeclarations.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/Items/TransferMode.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

typedef AbstractType::Registry Registry;
typedef Whisper::MCFObject<CFDictionaryRef> Dictionary;

std::string PlistDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// The dictionary of an XML text.
Dictionary ParseDictionary(const std::string& xml) {
    const std::string document = PlistDocument(xml);
    const Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(document.data()), CFIndex(document.size())),
        true);
    const Whisper::MCFObject<CFTypeRef> list(
        CFPropertyListCreateWithData(nullptr, data.Get(), kCFPropertyListImmutable, nullptr, nullptr), true);
    return Dictionary(list.Get(), false);
}

// The property list of a file as plistutil shows it, as XML.
std::string PlistutilXML(const std::string& path) {
    int status = -1;
    const std::string text = TestSupport::RunProgram({"plistutil", "-i", path, "-f", "xml"}, "", &status);
    EXPECT_EQ(status, 0) << "plistutil (package libplist-utils): " << text;
    return text;
}

// The text between the key's <key> and the next <key> at any depth: enough to see what an entry
// holds in plistutil's indented output.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing one entry

// Every test starts from an empty registry: no system declarations, no layers.
class TypeFormatTest : public testing::Test {
protected:
    void SetUp() override { ResetTypeRegistry(); }
    void TearDown() override {
        Registry::SetTypeAliases({});
        // Also the system declarations that a test installed.
        ResetTypeRegistry();
    }

    static AbstractType Read(const std::string& identifier, const std::string& settings) {
        AbstractType::TypeMap layer;
        ReadTypeSettings(layer, kLevelUser,
                         ParseDictionary("<dict><key>" + identifier + "</key>" + settings + "</dict>").Get());
        EXPECT_EQ(layer.size(), 1u) << settings;
        return layer.empty() ? AbstractType("org.example.none") : layer.begin()->second;
    }

    static std::vector<std::string> SuperTypes(AbstractType::Impl& impl) {
        std::vector<std::string> identifiers;
        for (const LazyType& type : impl.mSuperTypes)
            identifiers.push_back(type.GetIdentifier());
        return identifiers;
    }
};

TEST_F(TypeFormatTest, EntriesReadAsTheirKeysSay) {
    struct Case {
        const char* settings;
        bool extrinsic;
        SInt32 actionLevel;
        int action;
        std::vector<std::string> extensions; // of a definition
        bool hasExtensions;
    } const cases[] = {
        {"<dict><key>TransferAction</key><integer>0</integer></dict>", false, kLevelNone, 0, {}, false},
        {"<dict><key>TransferAction</key><integer>4</integer></dict>", false, kLevelNone, 0, {}, false},
        {"<dict><key>TransferAction</key><integer>3</integer></dict>", false, kLevelUser, 3, {}, false},
        // A number counts as a boolean; a string does not.
        {"<dict><key>Extrinsic</key><integer>1</integer></dict>", true, kLevelNone, 0, {}, false},
        {"<dict><key>Extrinsic</key><string>yes</string></dict>", false, kLevelNone, 0, {}, false},
        // Extensions are held in lower case by a definition, and not at all by an extrinsic entry.
        {"<dict><key>Extensions</key><array><string>TXT</string><string>Md</string></array></dict>",
         false,
         kLevelNone,
         0,
         {"txt", "md"},
         true},
        {"<dict><key>Extrinsic</key><true/><key>Extensions</key><array><string>TXT</string></array></dict>",
         true,
         kLevelNone,
         0,
         {},
         false},
        {"<dict><key>Extensions</key><array/></dict>", false, kLevelNone, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const AbstractType type = Read("org.example.entry", c.settings);
        AbstractType::Impl& impl = type.GetImpl();
        EXPECT_EQ(impl.mOrigin, kLevelUser);
        EXPECT_EQ(impl.mExtrinsic, c.extrinsic);
        EXPECT_EQ(impl.mTransferAction.mLevel, c.actionLevel);
        EXPECT_EQ(impl.mTransferAction.mValue.value_or(AbstractType::ETransferAction(0)), c.action);
        EXPECT_EQ(bool(impl.mExtensions), c.hasExtensions);
        if (impl.mExtensions) {
            EXPECT_EQ(*impl.mExtensions, c.extensions);
        }
    }
}

TEST_F(TypeFormatTest, SettingsAndReferencesReadAtTheTablesLevel) {
    const AbstractType type =
        Read("org.example.full", "<dict>"
                                 "<key>FileTypes</key><array><string>TEXT</string></array>"
                                 "<key>CanAutoDecode</key><true/>"
                                 "<key>AutoDecode</key><integer>0</integer>"
                                 "<key>AppendOutgoingExtension</key><string>x</string>"
                                 "<key>TransferMode</key><string>Text</string>"
                                 "<key>OutgoingType</key><string>public.text</string>"
                                 "<key>SuperTypes</key><array><string>public.text</string>"
                                 "<string>public.data</string></array>"
                                 "<key>Application</key><dict><key>Signature</key>"
                                 "<string>ttxt</string><key>Name</key>"
                                 "<string>Editor</string></dict>"
                                 "<key>Editor</key><dict/>"
                                 "</dict>");
    AbstractType::Impl& impl = type.GetImpl();
    EXPECT_FALSE(impl.mExtensions);
    ASSERT_TRUE(impl.mFileTypes);
    EXPECT_EQ(*impl.mFileTypes, std::vector<FileType>{0x54455854});
    EXPECT_EQ(impl.mCanAutoDecode.mLevel, kLevelUser);
    EXPECT_EQ(impl.mCanAutoDecode.mValue, true);
    EXPECT_EQ(impl.mAutoDecode.mLevel, kLevelUser);
    EXPECT_EQ(impl.mAutoDecode.mValue, false);
    // A string is no boolean: the setting is absent, not an error.
    EXPECT_EQ(impl.mAppendOutgoingExtension.mLevel, kLevelNone);
    EXPECT_EQ(impl.mTransferMode.mValue->GetIdentifier(), "Text");
    EXPECT_EQ(impl.mOutgoingType.mValue->GetIdentifier(), "public.text");
    EXPECT_EQ(SuperTypes(impl), (std::vector<std::string>{"public.text", "public.data"}));
    ASSERT_EQ(impl.mApplication.mLevel, kLevelUser);
    EXPECT_EQ(impl.mApplication.mValue->GetSignature(), OSType(0x74747874));
    EXPECT_EQ(impl.mApplication.mValue->GetName(), std::string("Editor"));
    // A reference that names nothing is no application.
    EXPECT_EQ(impl.mEditor.mLevel, kLevelNone);
}

TEST_F(TypeFormatTest, StuffItArchivesPreserveResourcesAndAliasesNameTheirTargets) {
    Registry::SetTypeAliases({{"org.example.old-name", "org.example.new-name"}});
    const AbstractType sit = Read("com.stuffit.archive.sit",
                                  "<dict><key>SuperTypes</key><array><string>com.ostrel.resource-preserving"
                                  "</string><string>public.data</string></array></dict>");
    EXPECT_EQ(SuperTypes(sit.GetImpl()).back(), "com.ostrel.resource-preserving");
    const AbstractType renamed = Read("org.example.old-name", "<dict/>");
    EXPECT_EQ(renamed.GetIdentifier(), "org.example.new-name");
}

// One entry that cannot be read costs only itself: the others load and the reader says which.
TEST_F(TypeFormatTest, AnEntryThatDoesNotReadIsSkippedWithOneLogLine) {
    TestSupport::GlobalLogCapture log;
    AbstractType::TypeMap layer;
    ReadTypeSettings(layer, kLevelUser,
                     ParseDictionary("<dict>"
                                     "<key>org.example.good</key><dict><key>TransferMode</key>"
                                     "<string>Text</string></dict>"
                                     "<key>org.example.mode</key><dict><key>TransferMode</key>"
                                     "<string>Foo</string></dict>"
                                     "<key>org.example.extensions</key><dict><key>Extrinsic</key><true/>"
                                     "<key>Extensions</key><string>txt</string></dict>"
                                     "<key>org.example.value</key><string>not a dictionary</string>"
                                     "</dict>")
                         .Get());
    const std::vector<Platform::LogMessage> messages = log.Messages();
    ASSERT_EQ(layer.size(), 1u);
    EXPECT_EQ(layer.begin()->first, "org.example.good");
    ASSERT_EQ(messages.size(), 3u);
    std::vector<std::string> texts;
    for (const Platform::LogMessage& message : messages)
        texts.push_back(message.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_TRUE(Contains(texts[0], "\"org.example.extensions\"") && Contains(texts[0], "Cannot convert from"))
        << texts[0];
    EXPECT_TRUE(Contains(texts[1], "\"org.example.mode\"") && Contains(texts[1], "\"Foo\"")) << texts[1];
    EXPECT_TRUE(Contains(texts[2], "\"org.example.value\"")) << texts[2];
}

TEST_F(TypeFormatTest, OnlyUserLevelSettingsAndOwnDefinitionsAreWritten) {
    TypeEntrySettings settings;
    settings.mCanAutoDecode = TypeSetting<bool>(kLevelUser, true);
    settings.mAutoDecode = TypeSetting<bool>(kLevelUser, false);
    settings.mTransferAction =
        TypeSetting<AbstractType::ETransferAction>(kLevelShipped, AbstractType::ETransferAction(2));
    settings.mTransferMode = TypeSetting<TransferMode>(kLevelUser, TransferMode::WithIdentifier("Text"));
    settings.mApplication = TypeSetting<Utilities::LazyApplicationRef>(
        kLevelUser, Utilities::LazyApplicationRef(0, boost::none, boost::none));
    // A system type: extrinsic, with only what the user set.
    AbstractType::Impl system(kLevelSystem, false, "org.example.system", {LazyType("public.data")},
                              std::vector<std::string>{"sys"}, boost::none, settings);
    Dictionary written = WriteTypeSettings(system);
    EXPECT_EQ(CFDictionaryGetCount(written.Get()), 4); // AutoDecode, TransferMode, Application, Extrinsic
    AbstractType::TypeMap layer;
    const Dictionary table(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks),
                           true);
    const Whisper::MCFObject<CFDictionaryRef> mutableTable(
        CFDictionaryCreateMutableCopy(nullptr, 0, table.Get()), true);
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(mutableTable.Get()),
                         Utilities::MakeCFString("org.example.system").get(), written.Get());
    ReadTypeSettings(layer, kLevelUser, mutableTable.Get());
    AbstractType::Impl& back = layer.at("org.example.system").GetImpl();
    EXPECT_TRUE(back.mExtrinsic);
    EXPECT_FALSE(back.mExtensions);
    EXPECT_EQ(back.mCanAutoDecode.mLevel, kLevelNone); // never written
    EXPECT_EQ(back.mAutoDecode.mValue, false);
    EXPECT_EQ(back.mTransferAction.mLevel, kLevelNone);
    EXPECT_EQ(back.mTransferMode.mValue->GetIdentifier(), "Text");
    // The reference that knows nothing is written empty and reads back as no application.
    EXPECT_EQ(back.mApplication.mLevel, kLevelNone);

    // A dynamic type: its definition, the empty extension list kept, '????' as no code.
    AbstractType::Impl dynamic(kLevelDynamic, false, "com.ostrel.Quarn.dyn.example",
                               {LazyType("public.data")}, std::vector<std::string>{},
                               std::vector<FileType>{0x3F3F3F3F}, TypeEntrySettings());
    written = WriteTypeSettings(dynamic);
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(mutableTable.Get()),
                         Utilities::MakeCFString("com.ostrel.Quarn.dyn.example").get(), written.Get());
    EXPECT_FALSE(CFDictionaryGetValue(written.Get(), Utilities::MakeCFString("Extrinsic").get()));
    ReadTypeSettings(layer, kLevelUser, mutableTable.Get());
    AbstractType::Impl& dynamicBack = layer.at("com.ostrel.Quarn.dyn.example").GetImpl();
    EXPECT_FALSE(dynamicBack.mExtrinsic);
    ASSERT_TRUE(dynamicBack.mExtensions);
    EXPECT_TRUE(dynamicBack.mExtensions->empty());
    ASSERT_TRUE(dynamicBack.mFileTypes);
    EXPECT_EQ(*dynamicBack.mFileTypes, std::vector<FileType>{0});
    EXPECT_EQ(SuperTypes(dynamicBack), std::vector<std::string>{"public.data"});
}

// ---------------------------------------------------------------------------------------------
// The stores

// The registry over the stores of a preferences domain of the test's own, with no system
// declarations unless the test installs them.
class TypeStoreTest : public TypeFormatTest {
protected:
    TypeStoreTest()
        : mDomainName("org.example.types-" +
                      std::string(testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    void SetUp() override {
        TypeFormatTest::SetUp();
        mBundle = TestSupport::UseTestBundle({});
    }
    void TearDown() override {
        UninstallTypeStore();
        Platform::SetPreferencesWriteHook(nullptr);
        TypeFormatTest::TearDown();
    }

    std::string DomainFile() const { return Platform::PreferencesDomain::Named(mDomainName).FilePath(); }
    // The domain's file before the domain is first read.
    void WriteDomainFile(const std::string& body) const {
        const std::string path = DomainFile();
        const std::string folder = path.substr(0, path.rfind('/'));
        mkdir(folder.c_str(), 0700);
        TestSupport::WriteWholeFile(path, PlistDocument(body));
    }
    // The shipped table of the bundle's information property list.
    void WriteShippedTable(const std::string& table) const {
        TestSupport::WriteWholeFile(
            mBundle + "/resources/Info.plist",
            PlistDocument("<dict><key>CFBundleIdentifier</key><string>com.ostrel.Quarn"
                          "</string>" +
                          table + "</dict>"));
    }

    const std::string mDomainName;
    std::string mBundle;
};

const char* const kEmptyShippedTable = "<key>com.ostrel.Types</key><dict/>";

const char* const kStoredEntries = "<key>org.example.kept</key><dict><key>TransferAction</key><integer>2"
                                   "</integer><key>Extensions</key><array><string>kept</string></array>"
                                   "<key>SuperTypes</key><array><string>public.data</string></array></dict>";

TEST_F(TypeStoreTest, ASetterStoresItsEntryBesideTheEarlierOnes) {
    WriteDomainFile(std::string("<dict><key>Types v2</key><dict>") + kStoredEntries + "</dict></dict>");
    WriteShippedTable(kEmptyShippedTable);
    InstallTypeStore(mDomainName);
    const AbstractType text("public.text");
    text.SetTransferMode(TransferMode::WithIdentifier("Text"));
    const std::string stored = PlistutilXML(DomainFile());
    EXPECT_TRUE(Contains(stored, "<key>Types v2</key>")) << stored;
    EXPECT_TRUE(Contains(stored, "<key>org.example.kept</key>")) << stored;
    EXPECT_TRUE(Contains(stored, "<key>public.text</key>")) << stored;
    EXPECT_TRUE(Contains(stored, "<key>TransferMode</key>\n\t\t\t<string>Text</string>")) << stored;
    // The stored entry serves its type.
    EXPECT_EQ(AbstractType("org.example.kept").GetTransferAction(), AbstractType::ETransferAction(2));
}

// Another writer stores the unset code '????' as four NUL characters, which the domain's file holds
// as raw NUL bytes (a property list's XML has no reference for them): they read as no code.
TEST_F(TypeStoreTest, AFileTypeOfFourNulCharactersReadsAsNoCode) {
    WriteDomainFile(std::string("<dict><key>Types v2</key><dict><key>org.example.nul</key><dict>"
                                "<key>FileTypes</key><array><string>") +
                    std::string(4, '\0') +
                    "</string><string>TEXT</string></array><key>Extensions</key><array><string>nul"
                    "</string></array><key>SuperTypes</key><array><string>public.data</string></array>"
                    "</dict></dict></dict>");
    WriteShippedTable(kEmptyShippedTable);
    InstallTypeStore(mDomainName);
    const AbstractType type("org.example.nul");
    ASSERT_TRUE(type.GetImpl().mFileTypes);
    EXPECT_EQ(*type.GetImpl().mFileTypes, (std::vector<FileType>{0, MakeFourCharCode("TEXT")}));
}

TEST_F(TypeStoreTest, TheOlderTableIsReadUntilTheFirstSaveCopiesIt) {
    WriteDomainFile(std::string("<dict><key>Types</key><dict>") + kStoredEntries + "</dict></dict>");
    WriteShippedTable(kEmptyShippedTable);
    InstallTypeStore(mDomainName);
    EXPECT_EQ(AbstractType::ForExtension("kept", LazyType("public.data")).GetIdentifier(),
              "org.example.kept");
    AbstractType("public.text").SetAutoDecode(true);
    const std::string stored = PlistutilXML(DomainFile());
    EXPECT_TRUE(Contains(stored, "<key>Types</key>")) << stored; // never removed
    const size_t v2 = stored.find("<key>Types v2</key>");
    ASSERT_NE(v2, std::string::npos) << stored;
    EXPECT_TRUE(Contains(stored.substr(v2), "<key>org.example.kept</key>")) << stored;
    EXPECT_TRUE(Contains(stored.substr(v2), "<key>public.text</key>")) << stored;
}

TEST_F(TypeStoreTest, ABadStoredEntryLeavesTheOthersInUse) {
    WriteDomainFile(std::string("<dict><key>Types v2</key><dict>") + kStoredEntries +
                    "<key>org.example.bad</key><dict><key>TransferMode</key><string>Foo</string></dict>"
                    "</dict></dict>");
    WriteShippedTable(kEmptyShippedTable);
    InstallTypeStore(mDomainName);
    EXPECT_EQ(AbstractType("org.example.kept").GetTransferAction(), AbstractType::ETransferAction(2));
    // The bad entry is gone from the layer, and its type falls back as an unset one does.
    const AbstractType bad("org.example.bad");
    EXPECT_EQ(bad.GetTransferMode().GetIdentifier(), "Binary");
    EXPECT_EQ(bad.GetTransferAction(), AbstractType::ETransferAction(1));
}

TEST_F(TypeStoreTest, TheShippedTableIsReadOnceAndAMissingOneIsTriedAgain) {
    InstallTypeStore(mDomainName);
    EXPECT_THROW(Registry::LoadShippedTypes(), OSError);
    WriteShippedTable("<key>com.ostrel.Types</key><string>not a table</string>");
    EXPECT_THROW(Registry::LoadShippedTypes(), std::runtime_error);
    WriteShippedTable("<key>com.ostrel.Types</key><dict><key>org.example.shipped</key><dict><key>"
                      "TransferAction</key><integer>3</integer></dict></dict>");
    AbstractType::TypeMap& shipped = Registry::LoadShippedTypes();
    ASSERT_EQ(shipped.count("org.example.shipped"), 1u);
    EXPECT_EQ(shipped.at("org.example.shipped").GetImpl().mOrigin, kLevelShipped);
    EXPECT_EQ(AbstractType("org.example.shipped").GetTransferAction(), AbstractType::ETransferAction(3));
    // Loaded: the file is not read again.
    WriteShippedTable("");
    EXPECT_EQ(Registry::LoadShippedTypes().count("org.example.shipped"), 1u);
}

TEST_F(TypeStoreTest, AReloadSeesTheTableAsEditedOutsideWhileOldHandlesKeepTheirValues) {
    WriteDomainFile(std::string("<dict><key>Types v2</key><dict>") + kStoredEntries + "</dict></dict>");
    WriteShippedTable(kEmptyShippedTable);
    InstallTypeStore(mDomainName);
    const AbstractType before("org.example.kept");
    EXPECT_EQ(before.GetTransferAction(), AbstractType::ETransferAction(2));
    WriteDomainFile("<dict><key>Types v2</key><dict><key>org.example.kept</key><dict><key>TransferAction"
                    "</key><integer>3</integer></dict></dict></dict>");
    Registry::Reload();
    EXPECT_EQ(AbstractType("org.example.kept").GetTransferAction(), AbstractType::ETransferAction(3));
    EXPECT_EQ(before.GetTransferAction(), AbstractType::ETransferAction(2));
}

TEST_F(TypeStoreTest, StoredEntriesOfAnAliasedIdentifierServeItsTarget) {
    WriteDomainFile("<dict><key>Types v2</key><dict><key>org.example.old</key><dict><key>TransferAction"
                    "</key><integer>3</integer></dict></dict></dict>");
    WriteShippedTable(
        std::string(kEmptyShippedTable) +
        "<key>com.ostrel.TypeAliases</key><dict><key>org.example.old</key><string>org.example.new"
        "</string><key>org.example.odd</key><integer>1</integer></dict>");
    InstallTypeStore(mDomainName);
    EXPECT_EQ(Registry::ResolveAlias("org.example.odd"), "org.example.odd");
    EXPECT_EQ(AbstractType("org.example.new").GetTransferAction(), AbstractType::ETransferAction(3));
}

// A failed write of the preferences reaches the setter's caller; the value is kept in memory and
// stored by the domain's next synchronisation.
TEST_F(TypeStoreTest, AFailedWriteOfThePreferencesIsReported) {
    WriteShippedTable(kEmptyShippedTable);
    InstallTypeStore(mDomainName);
    Platform::SetPreferencesWriteHook(
        [](const std::string& temporaryPath) { std::remove(temporaryPath.c_str()); });
    const AbstractType text("public.text");
    EXPECT_THROW(text.SetTransferAction(AbstractType::ETransferAction(3)), OSError);
    EXPECT_EQ(text.GetTransferAction(), AbstractType::ETransferAction(3));
    Platform::SetPreferencesWriteHook(nullptr);
    ASSERT_TRUE(Platform::PreferencesDomain::Named(mDomainName).Synchronize());
    EXPECT_TRUE(Contains(PlistutilXML(DomainFile()), "<key>public.text</key>"));
}

// Types made for the names of a listing are the program's own business: nothing of them is
// stored, however many there are, and typing them stays quick.
TEST_F(TypeStoreTest, AListingOfUnknownExtensionsStoresNothing) {
    const std::string dataHome = TestSupport::MakeTemporaryFolder("listing-types");
    ScopedEnvironment environment({{"XDG_DATA_HOME", dataHome.c_str()}, {"XDG_DATA_DIRS", "/usr/share"}});
    WriteShippedTable(kEmptyShippedTable);
    InstallSystemTypeDeclarations();
    InstallTypeStore(mDomainName);
    std::vector<std::string> names;
    for (int index = 0; index < 10000; ++index)
        names.push_back("file" + std::to_string(index) + ".qx" + std::to_string(index % 2000));
    const LazyType data("public.data");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> identifiers;
    for (const std::string& name : names)
        identifiers.push_back(AbstractType::ForFileName(name, data).GetIdentifier());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("typing 10,000 names of 2,000 unknown extensions took %.3f s\n", seconds);
    EXPECT_EQ(identifiers[0], identifiers[2000]);
    EXPECT_NE(identifiers[0], identifiers[1]);
    Registry::Refresh();
    ASSERT_TRUE(Platform::PreferencesDomain::Named(mDomainName).Synchronize());
    const std::string path = DomainFile();
    FILE* file = std::fopen(path.c_str(), "r");
    if (file) {
        std::fclose(file);
        EXPECT_FALSE(Contains(PlistutilXML(path), "Types v2"));
    }
    SetSystemTypeSource(nullptr);
}

} // namespace
