/*
 * Answers what a type identifier stands for, which identifier fits an extension, MIME type or
 * four-character code, and whether one type conforms to another. Two sources feed each answer: a
 * property-list table from the bundle's resources and the shared-mime-info files of the XDG data
 * folders. CurrentSources caches both under a mutex and hands out a snapshot that a look-up passes
 * to its helpers. Identifiers are resolved in a fixed order: a table entry, then an identifier
 * derived from a MIME type, then a dynamic one that carries its tag in its own text. Registering
 * the MIME package writes to the user's folder and then drops the cached database, so that the
 * next look-up reads it again.
 */
#include "Platform/TypeIdentifiers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <plist/plist.h>

#include "Platform/ApplicationBundle.h"
#include "Platform/GLibPointers.h"
#include "Platform/LaunchServices.h"
#include "Platform/SystemFolders.h"
#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"

namespace Platform {
namespace {

const char kDynamicPrefix[] = "dyn.";
// Neither MIME prefix begins with the other, since "mime" is followed by a dot in one and a hyphen
// in the other, so an identifier can match at most one of them.
const char kMimePrefix[] = "org.freedesktop.mime.";
const char kEncodedMimePrefix[] = "org.freedesktop.mime-encoded.";
const char kTableName[] = "TypeIdentifiers.plist";
const char kPackageName[] = "quarn.xml";

// A text shorter than the prefix compares unequal, so callers need no length check first.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged. The map keys of the MIME database are made with this, and look-ups have to
// lower their keys the same way.
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// Two lower-case digits for each byte, so "txt" becomes "747874". The loop variable is unsigned
// because a negative char would index outside the digits.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The inverse of Hex, and strict about it: an odd length, an upper-case digit or any other
// character gives none. Refusing upper case leaves one spelling for each byte string. An empty
// text is valid and gives an empty string.
boost::optional<std::string> Unhex(const std::string& text) {
    if (text.size() % 2)
        return boost::none;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return boost::none;
        bytes += char(high << 4 | low);
    }
    return bytes;
}

// These codes are written into dynamic identifiers and read back by DynamicTagOfIdentifier, so
// both places have to change together.
const char* DynamicClassCode(TypeTagClass tagClass) {
    switch (tagClass) {
    case TypeTagClass::filenameExtension:
        return "ext";
    case TypeTagClass::mimeType:
        return "mime";
    case TypeTagClass::osType:
        return "ostype";
    }
    return "ext";
}

// Keeps the first occurrence and the order of insertion, which matters because callers treat the
// front of such lists as the preferred item. The comparison is exact, including case.
void AppendUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// --- The shipped table

struct TableEntry {
    std::string identifier;
    // Direct supertypes only; ConformsTo follows the chain further.
    std::vector<std::string> conformsTo;
    // The order of the tags counts: PreferredTagOfType returns the first of its class.
    std::vector<std::string> extensions;
    std::vector<std::string> mimeTypes;
    std::vector<std::string> osTypes;
    std::string description;
    // When true, DeclaringBundlePathOfType answers with the main bundle instead of a MIME folder.
    bool declaredByApplication = false;
    // When false, the patterns of the MIME database neither add extensions to this entry nor lead
    // from an extension to it; only the extensions listed in the table count.
    bool extensionsFromMimeTypes = true;
};

using Table = std::vector<TableEntry>;

// The exception leaves ReadTable before CurrentSources assigns anything, so a table cached earlier
// stays in place and the next look-up tries the file again.
[[noreturn]] void Malformed(const std::string& path, const std::string& what) {
    throw std::runtime_error("Malformed type table " + path + ": " + what);
}

// A null node fails like a node of the wrong type, which makes a key required when its look-up
// result is passed straight in. The library allocates the string it returns, hence the free.
std::string StringValue(plist_t node, const std::string& path, const std::string& what) {
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        Malformed(path, what + " is not a string");
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string text(value ? value : "");
    std::free(value);
    return text;
}

// A string or an array of strings, as the platform's declarations allow; none gives an empty list.
std::vector<std::string> StringList(plist_t node, const std::string& path, const std::string& what) {
    std::vector<std::string> list;
    if (!node)
        return list;
    if (plist_get_node_type(node) == PLIST_STRING) {
        list.push_back(StringValue(node, path, what));
        return list;
    }
    if (plist_get_node_type(node) != PLIST_ARRAY)
        Malformed(path, what + " is neither a string nor an array");
    // Each element goes through StringValue, so a single element that is not a string rejects the
    // whole table.
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
        list.push_back(StringValue(plist_array_get_item(node, i), path, what));
    return list;
}

// A file that cannot be opened gives an empty table, and look-ups then rest on the MIME database
// alone. A file that opens but has the wrong structure throws.
Table ReadTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Table();
    std::ostringstream contents;
    contents << in.rdbuf();
    const std::string xml = contents.str();
    plist_t root = nullptr;
    plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
    // Owns the whole tree, also when Malformed throws. The nodes fetched below belong to the root
    // and must not be freed by themselves.
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        Malformed(path, "not a property-list dictionary");
    plist_t declarations = plist_dict_get_item(root, "TypeDeclarations");
    if (!declarations || plist_get_node_type(declarations) != PLIST_ARRAY)
        Malformed(path, "TypeDeclarations is not an array");
    Table table;
    for (uint32_t i = 0; i < plist_array_get_size(declarations); ++i) {
        plist_t item = plist_array_get_item(declarations, i);
        if (plist_get_node_type(item) != PLIST_DICT)
            Malformed(path, "a declaration is not a dictionary");
        TableEntry entry;
        entry.identifier =
            StringValue(plist_dict_get_item(item, "UTTypeIdentifier"), path, "UTTypeIdentifier");
        // Put in front of later messages so that an error names the declaration it is in.
        const std::string where = entry.identifier + ": ";
        entry.conformsTo =
            StringList(plist_dict_get_item(item, "UTTypeConformsTo"), path, where + "UTTypeConformsTo");
        // The keys from here on are optional: an absent one leaves the default of the entry, while
        // a present one of the wrong type is an error.
        if (plist_t description = plist_dict_get_item(item, "UTTypeDescription"))
            entry.description = StringValue(description, path, where + "UTTypeDescription");
        if (plist_t tags = plist_dict_get_item(item, "UTTypeTags")) {
            if (plist_get_node_type(tags) != PLIST_DICT)
                Malformed(path, where + "UTTypeTags is not a dictionary");
            entry.extensions = StringList(plist_dict_get_item(tags, "public.filename-extension"), path,
                                          where + "public.filename-extension");
            entry.mimeTypes =
                StringList(plist_dict_get_item(tags, "public.mime-type"), path, where + "public.mime-type");
            entry.osTypes =
                StringList(plist_dict_get_item(tags, "com.apple.ostype"), path, where + "com.apple.ostype");
        }
        // Any string other than "application" leaves the entry as not declared by the application.
        if (plist_t declarer = plist_dict_get_item(item, "DeclaredBy"))
            entry.declaredByApplication = StringValue(declarer, path, where + "DeclaredBy") == "application";
        if (plist_t fromMime = plist_dict_get_item(item, "ExtensionsFromMIMETypes")) {
            if (plist_get_node_type(fromMime) != PLIST_BOOLEAN)
                Malformed(path, where + "ExtensionsFromMIMETypes is not a boolean");
            uint8_t value = 1;
            plist_get_bool_val(fromMime, &value);
            entry.extensionsFromMimeTypes = value != 0;
        }
        table.push_back(std::move(entry));
    }
    return table;
}

// The main bundle's resources; else (a test's own bundle, say) those of the bundle that the running
// program lies in, the folder above the program's folder.
std::string ResourcePath(const std::string& name) {
    const std::string main = Bundle::Main()->ResourcesPath() + "/" + name;
    if (access(main.c_str(), F_OK) == 0)
        return main;
    // Removes two path components: "/opt/x/bin/prog" becomes "/opt/x/bin", then "/opt/x", and the
    // file is looked for in "/opt/x/resources".
    std::string program = Bundle::ProcessExecutablePath();
    for (int level = 0; level < 2; ++level) {
        const std::string::size_type slash = program.rfind('/');
        program = slash == std::string::npos ? std::string() : program.substr(0, slash);
    }
    const std::string own = program + "/resources/" + name;
    // When neither file exists the main bundle's path comes back, so callers must still be ready
    // for a path that cannot be opened.
    return access(own.c_str(), F_OK) == 0 ? own : main;
}

// --- The shared-mime-info database

struct Glob {
    int weight;
    size_t folder; // priority: 0 is the user's
    // Counted on through all folders and without blank and comment lines, so it serves for
    // ordering and is not a position in a file.
    size_t line;
    std::string mimeType; // canonical spelling
    std::string extension;
    // Set by the "cs" flag; the extension must then match exactly, although the index is keyed in
    // lower case.
    bool caseSensitive;
};

// Filled once by ReadMimeDatabase and shared as const from then on. The two indexes hold positions
// in globs, so globs must not be reordered or shortened after they are built.
struct MimeDatabase {
    std::vector<std::string> folders;
    std::map<std::string, std::string> types;                // lower-cased name: canonical spelling
    std::map<std::string, size_t> declaringFolder;           // lower-cased name: folder index
    std::map<std::string, std::string> aliases;              // lower-cased alias: canonical spelling
    std::map<std::string, std::vector<std::string>> parents; // lower-cased name: canonical parents
    std::vector<Glob> globs; // "*.ext" patterns, heaviest first, then by folder and line
    // Positions in globs by lower-cased extension, and by lower-cased type.
    std::map<std::string, std::vector<size_t>> globsByExtension;
    std::map<std::string, std::vector<size_t>> globsByType;

    // The canonical spelling of a known type or alias; none for a type the database does not know.
    boost::optional<std::string> Canonical(const std::string& mimeType) const {
        // An alias is followed for one step, and its target must itself be listed in types,
        // otherwise the result is none.
        std::string key = AsciiLower(mimeType);
        auto alias = aliases.find(key);
        if (alias != aliases.end())
            key = AsciiLower(alias->second);
        auto type = types.find(key);
        return type == types.end() ? boost::none : boost::optional<std::string>(type->second);
    }
    // An unknown type keeps its spelling, so types that only the table lists can still be compared
    // with each other. Callers lower the case themselves before comparing.
    std::string CanonicalOrSelf(const std::string& mimeType) const {
        return Canonical(mimeType).value_or(mimeType);
    }
};

// A missing file gives no lines, which suits MIME folders that lack some of the files.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// The folders in order of precedence. The user's folder comes first, even if it does not exist,
// and RegisterMimePackage relies on that position.
std::vector<std::string> MimeFolders() {
    std::vector<std::string> folders;
    const char* home = getenv("XDG_DATA_HOME");
    folders.push_back((home && home[0] == '/' ? std::string(home) : HomeFolderPath() + "/.local/share") +
                      "/mime");
    const char* dirs = getenv("XDG_DATA_DIRS");
    std::vector<std::string> system;
    std::istringstream list(dirs ? dirs : "");
    std::string dir;
    while (std::getline(list, dir, ':'))
        if (!dir.empty() && dir[0] == '/')
            system.push_back(dir);
    // The defaults apply when the variable is unset and also when none of its entries is an
    // absolute path.
    if (system.empty())
        system = {"/usr/local/share", "/usr/share"};
    for (std::string& folder : system) {
        // Without this, "/usr/share/" and "/usr/share" would count as two folders and be read
        // twice. The size test keeps the root folder from becoming empty.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        AppendUnique(folders, folder + "/mime");
    }
    return folders;
}

// Reads types, then aliases, then subclasses and patterns. The order matters because the last two
// turn names into their canonical spelling, which needs the first two to be complete for all
// folders.
std::shared_ptr<const MimeDatabase> ReadMimeDatabase(const std::vector<std::string>& folders) {
    auto database = std::make_shared<MimeDatabase>();
    database->folders = folders;
    for (size_t f = 0; f < folders.size(); ++f)
        for (const std::string& type : Lines(folders[f] + "/types")) {
            const std::string key = AsciiLower(type);
            // emplace leaves an existing key alone, so the first folder that lists a type decides
            // both its spelling and its declaring folder.
            database->types.emplace(key, type);
            database->declaringFolder.emplace(key, f);
        }
    for (const std::string& folder : folders)
        for (const std::string& line : Lines(folder + "/aliases")) {
            const std::string::size_type space = line.find(' ');
            // Each line is an alias, a space and the real type. As with the types, the folder read
            // first wins.
            if (space != std::string::npos)
                database->aliases.emplace(AsciiLower(line.substr(0, space)), line.substr(space + 1));
        }
    for (const std::string& folder : folders)
        for (const std::string& line : Lines(folder + "/subclasses")) {
            const std::string::size_type space = line.find(' ');
            if (space == std::string::npos)
                continue;
            // Parents from all folders add up here instead of the first folder winning. Once
            // aliases are resolved, a line may name the same type on both sides, and such a pair
            // is left out.
            const std::string child = AsciiLower(database->CanonicalOrSelf(line.substr(0, space)));
            const std::string parent = database->CanonicalOrSelf(line.substr(space + 1));
            if (AsciiLower(parent) != child)
                AppendUnique(database->parents[child], parent);
        }
    // A folder's "__NOGLOBS__" line drops the patterns of that type from the folders after it.
    std::set<std::string> withoutGlobs, seen;
    // Not reset between folders, so every pattern gets a line number of its own.
    size_t lineNumber = 0;
    for (size_t f = 0; f < folders.size(); ++f) {
        std::set<std::string> dropped;
        for (const std::string& line : Lines(folders[f] + "/globs2")) {
            ++lineNumber;
            const std::string::size_type first = line.find(':');
            const std::string::size_type second =
                first == std::string::npos ? std::string::npos : line.find(':', first + 1);
            if (second == std::string::npos)
                continue;
            // For "50:text/plain:*.txt" the colons are at 2 and 13, which gives the type
            // "text/plain", the pattern "*.txt" and no flags. A third colon, when there is one,
            // ends the pattern and starts the flags.
            const std::string type = database->CanonicalOrSelf(line.substr(first + 1, second - first - 1));
            const std::string::size_type third = line.find(':', second + 1);
            const std::string pattern =
                line.substr(second + 1, third == std::string::npos ? third : third - second - 1);
            const std::string flags = third == std::string::npos ? std::string() : line.substr(third + 1);
            if (pattern == "__NOGLOBS__") {
                // Kept apart until the folder is finished, because the line affects only later
                // folders; this folder's own patterns for the type still count.
                dropped.insert(AsciiLower(type));
                continue;
            }
            // Only "*." followed by literal text can be indexed by extension. "*.tar.gz" is kept
            // with the extension "tar.gz", while "*.", "README*" and "*.[ch]" are skipped.
            if (withoutGlobs.count(AsciiLower(type)) || pattern.size() < 3 ||
                pattern.compare(0, 2, "*.") != 0 || pattern.find_first_of("*?[", 2) != std::string::npos)
                continue;
            // A case-sensitive pattern is listed again without the flag, for older readers.
            if (!seen.insert(AsciiLower(type) + ":" + pattern).second)
                continue;
            // The set above spans all folders, so the first listing of a type and pattern fixes
            // its weight, folder and case flag, and later ones are ignored.
            bool caseSensitive = false;
            std::istringstream flagList(flags);
            std::string flag;
            while (std::getline(flagList, flag, ','))
                caseSensitive = caseSensitive || flag == "cs";
            // atoi stops at the first colon, so the line "50:text/plain:*.txt" yields the weight
            // 50.
            database->globs.push_back(
                Glob{std::atoi(line.c_str()), f, lineNumber, type, pattern.substr(2), caseSensitive});
        }
        withoutGlobs.insert(dropped.begin(), dropped.end());
    }
    std::stable_sort(database->globs.begin(), database->globs.end(), [](const Glob& a, const Glob& b) {
        // A pattern of weight 80 goes before one of weight 50 wherever it comes from; with equal
        // weights folder 0, the user's, goes before folder 1.
        if (a.weight != b.weight)
            return a.weight > b.weight;
        return a.folder != b.folder ? a.folder < b.folder : a.line < b.line;
    });
    // Must follow the sort, since positions are stored. Going upwards also leaves each index list
    // in order of preference, which the look-ups use as it is.
    for (size_t g = 0; g < database->globs.size(); ++g) {
        database->globsByExtension[AsciiLower(database->globs[g].extension)].push_back(g);
        database->globsByType[AsciiLower(database->globs[g].mimeType)].push_back(g);
    }
    return database;
}

// --- What a look-up works on: the table and the database as they are now

struct Sources {
    // Shared ownership keeps both alive for the length of a look-up, even when the cached ones are
    // replaced meanwhile. Pointers into the table are valid as long as this object or a copy of it
    // lives.
    std::shared_ptr<const Table> table;
    std::shared_ptr<const MimeDatabase> database;
};

// Guards the three variables below. What the pointers lead to is const and is read without the
// lock.
std::mutex gSourcesMutex;
std::string gTablePath;
std::shared_ptr<const Table> gTable;
std::shared_ptr<const MimeDatabase> gDatabase;

// The table is read again when its path changes, and the database when the list of folders changes
// or the cached one was dropped. Changes inside the files alone do not cause a new reading.
Sources CurrentSources() {
    const std::string tablePath = ResourcePath(kTableName);
    const std::vector<std::string> folders = MimeFolders();
    std::lock_guard<std::mutex> lock(gSourcesMutex);
    if (!gTable || gTablePath != tablePath) {
        gTable = std::make_shared<const Table>(ReadTable(tablePath));
        gTablePath = tablePath;
    }
    if (!gDatabase || gDatabase->folders != folders)
        gDatabase = ReadMimeDatabase(folders);
    return Sources{gTable, gDatabase};
}

// Needed after the files changed while the folder list stayed the same. Look-ups in progress keep
// the database they already hold.
void ForgetMimeDatabase() {
    std::lock_guard<std::mutex> lock(gSourcesMutex);
    gDatabase.reset();
}

// Exact and case-sensitive; with duplicate identifiers the first entry wins. The result points
// into the table and must not outlive the sources.
const TableEntry* EntryFor(const Sources& sources, const std::string& identifier) {
    for (const TableEntry& entry : *sources.table)
        if (entry.identifier == identifier)
            return &entry;
    return nullptr;
}

// The identifier that a MIME type has: the first table entry that lists it, else our own for a type
// the database knows; none for a type that neither knows.
boost::optional<std::string> IdentifierOfMimeType(const Sources& sources, const std::string& mimeType) {
    // Both sides are made canonical, so a table entry that lists an alias is also found by the
    // real name, and the other way round.
    const std::string key = AsciiLower(sources.database->CanonicalOrSelf(mimeType));
    for (const TableEntry& entry : *sources.table)
        for (const std::string& listed : entry.mimeTypes)
            if (AsciiLower(sources.database->CanonicalOrSelf(listed)) == key)
                return entry.identifier;
    if (auto canonical = sources.database->Canonical(mimeType))
        return MimeTypeIdentifier(*canonical);
    return boost::none;
}

// The known MIME type that an identifier of our own stands for, when no table entry claims it.
boost::optional<std::string> DerivedMimeType(const Sources& sources, const std::string& identifier) {
    boost::optional<std::string> mimeType = MimeTypeOfIdentifier(identifier);
    if (!mimeType)
        return boost::none;
    boost::optional<std::string> canonical = sources.database->Canonical(*mimeType);
    // An alias or another spelling is refused, and so is an identifier that the type does not map
    // back to: one whose type a table entry claims, or an encoded form where the plain form would
    // do. This leaves each known MIME type with a single identifier.
    if (!canonical || *canonical != *mimeType || IdentifierOfMimeType(sources, *canonical) != identifier)
        return boost::none;
    return canonical;
}

// Heaviest pattern first, because the index keeps the order of globs. Extensions that differ only
// in case stay separate here.
std::vector<std::string> ExtensionsOfMimeType(const Sources& sources, const std::string& mimeType) {
    std::vector<std::string> extensions;
    const std::string key = AsciiLower(sources.database->CanonicalOrSelf(mimeType));
    auto found = sources.database->globsByType.find(key);
    if (found != sources.database->globsByType.end())
        for (size_t g : found->second)
            AppendUnique(extensions, sources.database->globs[g].extension);
    return extensions;
}

// Expects a name that is already canonical, since the parents are looked up without resolving
// aliases.
std::vector<std::string> ConformsToOfMimeType(const Sources& sources, const std::string& mimeType) {
    const std::string key = AsciiLower(mimeType);
    std::vector<std::string> parents;
    auto found = sources.database->parents.find(key);
    if (found != sources.database->parents.end())
        parents = found->second;
    const std::string media = key.substr(0, key.find('/'));
    // Supertypes for a type without listed parents: a text type such as text/x-a gets text/plain,
    // and text/plain itself falls to the second branch and gets application/octet-stream. That
    // type and the inode types are roots and get none.
    if (parents.empty()) {
        if (media == "text" && key != "text/plain")
            parents.push_back("text/plain");
        else if (media != "inode" && key != "application/octet-stream")
            parents.push_back("application/octet-stream");
    }
    std::vector<std::string> conformsTo;
    // A parent that neither the table nor the database knows has no identifier and is left out.
    for (const std::string& parent : parents)
        if (auto identifier = IdentifierOfMimeType(sources, parent))
            AppendUnique(conformsTo, *identifier);
    static const std::map<std::string, std::string> families = {
        {"image", "public.image"}, {"audio", "public.audio"}, {"video", "public.video"}};
    // The family is added after the parents, whether those were listed or implied, so image/png
    // conforms to public.image as well.
    auto family = families.find(media);
    if (family != families.end())
        AppendUnique(conformsTo, family->second);
    return conformsTo;
}

// None means an unknown identifier, while an empty list means a known type without supertypes. The
// order of the three attempts must agree with DeclarationOfType.
boost::optional<std::vector<std::string>> ConformsToOf(const Sources& sources,
                                                       const std::string& identifier) {
    if (const TableEntry* entry = EntryFor(sources, identifier))
        return entry->conformsTo;
    if (auto mimeType = DerivedMimeType(sources, identifier))
        return ConformsToOfMimeType(sources, *mimeType);
    if (auto dynamic = DynamicTagOfIdentifier(identifier))
        return dynamic->conformingTo.empty() ? std::vector<std::string>()
                                             : std::vector<std::string>{dynamic->conformingTo};
    return boost::none;
}

// Walks the supertypes depth first with a stack of its own. The set of visited identifiers ends
// the walk when declarations form a cycle.
bool ConformsTo(const Sources& sources, const std::string& identifier, const std::string& conformsTo) {
    std::vector<std::string> pending{identifier};
    std::set<std::string> seen;
    while (!pending.empty()) {
        const std::string next = pending.back();
        pending.pop_back();
        // Compared before anything is looked up, so every identifier conforms to itself, even an
        // unknown one.
        if (next == conformsTo)
            return true;
        if (!seen.insert(next).second)
            continue;
        // Pushed in reverse so that the supertype listed first is taken from the stack first.
        if (auto supers = ConformsToOf(sources, next))
            pending.insert(pending.end(), supers->rbegin(), supers->rend());
    }
    return false;
}

// The first MIME type with a description in the database decides; the fallback, for a table entry
// its own description, is used only when none has one.
std::string DescriptionOf(const Sources& sources, const std::vector<std::string>& mimeTypes,
                          const std::string& fallback) {
    for (const std::string& mimeType : mimeTypes)
        if (auto canonical = sources.database->Canonical(mimeType)) {
            const std::string description = DescriptionOfMimeType(*canonical);
            if (!description.empty())
                return description;
        }
    return fallback;
}

std::string SystemMimeFolder(const Sources& sources) {
    const std::vector<std::string>& folders = sources.database->folders;
    // Goes from the last folder towards the front and stops before the first, the user's. With
    // {user, /usr/local/share/mime, /usr/share/mime} the last is tried first, and it is also the
    // answer when no system folder exists.
    for (auto folder = folders.rbegin(); folder + 1 != folders.rend(); ++folder)
        if (access(folder->c_str(), F_OK) == 0)
            return *folder;
    return folders.back();
}

// A file that cannot be opened counts as different, so a missing package is treated as not
// installed.
bool SameContents(const std::string& path, const std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str() == contents;
}

bool ReadWhole(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    contents = text.str();
    return !in.bad();
}

// Returns false so that a caller can report and leave in one statement. A null problem means the
// caller does not want the text.
bool Fail(std::string* problem, const std::string& text) {
    if (problem)
        *problem = text;
    return false;
}

// Makes GIO read the MIME folders of the current environment again.
void ReloadGioMimeDatabase(const std::vector<std::string>& folders) {
    std::vector<const gchar*> list;
    for (const std::string& folder : folders)
        list.push_back(folder.c_str());
    // GIO expects the array to end with a null pointer. The entries point into the caller's
    // strings, which outlive the call.
    list.push_back(nullptr);
    const MimeTablesScope scope;
    g_content_type_set_mime_dirs(list.data());
}

bool RunUpdateMimeDatabase(const std::string& folder, std::string* problem) {
    std::vector<gchar*> argv{const_cast<gchar*>("update-mime-database"), const_cast<gchar*>(folder.c_str()),
                             nullptr};
    gchar* standardError = nullptr;
    gint waitStatus = 0;
    GError* error = nullptr;
    // Waits for the tool to finish. It is looked up in PATH, its standard output is discarded and
    // its standard error is kept for the message.
    const gboolean started = g_spawn_sync(nullptr, argv.data(), nullptr,
                                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                          nullptr, nullptr, nullptr, &standardError, &waitStatus, &error);
    // Both results are taken over before the first return, so every path frees them.
    GCharPtr errorText(standardError);
    GErrorPtr startError(error);
    if (!started)
        return Fail(problem, std::string("Cannot run update-mime-database: ") + startError->message);
    GError* exitError = nullptr;
    // Starting the tool is not enough: an exit status other than zero, or an end by a signal, is
    // reported here together with what the tool wrote.
    if (!g_spawn_check_wait_status(waitStatus, &exitError)) {
        GErrorPtr owner(exitError);
        std::string text = std::string("update-mime-database ") + folder + " failed: " + owner->message;
        if (errorText && *errorText.get())
            text += std::string("\n") + errorText.get();
        return Fail(problem, text);
    }
    return true;
}

} // namespace

// The same names are the keys under UTTypeTags that ReadTable looks for.
const char* TypeTagClassName(TypeTagClass tagClass) {
    switch (tagClass) {
    case TypeTagClass::filenameExtension:
        return "public.filename-extension";
    case TypeTagClass::mimeType:
        return "public.mime-type";
    case TypeTagClass::osType:
        return "com.apple.ostype";
    }
    return "";
}

boost::optional<TypeDeclaration> DeclarationOfType(const std::string& identifier) {
    const Sources sources = CurrentSources();
    TypeDeclaration declaration;
    declaration.identifier = identifier;
    if (const TableEntry* entry = EntryFor(sources, identifier)) {
        declaration.conformsTo = entry->conformsTo;
        declaration.filenameExtensions = entry->extensions;
        // Extensions from the database go after the table's own, so they cannot displace the
        // preferred one. If the entry lists "txt" and the database has "TXT" and "asc", the result
        // is "txt", "asc".
        if (entry->extensionsFromMimeTypes)
            for (const std::string& mimeType : entry->mimeTypes)
                for (const std::string& extension : ExtensionsOfMimeType(sources, mimeType))
                    if (std::none_of(
                            declaration.filenameExtensions.begin(), declaration.filenameExtensions.end(),
                            [&](const std::string& e) { return EqualIgnoringAsciiCase(e, extension); }))
                        declaration.filenameExtensions.push_back(extension);
        declaration.mimeTypes = entry->mimeTypes;
        declaration.osTypes = entry->osTypes;
        declaration.description = DescriptionOf(sources, entry->mimeTypes, entry->description);
        return declaration;
    }
    if (auto mimeType = DerivedMimeType(sources, identifier)) {
        declaration.conformsTo = ConformsToOfMimeType(sources, *mimeType);
        declaration.filenameExtensions = ExtensionsOfMimeType(sources, *mimeType);
        declaration.mimeTypes = {*mimeType};
        declaration.description = DescriptionOf(sources, declaration.mimeTypes, std::string());
        return declaration;
    }
    // A dynamic identifier describes itself: its only tag and its supertype come out of its text,
    // and the description stays empty.
    if (auto dynamic = DynamicTagOfIdentifier(identifier)) {
        if (!dynamic->conformingTo.empty())
            declaration.conformsTo = {dynamic->conformingTo};
        switch (dynamic->tagClass) {
        case TypeTagClass::filenameExtension:
            declaration.filenameExtensions = {dynamic->tag};
            break;
        case TypeTagClass::mimeType:
            declaration.mimeTypes = {dynamic->tag};
            break;
        case TypeTagClass::osType:
            declaration.osTypes = {dynamic->tag};
            break;
        }
        return declaration;
    }
    return boost::none;
}

// None covers both an unknown identifier and a known type without a tag of this class. The tag is
// copied out, since the declaration is local.
boost::optional<std::string> PreferredTagOfType(const std::string& identifier, TypeTagClass tagClass) {
    boost::optional<TypeDeclaration> declaration = DeclarationOfType(identifier);
    if (!declaration)
        return boost::none;
    const std::vector<std::string>& tags = tagClass == TypeTagClass::filenameExtension
                                               ? declaration->filenameExtensions
                                           : tagClass == TypeTagClass::mimeType ? declaration->mimeTypes
                                                                                : declaration->osTypes;
    return tags.empty() ? boost::none : boost::optional<std::string>(tags.front());
}

// Collects candidates in order of preference, table entries first and then what the database
// offers, and returns the first that conforms. There is always an answer, because a dynamic
// identifier is made when no candidate fits.
std::string PreferredIdentifierForTag(TypeTagClass tagClass, const std::string& tag,
                                      const std::string& conformingTo) {
    const Sources sources = CurrentSources();
    std::vector<std::string> candidates;
    for (const TableEntry& entry : *sources.table) {
        const std::vector<std::string>& tags = tagClass == TypeTagClass::filenameExtension ? entry.extensions
                                               : tagClass == TypeTagClass::mimeType        ? entry.mimeTypes
                                                                                           : entry.osTypes;
        for (const std::string& listed : tags) {
            // Four-character codes are compared exactly, MIME types by canonical name without
            // regard to case, and extensions without regard to case.
            const bool match = tagClass == TypeTagClass::osType ? listed == tag
                               : tagClass == TypeTagClass::mimeType
                                   ? EqualIgnoringAsciiCase(sources.database->CanonicalOrSelf(listed),
                                                            sources.database->CanonicalOrSelf(tag))
                                   : EqualIgnoringAsciiCase(listed, tag);
            if (match)
                AppendUnique(candidates, entry.identifier);
        }
    }
    if (tagClass == TypeTagClass::filenameExtension) {
        auto found = sources.database->globsByExtension.find(AsciiLower(tag));
        for (size_t g :
             found == sources.database->globsByExtension.end() ? std::vector<size_t>() : found->second) {
            const Glob& glob = sources.database->globs[g];
            // The index is keyed in lower case, so "c" also finds a case-sensitive pattern for
            // "C"; it is dropped here unless the spelling is the same.
            if (glob.caseSensitive && glob.extension != tag)
                continue;
            boost::optional<std::string> identifier = IdentifierOfMimeType(sources, glob.mimeType);
            const TableEntry* entry = identifier ? EntryFor(sources, *identifier) : nullptr;
            // An entry that opted out of database extensions must not come in through a pattern
            // either. It can still be a candidate through an extension of its own, added above.
            if (identifier && (!entry || entry->extensionsFromMimeTypes))
                AppendUnique(candidates, *identifier);
        }
    } else if (tagClass == TypeTagClass::mimeType) {
        // Reaches types that the database knows but no table entry lists, which get an identifier
        // derived from the MIME type.
        if (auto identifier = IdentifierOfMimeType(sources, tag))
            AppendUnique(candidates, *identifier);
    }
    for (const std::string& candidate : candidates)
        if (conformingTo.empty() || ConformsTo(sources, candidate, conformingTo))
            return candidate;
    // The required supertype is written into the identifier, so a later TypeConformsTo with the
    // same supertype holds for the result.
    return DynamicIdentifier(tagClass, tag, conformingTo);
}

bool TypeConformsTo(const std::string& identifier, const std::string& conformsTo) {
    // One snapshot serves the whole walk, so all steps see the same table and database.
    return ConformsTo(CurrentSources(), identifier, conformsTo);
}

boost::optional<std::string> DeclaringBundlePathOfType(const std::string& identifier) {
    const Sources sources = CurrentSources();
    std::vector<std::string> mimeTypes;
    if (const TableEntry* entry = EntryFor(sources, identifier)) {
        if (entry->declaredByApplication)
            return Bundle::Main()->Path();
        mimeTypes = entry->mimeTypes;
    } else if (auto mimeType = DerivedMimeType(sources, identifier)) {
        mimeTypes = {*mimeType};
    } else {
        // Dynamic identifiers end up here as well, since no bundle or folder declares them.
        return boost::none;
    }
    for (const std::string& mimeType : mimeTypes) {
        // The first MIME type that some folder lists decides, and that folder is the one of
        // highest precedence that has it.
        auto folder =
            sources.database->declaringFolder.find(AsciiLower(sources.database->CanonicalOrSelf(mimeType)));
        if (folder != sources.database->declaringFolder.end())
            return sources.database->folders[folder->second];
    }
    // Reached when no folder lists any of the MIME types, or when the entry has none at all.
    return SystemMimeFolder(sources);
}

// The highest byte is the first character, so 0x54455854 gives "TEXT". Characters outside ASCII
// take more than one byte in UTF-8, so the result can be longer than four bytes.
std::string StringForOSType(OSType code) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24),
                                    static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    std::string text;
    // Without a decoding the four raw bytes are returned, which need not be valid UTF-8.
    if (!DecodeToUTF8(kCFStringEncodingMacRoman, bytes, sizeof bytes, text))
        text.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return text;
}

// Gives 0 for any text that is not exactly four characters of Mac Roman, so 0 has to be read as no
// code. The length is counted in UTF-16 units, not in the bytes of the text.
OSType OSTypeFromString(const std::string& text) {
    if (!IsUTF8(text.data(), text.size()))
        return 0;
    const std::u16string units = UTF16FromUTF8(text);
    if (units.size() != 4)
        return 0;
    const EncodedText encoded =
        EncodeFromUTF16(kCFStringEncodingMacRoman, units.data(), units.size(), 0, false, 4);
    // A character that Mac Roman lacks must not yield a shortened code, so both the units read and
    // the bytes written are checked.
    if (encoded.unitsConverted != units.size() || encoded.bytes.size() != 4)
        return 0;
    OSType code = 0;
    // Shifts the earlier bytes up, so "TEXT" grows from 0x54 to 0x5445 and ends as 0x54455854.
    for (unsigned char byte : encoded.bytes)
        code = code << 8 | byte;
    return code;
}

// The extension "txt" conforming to public.text gives "dyn.ext.747874.public.text". The tag is in
// hexadecimal so that a dot inside it cannot be taken for a separator. Its case is kept, so "TXT"
// gives another identifier than "txt".
std::string DynamicIdentifier(TypeTagClass tagClass, const std::string& tag,
                              const std::string& conformingTo) {
    std::string identifier = std::string(kDynamicPrefix) + DynamicClassCode(tagClass) + "." + Hex(tag);
    if (!conformingTo.empty())
        identifier += "." + conformingTo;
    return identifier;
}

// Takes apart what DynamicIdentifier builds. In "dyn.ext.747874.public.text" the class starts at 4
// and ends at 7, and the tag ends at 14. An unknown class or a malformed tag gives none.
boost::optional<DynamicTypeTag> DynamicTagOfIdentifier(const std::string& identifier) {
    if (!IsSystemDynamicIdentifier(identifier))
        return boost::none;
    const std::string::size_type classStart = std::strlen(kDynamicPrefix);
    const std::string::size_type classEnd = identifier.find('.', classStart);
    if (classEnd == std::string::npos)
        return boost::none;
    const std::string code = identifier.substr(classStart, classEnd - classStart);
    DynamicTypeTag parts{TypeTagClass::filenameExtension, std::string(), std::string()};
    if (code == "ext")
        parts.tagClass = TypeTagClass::filenameExtension;
    else if (code == "mime")
        parts.tagClass = TypeTagClass::mimeType;
    else if (code == "ostype")
        parts.tagClass = TypeTagClass::osType;
    else
        return boost::none;
    const std::string::size_type tagEnd = identifier.find('.', classEnd + 1);
    boost::optional<std::string> tag =
        Unhex(identifier.substr(classEnd + 1, tagEnd == std::string::npos ? tagEnd : tagEnd - classEnd - 1));
    if (!tag)
        return boost::none;
    parts.tag = *tag;
    if (tagEnd != std::string::npos) {
        // Everything after the tag's dot belongs to the supertype, further dots included. A dot
        // with nothing after it is refused, because DynamicIdentifier leaves the dot out when
        // there is no supertype.
        parts.conformingTo = identifier.substr(tagEnd + 1);
        if (parts.conformingTo.empty())
            return boost::none;
    }
    return parts;
}

// Looks at the prefix only; an identifier that passes may still fail to decode in
// DynamicTagOfIdentifier.
bool IsSystemDynamicIdentifier(const std::string& identifier) {
    return StartsWith(identifier, kDynamicPrefix);
}

// Gives a readable identifier where it can be turned back without loss, as text/plain to
// "org.freedesktop.mime.text.plain", and the hexadecimal form otherwise, as for image/svg+xml
// because of its plus sign.
std::string MimeTypeIdentifier(const std::string& mimeType) {
    const std::string::size_type slash = mimeType.find('/');
    // A dot before the slash rules out the readable form, because reading back turns the first dot
    // into the slash. Dots after it are harmless: application/vnd.ms-excel comes back unchanged.
    // With no dot at all, find gives npos, which is greater than slash.
    const bool plain = slash != std::string::npos && slash > 0 && slash + 1 < mimeType.size() &&
                       mimeType.find('.') > slash &&
                       std::all_of(mimeType.begin(), mimeType.end(),
                                   [](char c) {
                                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/';
                                   }) &&
                       mimeType.find('/', slash + 1) == std::string::npos;
    if (plain) {
        std::string identifier = kMimePrefix + mimeType;
        identifier[std::strlen(kMimePrefix) + slash] = '.';
        // Confirms that the reverse function gives the same type back before the readable form is
        // used.
        if (MimeTypeOfIdentifier(identifier) == mimeType)
            return identifier;
    }
    return kEncodedMimePrefix + Hex(mimeType);
}

// Works on the text alone: a result does not mean that the database knows the type, which
// DerivedMimeType checks.
boost::optional<std::string> MimeTypeOfIdentifier(const std::string& identifier) {
    if (StartsWith(identifier, kEncodedMimePrefix)) {
        boost::optional<std::string> mimeType = Unhex(identifier.substr(std::strlen(kEncodedMimePrefix)));
        if (!mimeType || mimeType->find('/') == std::string::npos)
            return boost::none;
        return mimeType;
    }
    if (!StartsWith(identifier, kMimePrefix))
        return boost::none;
    std::string mimeType = identifier.substr(std::strlen(kMimePrefix));
    // Only the first dot stands for the slash, and there must be text on both sides of it.
    const std::string::size_type dot = mimeType.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == mimeType.size())
        return boost::none;
    mimeType[dot] = '/';
    return mimeType;
}

std::string ShippedMimePackagePath() {
    return ResourcePath(std::string("mime/") + kPackageName);
}

// Installs the shipped MIME package for the user unless the same contents are already in place. On
// failure the problem text, if wanted, tells which step went wrong.
MimePackageRegistration RegisterMimePackage(std::string* problem) {
    std::string package;
    if (!ReadWhole(ShippedMimePackagePath(), package)) {
        Fail(problem, "The MIME package " + ShippedMimePackagePath() + " cannot be read");
        return MimePackageRegistration::failed;
    }
    const std::vector<std::string> folders = MimeFolders();
    // Starts at 1 to leave out the user's folder, where the state of the cache has to be checked
    // as well.
    for (size_t f = 1; f < folders.size(); ++f)
        if (SameContents(folders[f] + "/packages/" + kPackageName, package))
            return MimePackageRegistration::alreadyRegistered;
    const std::string userFolder = folders.front();
    const std::string installed = userFolder + "/packages/" + kPackageName;
    struct stat packageStatus, cacheStatus;
    // The same contents are not enough: the cache must be at least as new as the package, compared
    // in whole seconds. A missing or older cache, as after an update that did not finish, leads to
    // a new installation.
    if (SameContents(installed, package) && stat(installed.c_str(), &packageStatus) == 0 &&
        stat((userFolder + "/mime.cache").c_str(), &cacheStatus) == 0 &&
        cacheStatus.st_mtim.tv_sec >= packageStatus.st_mtim.tv_sec)
        return MimePackageRegistration::alreadyRegistered;
    if (OSErr status = MakeFolders(userFolder + "/packages")) {
        Fail(problem, "Cannot make " + userFolder + "/packages (error " + std::to_string(status) + ")");
        return MimePackageRegistration::failed;
    }
    // The package has to be in place before the tool runs, since the tool builds its output from
    // the packages folder. If writing fails, the tool is not started.
    if (!WriteFileAtomically(installed, package, problem) || !RunUpdateMimeDatabase(userFolder, problem))
        return MimePackageRegistration::failed;
    // The folder list is the same as before, so CurrentSources would go on using the old database
    // without this. GIO holds its own copy and is told separately.
    ForgetMimeDatabase();
    ReloadGioMimeDatabase(folders);
    return MimePackageRegistration::registered;
}

} // namespace Platform
