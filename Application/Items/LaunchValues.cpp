#include "Application/Items/LaunchValues.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"

char long_app_name[100] = {};
bool app_launching = false;

namespace {
bool sDirectKnown = false;
bool sDirectAllowed = false;
} // namespace

bool direct_transfers_allowed() {
    if (!sDirectKnown) {
        sDirectAllowed = FancyTransfers.Get();
        sDirectKnown = true;
    }
    return sDirectAllowed;
}

void set_direct_transfers_allowed(bool allowed) {
    sDirectAllowed = allowed;
    sDirectKnown = true;
}
Handle postponed_apple_events = nullptr;
SInt64 launch_time = 0;
UInt32 os_version_code = 0;
char os_version_text[32] = {};
std::string os_build_version;
std::string os_name;

namespace {

// The value of an os-release line "KEY=value", its shell quotes taken off.
bool OsReleaseValue(const std::string& text, const std::string& key, std::string* value) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        *value = v;
        return true;
    }
    return false;
}

int Digit(int n) {
    return n < 0 ? 0 : n % 10;
}

} // namespace

SystemVersion ParseSystemVersion(const std::string& osRelease, const std::string& build) {
    SystemVersion version;
    version.build = build;
    OsReleaseValue(osRelease, "NAME", &version.name);
    std::string number;
    if (!OsReleaseValue(osRelease, "VERSION_ID", &number))
        OsReleaseValue(osRelease, "VERSION", &number);
    int* parts[] = {&version.major, &version.minor, &version.patch};
    size_t at = 0;
    for (int* part : parts) {
        if (at >= number.size() || !std::isdigit(static_cast<unsigned char>(number[at])))
            break;
        int value = 0;
        while (at < number.size() && std::isdigit(static_cast<unsigned char>(number[at])) && value < 100000)
            value = value * 10 + (number[at++] - '0');
        *part = value;
        if (at >= number.size() || number[at] != '.')
            break;
        ++at;
    }
    return version;
}

SystemVersion ReadSystemVersion() {
    std::string text;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream contents;
        contents << file.rdbuf();
        text = contents.str();
        break;
    }
    struct utsname names {};
    const std::string build = uname(&names) == 0 ? names.release : "";
    return ParseSystemVersion(text, build);
}

UInt32 OsVersionCode(const SystemVersion& v) {
    const int digits[] = {v.major / 10, v.major, v.minor / 10, v.minor, v.patch / 10, v.patch};
    UInt32 code = 0;
    for (int digit : digits)
        code = (code << 4) | UInt32(Digit(digit));
    return code;
}

std::string OsVersionText(const SystemVersion& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", v.major, v.minor, v.patch);
    std::string shown = text;
    if (v.patch == 0)
        shown.erase(shown.size() - 2);
    return shown;
}

void SetSystemVersionValues(const SystemVersion& version) {
    os_version_code = OsVersionCode(version);
    std::snprintf(os_version_text, sizeof os_version_text, "%s", OsVersionText(version).c_str());
    os_build_version = version.build;
    os_name = version.name.empty() ? "Linux" : version.name;
}

std::string MachineArchitecture() {
    struct utsname names {};
    return uname(&names) == 0 ? names.machine : "unknown";
}

std::string BuildChannel() {
    return "source build";
}

std::string LaunchBanner(const std::string& language) {
    return std::string(long_app_name) + " " + MachineArchitecture() + " (" + BuildChannel() +
           ") running on " + os_name + " " + os_version_text + " (" + os_build_version + ") " + language +
           "\n";
}

std::string LaunchedAtLine(SInt64 macTime) {
    return "Launched at " + iso8601_std_string(macTime) + ", " +
           date_std_string(macTime, Platform::DateStyle::mediumStyle, Platform::DateStyle::shortStyle,
                           false) +
           " (local)\n";
}
