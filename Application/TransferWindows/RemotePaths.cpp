#include "Application/TransferWindows/RemotePaths.h"

#include "Application/TransferWindows/TransferWindow.h"

#include <cctype>
#include <cstring>

namespace {

using J = RemoteJoinRule;
using P = RemotePathRule;
using C = RemoteCompareRule;

bool begins_with(const std::string& text, char c) {
    return !text.empty() && text.front() == c;
}

bool ends_with(const std::string& text, char c) {
    return !text.empty() && text.back() == c;
}

// A drive: a letter (as the current locale has letters) and ':'.
bool begins_with_drive(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// folder, then "/" unless folder is empty or already ends with a separator, then name.
std::string joined(const std::string& folder, const std::string& name, bool backslashEndsFolder) {
    if (folder.empty() || ends_with(folder, '/') || (backslashEndsFolder && ends_with(folder, '\\')))
        return folder + name;
    return folder + "/" + name;
}

bool into(const std::string& text, char* buffer) {
    if (text.size() >= kRemotePathSize) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// a and b without one trailing separator each (a root "/" becomes empty).
bool equal_but_trailing(std::string a, std::string b, bool backslashToo) {
    for (std::string* path : {&a, &b})
        if (ends_with(*path, '/') || (backslashToo && ends_with(*path, '\\')))
            path->pop_back();
    return a == b;
}

const char* text_of(const char* field) {
    return field ? field : "";
}

} // namespace

std::string JoinRemotePath(const std::string& folder, const std::string& name, ServerType type) {
    switch (ServerTypeInfoFor(type).join) {
    case J::Plain:
        return joined(folder, name, false);
    case J::Slash:
        return begins_with(name, '/') ? name : joined(folder, name, false);
    case J::WindowsNT:
        return begins_with(name, '/') || begins_with_drive(name) ? name : joined(folder, name, false);
    case J::DOS:
        if (begins_with_drive(name) || begins_with(name, '\\') || begins_with(name, '/'))
            return name;
        return joined(folder, name, true);
    case J::VMS:
        if (!begins_with(name, '['))
            return folder + name;
        // A bracketed name on no folder is a folder path of its own.
        if (folder.empty())
            return name;
        return folder.substr(0, folder.size() - 1) + name.substr(1);
    }
    return joined(folder, name, false);
}

bool JoinRemotePathInto(const std::string& folder, const std::string& name, ServerType type, char* buffer) {
    return into(JoinRemotePath(folder, name, type), buffer);
}

std::string JoinRemoteSubfolderPath(const std::string& folder, const std::string& name, ServerType type) {
    if (ServerTypeInfoFor(type).join != J::VMS)
        return JoinRemotePath(folder, name, type);
    if (ends_with(folder, ']'))
        return folder.substr(0, folder.size() - 1) + "." + name + "]";
    return folder + "/" + name;
}

std::string VMSSubfolderSpec(const std::string& name) {
    if (name.size() < 5)
        return name;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension != ".DIR")
        return name;
    return "[." + name.substr(0, name.size() - 4) + "]";
}

bool IsRemotePathPrefix(const std::string& prefix, const std::string& path, char separator) {
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return prefix.back() == separator || path.size() == prefix.size() || path[prefix.size()] == separator;
}

std::string RemotePathRelativeTo(const std::string& path, const std::string& prefix, ServerType type) {
    const RemotePathRule rule = ServerTypeInfoFor(type).relative;
    const bool led =
        (rule == P::Slash && IsRemotePathPrefix(prefix, path, '/')) ||
        (rule == P::DOS && (IsRemotePathPrefix(prefix, path, '\\') || IsRemotePathPrefix(prefix, path, '/')));
    if (!led)
        return path;
    std::string rest = path.substr(prefix.size());
    if (begins_with(rest, '/') || (rule == P::DOS && begins_with(rest, '\\')))
        rest.erase(0, 1);
    return rest;
}

bool RemotePathRelativeToHome(const RemotePathBases& window, const std::string& path, char* buffer) {
    return into(RemotePathRelativeTo(path, text_of(window.home_dir), window.server_type), buffer);
}

std::string RelativeRemotePathForItem(const RemotePathBases& window, const std::string& path, bool isFolder) {
    std::string item = path;
    if (isFolder && ServerTypeInfoFor(window.server_type).relative == P::Slash && !item.empty() &&
        !ends_with(item, '/'))
        item += '/';
    return RemotePathRelativeTo(item, text_of(window.home_dir), window.server_type);
}

std::string ResolveRemotePath(const RemotePathBases& window, const std::string& path, bool fromHome) {
    const std::string home = text_of(window.home_dir);
    const std::string base = fromHome ? home : text_of(window.work_dir);
    switch (ServerTypeInfoFor(window.server_type).resolve) {
    case P::None:
        return path;
    case P::Slash:
        if (begins_with(path, '/'))
            return path;
        // A server that reports relative folders gives paths that already begin with them.
        if (!base.empty() && !begins_with(base, '/') && path.compare(0, base.size(), base) == 0)
            return path;
        return joined(base, path, false);
    case P::DOS: {
        if (begins_with(path, '\\'))
            return path;
        // A path in the login folder's drive or root is already absolute; the login folder
        // decides this whichever base is asked for.
        const size_t cut = home.find('/');
        if (cut != std::string::npos && path.find('/') != std::string::npos &&
            path.compare(0, cut, home, 0, cut) == 0)
            return path;
        return joined(base, path, true);
    }
    }
    return path;
}

bool ResolveRemotePathInto(const RemotePathBases& window, const std::string& path, bool fromHome,
                           char* buffer) {
    return into(ResolveRemotePath(window, path, fromHome), buffer);
}

bool RemotePathsMatch(ServerType type, const std::string& a, const std::string& b) {
    switch (ServerTypeInfoFor(type).compare) {
    case C::Exact:
        return a == b;
    case C::Slash:
        return equal_but_trailing(a, b, false);
    case C::DOS:
        return equal_but_trailing(a, b, true);
    }
    return a == b;
}

// The resolved paths are compared whole, also when they would not fit a path field: a cut could
// make two folders look the same.
bool RemotePathsEqual(const RemotePathBases& window, const std::string& a, const std::string& b) {
    return RemotePathsMatch(window.server_type, ResolveRemotePath(window, a, false),
                            ResolveRemotePath(window, b, false));
}

bool RemotePathsEqualFromHome(const RemotePathBases& window, const std::string& a, const std::string& b) {
    return RemotePathsMatch(window.server_type, ResolveRemotePath(window, a, true),
                            ResolveRemotePath(window, b, true));
}

RemotePathBases RemotePathBasesOf(TransferWindow* window) {
    return RemotePathBases{GetServerType(window), window->location.home_dir, window->location.work_dir};
}

bool RemotePathRelativeToHome(TransferWindow* window, const std::string& path, char* buffer) {
    return RemotePathRelativeToHome(RemotePathBasesOf(window), path, buffer);
}

std::string RelativeRemotePathForItem(TransferWindow* window, const std::string& path, bool isFolder) {
    return RelativeRemotePathForItem(RemotePathBasesOf(window), path, isFolder);
}

std::string ResolveRemotePath(TransferWindow* window, const std::string& path, bool fromHome) {
    return ResolveRemotePath(RemotePathBasesOf(window), path, fromHome);
}

bool ResolveRemotePathInto(TransferWindow* window, const std::string& path, bool fromHome, char* buffer) {
    return ResolveRemotePathInto(RemotePathBasesOf(window), path, fromHome, buffer);
}

bool RemotePathsEqual(TransferWindow* window, const std::string& a, const std::string& b) {
    return RemotePathsEqual(RemotePathBasesOf(window), a, b);
}

bool RemotePathsEqualFromHome(TransferWindow* window, const std::string& a, const std::string& b) {
    return RemotePathsEqualFromHome(RemotePathBasesOf(window), a, b);
}
