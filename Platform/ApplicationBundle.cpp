/*
 * Finds the folder the program runs from and answers look-ups against it: texts from Info.plist
 * and translations from the strings tables. The constructor reads the property list and works out
 * the language order; neither changes afterwards, so both are read without a lock. LocalizedString
 * walks that order and has Table load and keep each strings file by way of ParseStringsFile, all
 * under mTablesMutex. The shared main bundle has a mutex of its own and is built when Main finds
 * none set.
 */
#include "Platform/ApplicationBundle.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include "Platform/UTF8.h"

namespace Platform {

namespace {

// Process-wide and never destroyed: threads that write trace files at exit still read it.
std::mutex sMainMutex;
// Callers hold sMainMutex for as long as they use the reference.
std::shared_ptr<const Bundle>& MainSlot() {
    static auto* slot = new std::shared_ptr<const Bundle>;
    return *slot;
}

// A path that does not resolve, such as one that does not exist, comes back as given.
std::string ResolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer))
        return buffer;
    return path;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/opt/bin/tool" gives "/opt/bin", "/tool" gives "/" and a bare "tool" gives ".".
std::string ParentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// False means the file could not be opened; an empty file succeeds with empty contents.
bool ReadFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    contents = out.str();
    return true;
}

// The language part of a locale name: "de_DE.UTF-8@euro" gives "de_DE" and then "de".
void AddLocale(std::vector<std::string>& list, std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return;
    // A name already listed keeps its earlier, more preferred place.
    auto add = [&list](const std::string& n) {
        for (auto& l : list)
            if (l == n)
                return;
        list.push_back(n);
    };
    add(name);
    auto underscore = name.find('_');
    if (underscore != std::string::npos)
        add(name.substr(0, underscore));
}

} // namespace

// The two lambdas share the cursor i and move it past what they accept. A key that occurs twice
// keeps its last value.
std::map<std::string, std::string> ParseStringsFile(const std::string& text) {
    std::map<std::string, std::string> table;
    size_t i = 0;
    const size_t n = text.size();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;

    auto skipSpace = [&] {
        // Loops because a comment may be followed by more space or another comment. An unclosed
        // block comment runs to the end of the text.
        for (;;) {
            while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
                ++i;
            if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
                auto end = text.find("*/", i + 2);
                i = end == std::string::npos ? n : end + 2;
            } else if (i + 1 < n && text[i] == '/' && text[i + 1] == '/') {
                auto end = text.find('\n', i);
                i = end == std::string::npos ? n : end + 1;
            } else {
                return;
            }
        }
    };
    // On success i stands just past the closing quote. Text that ends before that quote gives
    // false.
    auto quoted = [&](std::string& out) {
        if (i >= n || text[i] != '"')
            return false;
        ++i;
        out.clear();
        while (i < n && text[i] != '"') {
            char c = text[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= n)
                return false;
            char e = text[i++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            case 'u':
            case 'U': {
                unsigned long c1 = std::strtoul(text.substr(i, 4).c_str(), nullptr, 16);
                i += 4;
                if (c1 >= 0xD800 && c1 < 0xDC00 && i + 6 <= n && text[i] == '\\' &&
                    (text[i + 1] == 'u' || text[i + 1] == 'U')) {
                    unsigned long c2 = std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16);
                    i += 6;
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                AppendUTF8(out, char32_t(c1));
                break;
            }
            // Any other escaped character stands for itself, which covers \" and \\.
            default:
                out += e;
                break;
            }
        }
        if (i >= n)
            return false;
        ++i;
        return true;
    };

    std::string key, value;
    for (;;) {
        skipSpace();
        if (i >= n || !quoted(key))
            break;
        skipSpace();
        if (i < n && text[i] == ';') { // "key"; maps the key to itself
            ++i;
            table[key] = key;
            continue;
        }
        if (i >= n || text[i] != '=')
            break;
        ++i;
        skipSpace();
        if (!quoted(value))
            break;
        skipSpace();
        // The pair is stored only once its semicolon is seen, so a last pair cut short is dropped.
        if (i >= n || text[i] != ';')
            break;
        ++i;
        table[key] = value;
    }
    return table;
}

Bundle::Bundle(const std::string& path) : mPath(ResolvedPath(path)) {
    // Matters for a path that did not resolve; the root folder keeps its "/".
    while (mPath.size() > 1 && mPath.back() == '/')
        mPath.pop_back();

    std::string xml;
    if (ReadFile(ResourcesPath() + "/Info.plist", xml)) {
        plist_t root = nullptr;
        plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
        if (root && plist_get_node_type(root) == PLIST_DICT) {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(root, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(root, it, &key, &value);
                // A null key marks the end of the dictionary.
                if (!key)
                    break;
                // Values of other types are left out. The key and the string are copies to free
                // here, while value still belongs to root.
                if (plist_get_node_type(value) == PLIST_STRING) {
                    char* s = nullptr;
                    plist_get_string_val(value, &s);
                    if (s)
                        mInfo[key] = s;
                    free(s);
                }
                free(key);
            }
            free(it);
        }
        if (root)
            plist_free(root);
    }

    // LANGUAGE may list several languages and comes first; of the other three, the first one set
    // ends the search. LANGUAGE=fr:de with LANG=en_US.UTF-8 gives fr, de, en_US, en. A locale of
    // "C" adds nothing but still ends it, so LC_ALL=C hides LANG.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (!value || !*value)
            continue;
        std::string list = value;
        std::stringstream parts(list);
        std::string part;
        while (std::getline(parts, part, ':'))
            AddLocale(mLocalizations, part);
        if (std::string(variable) != "LANGUAGE")
            break;
    }
    auto development = InfoString("CFBundleDevelopmentRegion");
    AddLocale(mLocalizations, development ? *development : "en");
    AddLocale(mLocalizations, "Base");
}

std::string Bundle::ProcessExecutablePath() {
    return ResolvedPath("/proc/self/exe");
}

std::shared_ptr<const Bundle> Bundle::Main() {
    std::lock_guard<std::mutex> lock(sMainMutex);
    std::shared_ptr<const Bundle>& sMain = MainSlot();
    if (!sMain) {
        std::string folder = ParentFolder(ProcessExecutablePath());
        std::string above = ParentFolder(folder);
        // Built under the lock, so threads that race here get the same bundle. Without resources/
        // one level up, the program's own folder serves as the bundle.
        sMain = std::make_shared<const Bundle>(IsDirectory(above + "/resources") ? above : folder);
    }
    return sMain;
}

// Holders of the former bundle keep it alive through their own pointers. A null bundle makes the
// next Main search again.
void Bundle::SetMain(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard<std::mutex> lock(sMainMutex);
    MainSlot() = std::move(bundle);
}

boost::optional<std::string> Bundle::InfoString(const std::string& key) const {
    auto it = mInfo.find(key);
    if (it == mInfo.end())
        return boost::none;
    return it->second;
}

std::string Bundle::Identifier() const {
    auto identifier = InfoString("CFBundleIdentifier");
    return identifier ? *identifier : std::string();
}

std::vector<std::string> Bundle::PreferredLocalizations() const {
    return mLocalizations;
}

// The caller holds mTablesMutex. A file that cannot be read is kept as an empty table, so it is
// not tried again. Entries are not removed, so the reference lives as long as the bundle.
const Bundle::StringsTable& Bundle::Table(const std::string& language, const std::string& table) const {
    auto& slot = mTables[{language, table}];
    if (!slot) {
        const std::string path = ResourcesPath() + "/" + language + ".lproj/" + table + ".strings";
        std::string text;
        slot = std::make_unique<StringsTable>();
        if (ReadFile(path, text))
            *slot = ParseStringsFile(text);
    }
    return *slot;
}

std::string Bundle::LocalizedString(const std::string& key, const std::string& value,
                                    const std::string& table) const {
    const std::string name = table.empty() ? "Localizable" : table;
    std::lock_guard<std::mutex> lock(mTablesMutex);
    // A key missing from one language falls through to the next, so de_DE may hold just what
    // differs from de.
    for (auto& language : mLocalizations) {
        auto& strings = Table(language, name);
        auto it = strings.find(key);
        if (it != strings.end())
            return it->second;
    }
    return value;
}

} // namespace Platform
