#include "Platform/UserLocale.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace Platform {

namespace {

std::mutex& OverrideMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::string& Override() {
    static std::string* id = new std::string;
    return *id;
}

const char* Variable(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : nullptr;
}

// The first of LC_ALL, the category's own variable and LANG that is set and not empty, read in one
// pass over the environment (the transfer windows format numbers often), each as getenv finds it:
// its first entry.
const char* LocaleVariable(LocaleCategory category) {
    struct Wanted {
        const char* prefix;
        size_t length;
        const char* value = nullptr;
    } wanted[] = {
        {"LC_ALL=", 7},
        category == LocaleCategory::numbers ? Wanted{"LC_NUMERIC=", 11} : Wanted{"LC_TIME=", 8},
        {"LANG=", 5},
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        // All three begin "LC_" or "LA".
        const char* const name = *entry;
        if (name[0] != 'L' || (name[1] != 'A' && (name[1] != 'C' || name[2] != '_')))
            continue;
        for (Wanted& variable : wanted)
            if (!variable.value && strncmp(*entry, variable.prefix, variable.length) == 0) {
                variable.value = *entry + variable.length;
                break;
            }
    }
    for (const Wanted& variable : wanted)
        if (variable.value && *variable.value)
            return variable.value;
    return nullptr;
}

// "de_DE.UTF-8@euro" → "de_DE"; the C locale is ICU's POSIX English.
std::string ICUIdentifierOfPOSIXLocale(std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US_POSIX";
    return name;
}

std::string ICUZoneID(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

// TZ's zone as an identifier: ":Europe/Berlin" and "/usr/share/zoneinfo/Europe/Berlin" name
// "Europe/Berlin".
std::string ZoneIDOfTZ(const char* tz) {
    std::string id = tz[0] == ':' ? tz + 1 : tz;
    const std::string::size_type folder = id.find("zoneinfo/");
    if (id[0] == '/' && folder != std::string::npos)
        id.erase(0, folder + 9);
    return id;
}

// The identifiers of ICU's zones that are UTC at every date.
bool IsUTCZoneID(const std::string& id) {
    return id == "UTC" || id == "Etc/UTC" || id == "GMT" || id == "Etc/GMT";
}

bool IsKnownZone(const std::string& id) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    return ICUZoneID(*zone) != "Etc/Unknown";
}

} // namespace

std::string UserLocaleID(LocaleCategory category) {
    {
        std::lock_guard<std::mutex> lock(OverrideMutex());
        if (!Override().empty())
            return Override();
    }
    const char* const value = LocaleVariable(category);
    return ICUIdentifierOfPOSIXLocale(value ? value : "");
}

void SetUserLocaleOverride(const std::string& id) {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    Override() = id;
}

std::string UserTimeZoneID() {
    if (const char* tz = Variable("TZ")) {
        const std::string id = ZoneIDOfTZ(tz);
        if (IsKnownZone(id))
            return id;
    }
    // ICU reads the host's setting (TZ in POSIX form, /etc/localtime).
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    return ICUZoneID(*host);
}

bool UserTimeZoneIsUTC(const char* localtimePath) {
    // Any TZ, even an empty one, is ICU's to read but for the names of UTC itself, which it knows.
    if (const char* tz = getenv("TZ"))
        return *tz && IsUTCZoneID(ZoneIDOfTZ(tz));
    // ICU takes the host's zone from what follows "/zoneinfo/" in the link's target, less a
    // "posix/" or "right/" folder.
    char target[4096];
    const ssize_t length = readlink(localtimePath, target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string link(target, std::size_t(length));
    const std::string::size_type folder = link.find("/zoneinfo/");
    if (folder == std::string::npos)
        return false;
    std::string id = link.substr(folder + 10);
    if (id.compare(0, 6, "posix/") == 0 || id.compare(0, 6, "right/") == 0)
        id.erase(0, 6);
    return IsUTCZoneID(id);
}

bool LocationIsSet(const char* localtimePath) {
    struct stat status;
    return Variable("TZ") || stat(localtimePath, &status) == 0;
}

} // namespace Platform
