// The InternetConfig layer: map entries built byte by byte, read into types, and the layer's
// loader inside the registry.
#include "Application/FileTypes/InternetConfigImport.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Platform/LogFramework.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/support/TestSupport.h"

using namespace std::string_literals;

namespace {

typedef AbstractType::Registry Registry;

// Used below as both file type and creator, where it counts as no code at all: the type gets an
// empty file type list and an application without a signature.
const OSType kUnknown = MakeFourCharCode("????");

// One map entry's fields as the table holds them; the names of the creator, the post-processor
// and the MIME type are not read, but lie between the extension and the name.
struct MapEntry {
    // Comes last among the strings, so a wrong length in one of the strings before it shifts or
    // loses the name, and with it the type's identifier.
    std::string name;
    std::string extension;
    OSType fileType = 0;
    OSType creator = 0;
    // Bit 0 set makes the type public.data, clear makes it public.text; bit 1 makes the outgoing
    // type the resource-preserving one. With flags 3 the super type is public.data, and the
    // outgoing type is still com.ostrel.resource-preserving.
    UInt32 flags = 0;
};

// The entry's bytes: 22 bytes of fixed fields, then its five Pascal strings.
std::string Encode(const MapEntry& entry) {
    // The fields fill the 22 bytes exactly: three of 2 bytes (total length, fixed length, version)
    // and four of 4 bytes.
    std::string bytes(22, '\0');
    TestSupport::PutBig16(bytes, 2, 22); // fixed length
    TestSupport::PutBig16(bytes, 4, 0);  // version
    TestSupport::PutBig32(bytes, 6, entry.fileType);
    TestSupport::PutBig32(bytes, 10, entry.creator);
    // A value that must not turn up in a result: a reader that took the creator from the wrong
    // offset would show 'post' as the signature.
    TestSupport::PutBig32(bytes, 14, MakeFourCharCode("post"));
    TestSupport::PutBig32(bytes, 18, entry.flags);
    // Each string is a length byte and its characters, so a text here may have at most 255 bytes.
    // The extension comes first and the name last.
    for (const std::string& text : {entry.extension, "Creator App"s, "Post App"s, "text/x-test"s, entry.name})
        bytes += char(text.size()) + text;
    // Written last, when the strings have settled the size, and it counts the whole entry with its
    // own two bytes. For kPlainText that is 22 + 5 + 12 + 9 + 12 + 11 = 71.
    TestSupport::PutBig16(bytes, 0, UInt32(bytes.size()));
    return bytes;
}

// Knows "jpg" and 'JPEG' as images, nothing else.
class ImageTypeSource : public SystemTypeSource {
public:
    boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string&) const override {
        return boost::none;
    }
    boost::optional<std::string>
    PreferredIdentifierForExtension(const std::string& extension,
                                    const std::string& conformingTo) const override {
        // The match is exact, for "JPG" as well as for a question about another super type: both
        // get the dynamic "dyn.ext". No such identifier may show among a mapping's super types.
        return std::string(extension == "jpg" && conformingTo == "public.image" ? "public.jpeg" : "dyn.ext");
    }
    boost::optional<std::string>
    PreferredIdentifierForFileType(OSType code, const std::string& conformingTo) const override {
        return std::string(code == MakeFourCharCode("JPEG") && conformingTo == "public.image" ? "public.jpeg"
                                                                                              : "dyn.code");
    }
};

std::string CodeText(OSType code) {
    // The casts keep the low eight bits of each shift, so the highest byte comes first: 0x54455854
    // gives "TEXT".
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// Keeps a list that was never set, "(none)", apart from one that is set but empty, "[]". The
// mappings below must give the second, even without an extension or a file type.
template <typename T> std::string List(const boost::optional<std::vector<T>>& list, std::string (*text)(T)) {
    if (!list)
        return "(none)";
    std::string joined = "[";
    for (const T& item : *list)
        joined += (joined.size() > 1 ? "," : "") + text(item);
    return joined + "]";
}

// Takes its text by value because List expects a function of exactly T. The quotes make an empty
// extension visible: [""] is a list of one, [] a list of none.
std::string Quoted(std::string text) {
    return "\"" + text + "\"";
}

// What the type is made of, in one line: extensions, file types, super types, outgoing type and
// application with their levels, and a note for anything a mapping does not give.
std::string Describe(const AbstractType& type) {
    // Reads the Impl's own fields, so that a value can be shown with the level it was set at.
    AbstractType::Impl& impl = type.GetImpl();
    std::string text = "ext " + List<std::string>(impl.mExtensions, Quoted) + " types " +
                       List<FileType>(impl.mFileTypes, CodeText) + " supers";
    for (const LazyType& superType : impl.mSuperTypes)
        text += " " + superType.GetIdentifier();
    text += " | out ";
    text += impl.mOutgoingType.mValue ? impl.mOutgoingType.mValue->GetIdentifier() : "(none)";
    text += "@" + std::to_string(impl.mOutgoingType.mLevel) + " app ";
    if (impl.mApplication.mValue) {
        Utilities::LazyApplicationRef application = *impl.mApplication.mValue;
        // An entry with no creator still has an application value, one without a signature; that
        // differs from "(none)", where no application was set.
        text += application.GetSignature() ? CodeText(*application.GetSignature()) : "(no signature)";
        // The entries carry the creator's name "Creator App". If it reached the application, this
        // note would appear and no expected text would match.
        if (application.GetName() || application.GetBundleID())
            text += " (named)";
    } else {
        text += "(none)";
    }
    text += "@" + std::to_string(impl.mApplication.mLevel);
    // Notes are added only when something is off, so the expected texts can stay short and still
    // check the origin and both flags.
    if (impl.mOrigin != kLevelInternetConfig || !impl.mDeclaredByApplication || impl.mExtrinsic)
        text += " (not a definition of the InternetConfig level)";
    // A level other than 0 means that some source gave the setting. A mapping settles the outgoing
    // type and the application, and must leave these six alone.
    if (impl.mCanAutoDecode.mLevel || impl.mAutoDecode.mLevel || impl.mAppendOutgoingExtension.mLevel ||
        impl.mTransferAction.mLevel || impl.mTransferMode.mLevel || impl.mEditor.mLevel)
        text += " (more settings)";
    return text;
}

// Gives 0 when the action throws nothing. Exceptions other than OSError pass through and fail the
// test.
int StatusOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OSError& error) {
        return error.GetNumber();
    }
    return 0;
}

class InternetConfigImport : public testing::Test {
protected:
    void SetUp() override {
        // The source is set before the reload, so that what the registry works out afterwards
        // rests on this source's answers.
        SetSystemTypeSource(std::make_shared<ImageTypeSource>());
        Registry::Reload();
    }
    void TearDown() override {
        // The loader goes before the reload, since one set by a test may refer to that test's
        // local variables. The reload then drops the types it gave.
        Registry::SetLayerLoader(Registry::kInternetConfigLayer, nullptr);
        SetSystemTypeSource(nullptr);
        Registry::Reload();
    }
};

// The dot and the capitals are deliberate: the type read from this entry must have the extension
// "txt".
const MapEntry kPlainText = {"Plain Text", ".TXT", MakeFourCharCode("TEXT"), MakeFourCharCode("ttxt"), 0};

} // namespace

// Every entry is read alone into an empty map, and its key, its identifier and its description are
// compared with the table.
TEST_F(InternetConfigImport, EachEntryBecomesATypeOfItsOwn) {
    const struct {
        MapEntry entry;
        // A fixed prefix and the entry's name as UTF-8, spaces included. The byte 0x8E in
        // "R\x8Esum\x8E" cannot be UTF-8 there, so it is read as Mac OS Roman and becomes C3 A9.
        std::string identifier;
        // One leading dot is dropped from the extension and the rest put in lower case: "..gz"
        // gives ".gz", "." gives an empty extension, and an empty text gives no extension at all.
        // public.image follows the basic super type once, even where both extension and file type
        // point to it; the code alone is enough, as "pict" with 'JPEG' shows.
        std::string expected;
    } cases[] = {
        {kPlainText, "com.ostrel.internetconfig.Plain Text",
         "ext [\"txt\"] types [TEXT] supers public.text | out public.text@1 app ttxt@1"},
        {{"Dot", ".", 0, 0, 0},
         "com.ostrel.internetconfig.Dot",
         "ext [\"\"] types [] supers public.text | out public.text@1 app (no signature)@1"},
        {{"No Extension", "", MakeFourCharCode("BINA"), MakeFourCharCode("CREA"), 0},
         "com.ostrel.internetconfig.No Extension",
         "ext [] types [BINA] supers public.text | out public.text@1 app CREA@1"},
        {{"One Dot Off", "..gz", 0, 0, 1},
         "com.ostrel.internetconfig.One Dot Off",
         "ext [\".gz\"] types [] supers public.data | out public.data@1 app (no signature)@1"},
        {{"Forked", "hqx", MakeFourCharCode("TEXT"), MakeFourCharCode("SITx"), 3},
         "com.ostrel.internetconfig.Forked",
         "ext [\"hqx\"] types [TEXT] supers public.data | out com.ostrel.resource-preserving@1 app SITx@1"},
        {{"Fork Only", "rsrc", 0, 0, 2},
         "com.ostrel.internetconfig.Fork Only",
         "ext [\"rsrc\"] types [] supers public.text | out com.ostrel.resource-preserving@1 app (no "
         "signature)@1"},
        {{"Unknown Codes", "xyz", kUnknown, kUnknown, 1},
         "com.ostrel.internetconfig.Unknown Codes",
         "ext [\"xyz\"] types [] supers public.data | out public.data@1 app (no signature)@1"},
        {{"JPEG Image", "JPG", MakeFourCharCode("JPEG"), MakeFourCharCode("ogle"), 1},
         "com.ostrel.internetconfig.JPEG Image",
         "ext [\"jpg\"] types [JPEG] supers public.data public.image | out public.data@1 app ogle@1"},
        {{"Image By Code", "pict", MakeFourCharCode("JPEG"), 0, 1},
         "com.ostrel.internetconfig.Image By Code",
         "ext [\"pict\"] types [JPEG] supers public.data public.image | out public.data@1 app (no "
         "signature)@1"},
        // Names and extensions are UTF-8 when they can be, else Mac OS Roman.
        {{"Caf\xC3\xA9", "caf\xC3\xA9", 0, 0, 1},
         "com.ostrel.internetconfig.Caf\xC3\xA9",
         "ext [\"caf\xC3\xA9\"] types [] supers public.data | out public.data@1 app (no signature)@1"},
        {{"R\x8Esum\x8E", "", 0, 0, 1},
         "com.ostrel.internetconfig.R\xC3\xA9sum\xC3\xA9",
         "ext [] types [] supers public.data | out public.data@1 app (no signature)@1"},
    };
    for (const auto& c : cases) {
        AbstractType::TypeMap layer;
        ReadInternetConfigMappings(Encode(c.entry), layer);
        // Stops the test here if nothing was read, because begin() of an empty map must not be
        // dereferenced below.
        ASSERT_EQ(layer.size(), 1u) << c.identifier;
        EXPECT_EQ(layer.begin()->first, c.identifier);
        EXPECT_EQ(layer.begin()->second.GetIdentifier(), c.identifier);
        EXPECT_EQ(Describe(layer.begin()->second), c.expected) << c.identifier;
    }
}

TEST_F(InternetConfigImport, ALaterEntryOfTheSameNameReplacesTheEarlierOne) {
    AbstractType::TypeMap layer;
    // The second "Plain Text" has no file type and other flags. The result shows nothing of the
    // first: its TEXT code is gone, not merged in.
    ReadInternetConfigMappings(Encode(kPlainText) + Encode({"Other", "oth", 0, 0, 0}) +
                                   Encode({"Plain Text", "text", 0, MakeFourCharCode("R*ch"), 1}),
                               layer);
    ASSERT_EQ(layer.size(), 2u);
    EXPECT_EQ(Describe(layer.at("com.ostrel.internetconfig.Plain Text")),
              "ext [\"text\"] types [] supers public.data | out public.data@1 app R*ch@1");
    EXPECT_EQ(layer.count("com.ostrel.internetconfig.Other"), 1u);
}

TEST_F(InternetConfigImport, ALongerFixedPartIsSkipped) {
    // A later version's fixed fields are longer: the strings begin at the fixed length.
    std::string entry = Encode(kPlainText);
    // The four bytes land right before the extension. A reader that started the strings at 22
    // would take 0xAA, or 170, as the extension's length and run past the entry.
    entry.insert(22, "\xAA\xBB\xCC\xDD"s);
    // The inserted bytes count in both lengths: the total goes from 71 to 75 and the fixed part
    // from 22 to 26.
    TestSupport::PutBig16(entry, 0, UInt32(entry.size()));
    TestSupport::PutBig16(entry, 2, 26);
    AbstractType::TypeMap layer;
    ReadInternetConfigMappings(entry, layer);
    ASSERT_EQ(layer.count("com.ostrel.internetconfig.Plain Text"), 1u);
    EXPECT_EQ(Describe(layer.at("com.ostrel.internetconfig.Plain Text")),
              "ext [\"txt\"] types [TEXT] supers public.text | out public.text@1 app ttxt@1");
}

TEST_F(InternetConfigImport, ADamagedEntryEndsTheWalkAndKeepsTheEntriesBefore) {
    const std::string good = Encode(kPlainText);
    const std::string next = Encode({"Next", "nxt", 0, 0, 0});
    // Damages a copy, so that each case has one wrong field and is otherwise the good "Next" entry
    // of 64 bytes. 0xFFFE is -2 when read as a signed 16-bit number.
    const auto withTotalLength = [&next](UInt32 length) {
        std::string bytes = next;
        TestSupport::PutBig16(bytes, 0, length);
        return bytes;
    };
    const auto withFixedLength = [&next](UInt32 length) {
        std::string bytes = next;
        TestSupport::PutBig16(bytes, 2, length);
        return bytes;
    };
    std::string longName = next;
    // "Next" takes the last five bytes, one for its length and four characters, so size() - 5 is
    // the length byte.
    longName[longName.size() - 5] = char(200); // the name's length byte: past the entry's end
    const struct {
        const char* what;
        std::string damaged;
    } cases[] = {
        {"a total length of 0", withTotalLength(0)},
        {"a negative total length", withTotalLength(0xFFFE)},
        {"a total length past the end", withTotalLength(UInt32(next.size() + 1))},
        {"a total length shorter than the fixed fields", withTotalLength(21)},
        {"a fixed length shorter than its fields", withFixedLength(21)},
        {"a fixed length past the entry", withFixedLength(UInt32(next.size() + 1))},
        {"a string past the entry", longName},
        {"a cut entry", next.substr(0, next.size() - 1)},
        {"one byte left", "\x01"s},
    };
    // The damage always follows a good entry. The error must be reported and the good entry must
    // already be in the map when it is thrown.
    for (const auto& c : cases) {
        AbstractType::TypeMap layer;
        EXPECT_EQ(StatusOf([&] { ReadInternetConfigMappings(good + c.damaged, layer); }),
                  kInternetConfigDataError)
            << c.what;
        EXPECT_EQ(layer.size(), 1u) << c.what;
        EXPECT_EQ(layer.count("com.ostrel.internetconfig.Plain Text"), 1u) << c.what;
    }
}

TEST_F(InternetConfigImport, WithoutAMappingPreferenceTheLayerIsEmptyAndOneLineIsLogged) {
    // Starts to capture before the loader is installed, so that no message can be missed.
    TestSupport::GlobalLogCapture log;
    InstallInternetConfigImport();
    // Asked twice on purpose: the second request must neither find mappings nor log a second line.
    EXPECT_TRUE(Registry::ImportInternetConfigMappings().empty());
    EXPECT_TRUE(Registry::ImportInternetConfigMappings().empty());
    // A look-up that reaches the layer finds nothing there either.
    EXPECT_EQ(AbstractType("com.ostrel.internetconfig.Plain Text").GetImpl().mOrigin, kLevelNone);
    const std::vector<Platform::LogMessage> messages = log.Messages();
    // Exactly one message must be there before messages[0] may be read.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("InternetConfig"), std::string::npos) << messages[0].text;
}

TEST_F(InternetConfigImport, TheLayerIsReadOnceEvenWhenReadingFailed) {
    // The loader keeps a reference to this counter, so it must not run after the test body;
    // TearDown removes it before it reloads the registry.
    int reads = 0;
    Registry::SetLayerLoader(Registry::kInternetConfigLayer, MakeInternetConfigLayerLoader([&reads] {
                                 ++reads;
                                 // A whole entry and then a total length of 0, which ends the walk
                                 // with an error. The s suffix matters: it keeps the two zero
                                 // bytes, which a plain literal would end at.
                                 return boost::optional<std::string>(Encode(kPlainText) + "\x00\x00"s);
                             }));
    EXPECT_EQ(Registry::ImportInternetConfigMappings().size(), 1u);
    EXPECT_EQ(Registry::ImportInternetConfigMappings().size(), 1u);
    // Both requests above were answered from one read; the failure did not make the layer load
    // again.
    EXPECT_EQ(reads, 1);
    // The registry hands out a copy of the mapping's definition.
    const AbstractType type("com.ostrel.internetconfig.Plain Text");
    EXPECT_EQ(type.GetImpl().mOrigin, kLevelInternetConfig);
    EXPECT_EQ(type.GetPreferredExtension(), "txt");
    EXPECT_EQ(type.GetPreferredFileType(), MakeFourCharCode("TEXT"));
    EXPECT_EQ(type.GetOutgoingType().GetIdentifier(), "public.text");
    // Compares addresses: settings made on the registry's type must not change the definition that
    // the layer keeps.
    EXPECT_NE(&type.GetImpl(), &Registry::ImportInternetConfigMappings().begin()->second.GetImpl());
}
