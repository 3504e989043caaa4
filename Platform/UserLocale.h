// Stands in for the user's locale and time zone as the platform's formatters and calendar see
// them. On Linux they come from the environment, read at every call: the locale of a category
// from LC_ALL, then the category's own variable (LC_NUMERIC for numbers, LC_TIME for dates), then
// LANG, as an ICU locale identifier (the code set and modifier dropped; "C", "POSIX" and no
// setting give "en_US_POSIX"); the time zone from TZ ("Europe/Berlin", ":Europe/Berlin" or a
// path into a zoneinfo folder), else the host's zone. Safe from any thread.
#pragma once

#include <string>

namespace Platform {

enum class LocaleCategory { numbers, dates };

// The ICU locale identifier of the user's formats of that category.
std::string UserLocaleID(LocaleCategory category);

// Makes id the locale of every category, whatever the environment says, until it is called with
// an empty id. For tests, which must not depend on the machine's locale.
void SetUserLocaleOverride(const std::string& id);

// The Olson identifier of the user's time zone; "Etc/Unknown" (which keeps UTC) when neither TZ
// nor the host names one that ICU knows.
std::string UserTimeZoneID();

// Whether UserTimeZoneID() names UTC itself ("UTC", "Etc/UTC", "GMT" or "Etc/GMT"), told without
// ICU: from TZ in the forms UserTimeZoneID() takes, or with TZ unset, from the zoneinfo path that
// the link at localtimePath names, read as ICU reads the host's zone. False wherever that does
// not tell (another zone, TZ empty or in POSIX form, no link): the calendar then asks ICU.
bool UserTimeZoneIsUTC(const char* localtimePath = "/etc/localtime");

// Whether the computer's location is set, as the security mechanisms that need it ask: on Linux,
// whether the system names a time zone, through a non-empty TZ or the file at localtimePath.
bool LocationIsSet(const char* localtimePath = "/etc/localtime");

} // namespace Platform
