#include "Application/Shortcuts/LegacyShortcutLists.h"

#include <algorithm>
#include <iostream>

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_chset_operators.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_numerics.hpp>

#include "Application/Shortcuts/LegacyPreferences.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Platform/Forks.h"
#include "Platform/LogFramework.h"
#include "Platform/ManagerErrors.h"
#include "Platform/ResourceFile.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Keychain.h"
#include "Utilities/Localize.h"
#include "Utilities/XorHighChars.h"

namespace spirit = boost::spirit::classic;

namespace {

typedef spirit::scanner<const char*> Scanner;
typedef spirit::rule<Scanner> Rule;

const Utilities::TextEncodingList kLegacyEncodings(Utilities::encodingUTF8, Utilities::encodingMacRoman);
constexpr ResType kPreferencesResourceType = MakeFourCharCode("PREF");
// The authentication type of the items the shortcut lists store.
constexpr FourCharCode kDefaultAuthenticationType = MakeFourCharCode("dflt");

[[noreturn]] void ThrowDamaged() {
    RecordCurrentBacktrace();
    throw LegacyShortcutLists::DamagedShortcutsFileError();
}

std::string ReadDataFork(const Utilities::FileRef& file) {
    Utilities::OpenFork fork(file, fsRdPerm, false);
    std::string bytes(size_t(fork.GetSize()), '\0');
    if (!bytes.empty())
        fork.Read(&bytes[0], ByteCount(bytes.size()));
    return bytes;
}

ShortcutCollectionPreferencesPtr NewPreferences() {
    return ShortcutCollectionPreferencesPtr(new ShortcutCollectionPreferences(false));
}

ItemAccessSpecPtr AccessSpecFor(const RemoteItemSpecPtr& location) {
    return ItemAccessSpecPtr(new ItemAccessSpec(location, SessionOptions()));
}

// ---------------------------------------------------------------------------------------------
// The tab-separated list

// What the parser captures of one line.
struct QuarnListLine {
    std::string name;
    std::string url;
    SInt32 kind = 0;
    SInt32 size = 0;
    UInt32 method = 0;
    UInt32 protect = 0;
};

void AddQuarnShortcutListLine(ShortcutCollection& collection, const QuarnListLine& line) {
    // Codes from 5 up read as GSSAPI, also those beyond a byte.
    const UInt8 method = UInt8(std::min<UInt32>(line.method, 255));
    const SecurityOptionsPtr options = Deprecated::SecurityOptionsForLegacyAuth(method, line.protect != 0);
    RemoteItemSpecPtr location;
    try {
        location.reset(
            new RemoteItemSpec(XorHighChars(line.url), kLegacyEncodings, options.get_shared(), {}));
    } catch (const RemoteItemSpec::URLParseError&) {
        std::cerr << "Bad shortcut ignored (name: " << line.name << ")" << std::endl;
        return;
    }
    // -1 is unknown, and so is any other negative size: none was ever written.
    if (line.size >= 0)
        location->GetInfo()->SetSize(UInt64(line.size));
    if (line.kind == kCodedFile)
        location->GetInfo()->SetFile(true);
    else if (line.kind == kCodedFolder)
        location->GetInfo()->SetFolder(true);
    const std::string name =
        Utilities::ConvertTextEncoding(line.name, kLegacyEncodings, Utilities::encodingUTF8);
    collection.Append(ShortcutPtr(new Shortcut(name, AccessSpecFor(location), NewShortcutID())));
}

// ---------------------------------------------------------------------------------------------
// The bookmark text

struct AnarchieBookmark {
    std::string mode;
    std::string url;
    std::string mechanism;
    std::string level;
};

SecurityOptions::AuthenticationType AuthenticationForMechanism(const std::string& mechanism) {
    if (mechanism == "KRB4")
        return SecurityOptions::auth_KerberosV4;
    if (mechanism == "GSSAPI")
        return SecurityOptions::auth_GSSAPI;
    return SecurityOptions::auth_Plain;
}

SecurityOptions::ProtectionType ProtectionForLevel(const std::string& level) {
    if (level == "INTEGRITY")
        return SecurityOptions::prot_Safe;
    if (level == "ENCRYPTION")
        return SecurityOptions::prot_Confidential;
    if (level == "BOTH")
        return SecurityOptions::prot_Private;
    return SecurityOptions::prot_Clear;
}

void AddAnarchieBookmark(ShortcutCollection& collection, const AnarchieBookmark& bookmark) {
    const SecurityOptionsOptionalPtr options(new SecurityOptions(
        AuthenticationForMechanism(bookmark.mechanism), ProtectionForLevel(bookmark.level)));
    const RemoteItemSpecPtr location =
        RemoteItemSpec::TryCreateFromURL(bookmark.url, kLegacyEncodings, options, {});
    if (!location)
        return;
    const std::string& mode = bookmark.mode;
    if (mode == "GET" || mode == "TXT")
        location->GetInfo()->SetFile(true);
    else if (mode == "DIR" || mode == "SLS" || mode == "STO" || mode == "NAU" || mode == "fLI")
        location->GetInfo()->SetFolder(true);
    collection.Append(ShortcutPtr(new Shortcut(AccessSpecFor(location), NewShortcutID())));
}

// ---------------------------------------------------------------------------------------------
// Passwords

// Whether the keychain holds a password for the address itself (not only an older version's item
// that would be offered as a suggestion).
bool KeychainHolds(const ShortcutListFormat::StoredPassword& stored) {
    const boost::optional<Utilities::KeychainItemRef> found =
        Utilities::KeychainItemRef::FindInternetPassword(stored.server, stored.account, stored.path,
                                                         stored.port, stored.protocol,
                                                         kDefaultAuthenticationType);
    return found && !found->IsSuggestion();
}

// The address, in place, without its password; its information object stays the same.
void RemovePassword(RemoteItemSpec& location) {
    if (location.GetPassword())
        location = *location.WithoutPassword();
}

} // namespace

namespace LegacyShortcutLists {

Error DamagedShortcutsFileError() {
    return Error(Localize("the shortcuts file is damaged", "Shortcuts file unreadable error"),
                 Localize("For further assistance, please contact Quarn technical support.",
                          "Shortcuts file unreadable error explanation"),
                 boost::none);
}

ShortcutCollectionPtr ReadQuarnShortcutList(const std::string& bytes) {
    const ShortcutCollectionPtr collection(new ShortcutCollection(""));
    QuarnListLine line;
    // The optional pair is taken only when both of its fields are there.
    UInt32 method = 0;
    UInt32 protect = 0;

    const spirit::chset<char> fieldChar = ~spirit::chset<char>("\t\r\n");
    const spirit::chset<char> lineEnd("\r\n");
    const spirit::int_parser<SInt32> signedNumber;
    const spirit::uint_parser<UInt32> unsignedNumber;
    const spirit::chlit<char> tab('\t');

    const Rule name =
        (*fieldChar)[([&](const char* first, const char* last) { line.name.assign(first, last); })];
    const Rule url =
        (*fieldChar)[([&](const char* first, const char* last) { line.url.assign(first, last); })];
    const Rule security =
        (tab >> unsignedNumber[([&](UInt32 value) { method = value; })] >> tab >>
         unsignedNumber[([&](UInt32 value) { protect = value; })])[([&](const char*, const char*) {
            line.method = method;
            line.protect = protect;
        })];
    const Rule entry =
        (name >> tab >> url >> tab >> signedNumber[([&](SInt32 value) { line.kind = value; })] >> tab >>
         signedNumber[([&](SInt32 value) { line.size = value; })] >> tab >> unsignedNumber >> !security >>
         *fieldChar)[([&](const char*, const char*) {
            AddQuarnShortcutListLine(*collection, line);
            line = QuarnListLine();
        })];
    const Rule list = *(entry >> *lineEnd);

    if (!spirit::parse(bytes.data(), bytes.data() + bytes.size(), list).full)
        ThrowDamaged();
    return collection;
}

ShortcutCollectionPtr ReadAnarchieBookmarks(const std::string& bytes) {
    const ShortcutCollectionPtr collection(new ShortcutCollection(""));
    AnarchieBookmark bookmark;
    // The AUTH words are taken only when the whole AUTH line is there.
    std::string mechanism;
    std::string level;

    const spirit::chset<char> letter("a-zA-Z");
    const spirit::chset<char> lineEnd("\r\n");
    const spirit::chset<char> urlChar = ~lineEnd;

    const Rule mode =
        (letter >> letter >>
         letter)[([&](const char* first, const char* last) { bookmark.mode.assign(first, last); })];
    const Rule url =
        (*urlChar)[([&](const char* first, const char* last) { bookmark.url.assign(first, last); })];
    const Rule auth =
        (*lineEnd >> spirit::str_p("AUTH ") >>
         (spirit::str_p("KRB4") |
          spirit::str_p(
              "GSSAPI"))[([&](const char* first, const char* last) { mechanism.assign(first, last); })] >>
         spirit::ch_p(' ') >>
         (spirit::str_p("CLEAR") | spirit::str_p("INTEGRITY") | spirit::str_p("ENCRYPTION") |
          spirit::str_p("BOTH"))[([&](const char* first, const char* last) { level.assign(first, last); })])[(
            [&](const char*, const char*) {
                bookmark.mechanism = mechanism;
                bookmark.level = level;
            })];
    const Rule record = (mode >> spirit::ch_p(' ') >> url >> !auth)[([&](const char*, const char*) {
        AddAnarchieBookmark(*collection, bookmark);
        bookmark = AnarchieBookmark();
    })];
    const Rule text = record >> *(+lineEnd >> record) >> *lineEnd;

    if (!spirit::parse(bytes.data(), bytes.data() + bytes.size(), text).full)
        ThrowDamaged();
    return collection;
}

ShortcutCollectionSavedDataPtr FromQuarnShortcutListFile(const Utilities::FileRef& file) {
    const ShortcutCollectionPtr collection = ReadQuarnShortcutList(ReadDataFork(file));
    MoveImportedPasswordsToKeychain(collection);
    return ShortcutCollectionSavedDataPtr(new ShortcutCollectionSavedData(
        ShortcutCollectionSavedData::format_QuarnShortcutListFile, file, collection, NewPreferences()));
}

ShortcutCollectionSavedDataPtr FromAnarchieBookmarkFile(const Utilities::FileRef& file) {
    const ShortcutCollectionPtr collection = ReadAnarchieBookmarks(ReadDataFork(file));
    if (collection->Count() == 1)
        collection->Shortcuts().front()->SetName(file.GetDisplayName());
    MoveImportedPasswordsToKeychain(collection);
    return ShortcutCollectionSavedDataPtr(new ShortcutCollectionSavedData(
        ShortcutCollectionSavedData::format_AnarchieBookmarkFile, file, collection, NewPreferences()));
}

ShortcutCollectionSavedDataOptionalPtr FromRecentConnectionsPreferencesFile(const Utilities::FileRef& file) {
    const ResFileRefNum previous = CurResFile();
    const ResFileRefNum resourceFile = FSOpenResFile(file.Get(), fsRdPerm);
    if (resourceFile == kResFileNotOpened) {
        const OSErr status = Platform::ResError();
        UseResFile(previous);
        ThrowOSError(OSError(status ? status : resFNotFound));
    }
    // The file is the current resource file only while it is read.
    struct Restore {
        ResFileRefNum file, previous;
        ~Restore() {
            CloseResFile(file);
            UseResFile(previous);
        }
    } restore{resourceFile, previous};

    Handle resource = Get1Resource(kPreferencesResourceType, 1005);
    if (!resource)
        resource = Get1Resource(kPreferencesResourceType, 75);
    if (!resource)
        return ShortcutCollectionSavedDataOptionalPtr();
    CodedURLList list;
    list.LoadURL2(resource); // another tag leaves the list empty
    std::vector<ShortcutPtr> shortcuts;
    for (SInt32 index = 1; index <= list.Count(); ++index) {
        curl record;
        if (!list.GetItem(index, record))
            continue;
        try {
            shortcuts.push_back(ShortcutForCurl(record));
        } catch (const RemoteItemSpec::URLParseError&) {
            // Parsed with the record's own security options; dropped as the list drops the others.
        }
    }
    const ShortcutCollectionPtr collection(new ShortcutCollection(shortcuts, ""));
    MoveImportedPasswordsToKeychain(collection);
    return ShortcutCollectionSavedDataOptionalPtr(
        new ShortcutCollectionSavedData(ShortcutCollectionSavedData::format_RecentConnectionsPreferencesFile,
                                        file, collection, NewPreferences()));
}

void MoveImportedPasswordsToKeychain(const ShortcutCollectionPtr& collection) {
    // The saving lists' keychain step: an imported password is never typed, so it is added only
    // where the keychain holds none, and a different stored one is kept and logged.
    ShortcutCollectionSavedData::PasswordsResult result;
    try {
        result = ShortcutCollectionSavedData::SavePasswordsToKeychain(collection);
    } catch (const OSError& error) {
        QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
                  std::string("Imported shortcuts: their passwords were not stored: ") + error.what());
        return;
    }
    if (result.stored + result.unchanged + result.kept == 0)
        return;
    for (const ShortcutPtr& shortcut : collection->Shortcuts()) {
        const boost::optional<ShortcutListFormat::StoredPassword> stored =
            ShortcutListFormat::PasswordToStore(*shortcut);
        if (stored && !stored->password.empty() && KeychainHolds(*stored))
            RemovePassword(*shortcut->AccessSpec()->GetLocation());
    }
}

std::vector<Utilities::FileRef> LegacyPreferencesFolders() {
    std::vector<Utilities::FileRef> folders;
    if (boost::optional<Utilities::FileRef> user = UserLegacyPreferencesFolder(false))
        folders.push_back(*user);
    if (boost::optional<Utilities::FileRef> computer = ComputerLegacyPreferencesFolder())
        folders.push_back(*computer);
    return folders;
}

std::vector<Utilities::FileRef> FindLegacyPreferencesFiles(const std::string& name) {
    std::vector<Utilities::FileRef> files;
    for (const Utilities::FileRef& folder : LegacyPreferencesFolders()) {
        if (boost::optional<Utilities::FileRef> file = folder.FindChild(name))
            files.push_back(*file);
    }
    return files;
}

} // namespace LegacyShortcutLists
