#include "Application/TransferWindows/RecentFolders.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/CoreFoundation.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFolders.h"
#include "Platform/TextConversion.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "Utilities/utility.h"

namespace {

typedef std::map<std::string, std::set<std::string>> Store;

Store& TheStore() {
    static Store store;
    return store;
}

std::string StringOf(CFTypeRef value) {
    return UTF8FromCFString(Utilities::CFStringRef(static_cast<::CFStringRef>(value)));
}

// The store of the file's dictionary; none when a value is not an array of strings.
bool ReadStore(CFTypeRef list, Store& store) {
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID())
        return false;
    const auto dictionary = static_cast<CFDictionaryRef>(list);
    const CFIndex count = CFDictionaryGetCount(dictionary);
    const size_t entries = size_t(count);
    std::vector<const void*> keys(entries), values(entries);
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex index = 0; index < count; ++index) {
        const auto key = static_cast<CFTypeRef>(keys[size_t(index)]);
        const auto value = static_cast<CFTypeRef>(values[size_t(index)]);
        if (CFGetTypeID(key) != CFStringGetTypeID() || CFGetTypeID(value) != CFArrayGetTypeID())
            return false;
        std::set<std::string>& paths = store[StringOf(key)];
        const auto array = static_cast<CFArrayRef>(value);
        for (CFIndex item = 0; item < CFArrayGetCount(array); ++item) {
            const auto path = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array, item));
            if (CFGetTypeID(path) != CFStringGetTypeID())
                return false;
            paths.insert(StringOf(path));
        }
    }
    return true;
}

// The path's folder names from the top down: "/" has none.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

std::string PathOf(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names)
        path += "/" + name;
    return path.empty() ? "/" : path;
}

bool Leads(const std::vector<std::string>& ancestor, const std::vector<std::string>& folder) {
    return ancestor.size() <= folder.size() && std::equal(ancestor.begin(), ancestor.end(), folder.begin());
}

// Names compared from the top down; an ancestor before what lies below it.
bool ComesBefore(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const bool caseSensitive = CaseSensitiveNames.Get();
    for (size_t index = 0; index < a.size() && index < b.size(); ++index)
        if (const int order = compare_names(a[index].c_str(), b[index].c_str(), caseSensitive))
            return order < 0;
    return a.size() < b.size();
}

} // namespace

RecentFoldersServer RecentFoldersServerOf(const TransferWindow* w) {
    RecentFoldersServer server{w->connection.hostname, w->connection.user, w->connection.port};
    if (server.port == IProtocol::ForLegacyAuthMethod(w->connection.auth_code).GetDefaultPort())
        server.port = 0;
    return server;
}

std::string RecentFoldersKey(const RecentFoldersServer& server) {
    const std::string name = server.user == "anonymous" ? std::string() : server.user;
    std::string key = Platform::LowerCaseUTF8(TranscodeFromPreferredEncoding(name)) + "@" +
                      Platform::LowerCaseUTF8(TranscodeFromPreferredEncoding(server.host));
    if (server.port)
        key += ":" + std::to_string(server.port);
    return key;
}

std::string RecentFoldersFilePath() {
    FSRef caches;
    if (FSFindFolder(kUserDomain, kCachedDataFolderType, kDontCreateFolder, &caches) != noErr)
        return std::string();
    UInt8 path[4096];
    if (FSRefMakePath(&caches, path, sizeof path) != noErr)
        return std::string();
    return reinterpret_cast<const char*>(path) + std::string("/quarn/RecentFolders.plist");
}

void LoadRecentFolders() {
    TheStore().clear();
    const std::string path = RecentFoldersFilePath();
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    if (!in || text.empty())
        return;
    const Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size())), true);
    const CFTypeRef read =
        CFPropertyListCreateWithData(nullptr, data.Get(), kCFPropertyListImmutable, nullptr, nullptr);
    if (!read)
        return;
    const Whisper::MCFObject<CFTypeRef> list(read, true);
    Store store;
    if (ReadStore(list.Get(), store))
        TheStore().swap(store);
}

void SaveRecentFolders() {
    const std::string path = RecentFoldersFilePath();
    if (path.empty())
        return;
    const Whisper::MCFObject<CFMutableDictionaryRef> dictionary(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks),
        true);
    for (const auto& [key, paths] : TheStore()) {
        const Whisper::MCFObject<CFMutableArrayRef> array(
            CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks), true);
        for (const std::string& folder : paths)
            CFArrayAppendValue(array.Get(), Utilities::MakeCFString(folder).get());
        CFDictionarySetValue(dictionary.Get(), Utilities::MakeCFString(key).get(), array.Get());
    }
    const CFDataRef written =
        CFPropertyListCreateData(nullptr, dictionary.Get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (!written)
        return;
    const Whisper::MCFObject<CFDataRef> data(written, true);
    // The cache folder of the program is made here: nothing else makes it.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (Platform::MakeFolders(folder) != noErr)
        return;
    Platform::WriteFileAtomically(path,
                                  std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.Get())),
                                              size_t(CFDataGetLength(data.Get()))),
                                  nullptr);
}

void AddRecentFolder(const RecentFoldersServer& server, const std::string& path) {
    TheStore()[RecentFoldersKey(server)].insert(TranscodeFromPreferredEncoding(path));
}

void RemoveRecentFolder(const RecentFoldersServer& server, const std::string& path) {
    const auto found = TheStore().find(RecentFoldersKey(server));
    if (found == TheStore().end())
        return;
    const std::string folder = TranscodeFromPreferredEncoding(path);
    const std::string below = folder + "/";
    for (auto it = found->second.begin(); it != found->second.end();) {
        if (*it == folder || it->compare(0, below.size(), below) == 0)
            it = found->second.erase(it);
        else
            ++it;
    }
}

void ClearRecentFolders(const RecentFoldersServer& server) {
    TheStore().erase(RecentFoldersKey(server));
}

std::vector<std::string> GetRecentFolders(const RecentFoldersServer& server) {
    const auto found = TheStore().find(RecentFoldersKey(server));
    if (found == TheStore().end())
        return {};
    return std::vector<std::string>(found->second.begin(), found->second.end());
}

void RememberRecentFolder(TransferWindow* w, const char* path) {
    try {
        AddRecentFolder(RecentFoldersServerOf(w), path);
    } catch (...) {
        LogCurrentException();
    }
}

void ForgetRecentFolder(TransferWindow* w, const char* name) {
    try {
        RemoveRecentFolder(RecentFoldersServerOf(w), ResolveRemotePath(w, name, false));
    } catch (...) {
        LogCurrentException();
    }
}

std::vector<RecentFolderMenuItem> RecentFolderMenuItems(TransferWindow* w) {
    std::vector<RecentFolderMenuItem> items;
    if (!w)
        return items;
    const std::vector<std::string> folders = GetRecentFolders(RecentFoldersServerOf(w));
    const std::string home = TranscodeFromPreferredEncoding(w->location.home_dir);
    if (!ServerTakesSlashPaths(w)) {
        for (const std::string& folder : folders)
            items.push_back({folder, folder, 0, !home.empty() && folder == home});
        return items;
    }
    const std::vector<std::string> homeNames = Components(home);
    bool belowHome = !home.empty();
    std::vector<std::vector<std::string>> tree;
    for (const std::string& folder : folders) {
        std::vector<std::string> names = Components(folder);
        belowHome = belowHome && Leads(homeNames, names);
        for (size_t depth = 0; depth <= names.size(); ++depth)
            tree.emplace_back(names.begin(), names.begin() + std::ptrdiff_t(depth));
    }
    std::stable_sort(tree.begin(), tree.end(), ComesBefore);
    tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
    // Everything lies at or below the login folder: the tree starts there.
    size_t skipped = 0;
    if (belowHome)
        while (skipped < tree.size() && tree[skipped].size() < homeNames.size() &&
               Leads(tree[skipped], homeNames))
            ++skipped;
    for (size_t index = skipped; index < tree.size(); ++index) {
        const std::vector<std::string>& names = tree[index];
        RecentFolderMenuItem item;
        item.title = names.empty() ? "/" : names.back();
        item.path = PathOf(names);
        item.indentation = int(names.size()) - int(skipped);
        item.home = !home.empty() && names == homeNames;
        items.push_back(item);
    }
    return items;
}

std::vector<RecentFolderMenuItem> PathMenuItems(TransferWindow* w) {
    std::vector<RecentFolderMenuItem> items;
    if (!w || !(w->location.file_list_valid || w->location.file_list_was_valid) || !w->location.list_dir[0])
        return items;
    const std::string folder = TranscodeFromPreferredEncoding(w->location.list_dir);
    const std::string home = TranscodeFromPreferredEncoding(w->location.home_dir);
    if (!ServerTakesSlashPaths(w)) {
        items.push_back({folder, folder, 0, folder == home});
    } else {
        const std::vector<std::string> homeNames = Components(home);
        std::vector<std::string> names = Components(folder);
        for (;;) {
            RecentFolderMenuItem item;
            item.title = names.empty() ? "/" : names.back();
            item.path = PathOf(names);
            item.home = !home.empty() && names == homeNames;
            items.push_back(item);
            if (names.empty())
                break;
            names.pop_back();
        }
    }
    RecentFolderMenuItem server;
    server.title = TranscodeFromPreferredEncoding(w->connection.hostname);
    server.server = true;
    items.push_back(server);
    return items;
}
