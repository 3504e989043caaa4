/*
 * Builds, parses and saves launcher files, leaving the escaping of values in both directions to
 * GLib's key file code. To make an entry, Exec arguments are quoted first, then placed among the
 * keys, turned into text and written to disk. No state is kept between calls.
 */
#include "Platform/DesktopEntries.h"

#include <cstdio>
#include <cstring>

#include <gio/gio.h>

#include "Platform/GLibPointers.h"
#include "Platform/SystemFolders.h"

namespace Platform {

namespace {

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

struct StrvFree {
    void operator()(gchar** list) const { g_strfreev(list); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

// What the format reserves inside an Exec argument: it must then be quoted.
constexpr const char* kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

} // namespace

std::string DesktopEntryText(const std::vector<std::pair<std::string, std::string>>& keys) {
    KeyFilePtr file(g_key_file_new());
    for (const auto& key : keys)
        g_key_file_set_string(file.get(), kDesktopEntryGroup, key.first.c_str(), key.second.c_str());
    gsize length = 0;
    GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    return data ? std::string(data.get(), length) : std::string();
}

bool ReadDesktopEntryText(const std::string& text, std::map<std::string, std::string>* keys,
                          std::string* problem) {
    // Cleared before parsing, so a failed read leaves an empty map, not old keys.
    keys->clear();
    KeyFilePtr file(g_key_file_new());
    GError* raw = nullptr;
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &raw)) {
        GErrorPtr error(raw);
        *problem = error ? error->message : "not a key file";
        return false;
    }
    gsize count = 0;
    // raw is still null here, as GLib requires, because a failed load has already returned.
    StrvPtr names(g_key_file_get_keys(file.get(), kDesktopEntryGroup, &count, &raw));
    if (!names) {
        GErrorPtr error(raw);
        *problem = error ? error->message : "no group \"Desktop Entry\"";
        return false;
    }
    for (gsize i = 0; i < count; ++i) {
        // A value GLib cannot decode comes back null; its key is left out and the read still
        // succeeds.
        GCharPtr value(g_key_file_get_string(file.get(), kDesktopEntryGroup, names.get()[i], nullptr));
        if (value)
            (*keys)[names.get()[i]] = value.get();
    }
    return true;
}

std::string DesktopExecArgument(const std::string& argument) {
    std::string doubled;
    // Doubling a percent sign does not itself call for quotes: 50% becomes 50%% bare, while a $5%
    // becomes "a \$5%%".
    for (char c : argument) {
        doubled += c;
        if (c == '%')
            doubled += '%';
    }
    // An empty argument falls through to become "", since bare it would vanish from the command
    // line.
    if (!doubled.empty() && doubled.find_first_of(kReservedInExec) == std::string::npos)
        return doubled;
    std::string quoted = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool WriteDesktopEntry(const std::string& path, const std::string& text, std::string* problem) {
    if (!WriteFileAtomically(path, text, problem, 0755))
        return false;
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    // The entry is already on disk, so a failure here is only reported and the call still returns
    // true.
    if (!g_file_set_attribute_string(file.get(), "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE, nullptr,
                                     &raw)) {
        // Without a metadata service the desktop reads no such mark either.
        GErrorPtr error(raw);
        std::fprintf(stderr, "The launcher %s is not marked trusted: %s\n", path.c_str(),
                     error ? error->message : "unknown error");
    }
    return true;
}

} // namespace Platform
