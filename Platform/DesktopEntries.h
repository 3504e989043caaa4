// Stands in for a small application that forwards to this one (a copy of a template application
// carrying data of its own): a freedesktop desktop entry of type Application, which file managers
// and the desktop start with the files dropped on it, and which carries keys of its own.
//
// Entries are written whole or not at all (a temporary file renamed over the old one), executable
// (the desktop runs only launchers that are), and marked trusted for GIO's desktops, which ask
// before running an untrusted launcher (metadata::trusted; where no metadata service runs that
// mark is left out). Reading takes the group "Desktop Entry" with the escapes of the format undone.
//
// Main thread only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// The group the keys of an entry live in.
constexpr const char* kDesktopEntryGroup = "Desktop Entry";

// The text of an entry holding the keys in the order given, their values escaped as the format
// asks.
std::string DesktopEntryText(const std::vector<std::pair<std::string, std::string>>& keys);

// The keys of the entry's text (its "Desktop Entry" group), values unescaped; false, with what
// went wrong in problem, when the text is no desktop entry.
bool ReadDesktopEntryText(const std::string& text, std::map<std::string, std::string>* keys,
                          std::string* problem);

// One argument of an Exec key as the format quotes it: as it stands when it holds nothing the
// format reserves, else in double quotes with '"', '`', '$' and '\' escaped; '%' is doubled either
// way. (The key file's own escapes are added by DesktopEntryText.)
std::string DesktopExecArgument(const std::string& argument);

// Writes the entry's text to the path atomically, mode 0755, and marks it trusted where GIO can;
// false, with the reason in problem, when it could not be written (the old file is then as it was).
bool WriteDesktopEntry(const std::string& path, const std::string& text, std::string* problem);

} // namespace Platform
