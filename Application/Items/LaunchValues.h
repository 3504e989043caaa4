// The process-wide values that the program's entry sets at start-up and other parts read: the
// long application name and the launch time for the banner, whether the application is still
// launching, the outside requests postponed meanwhile, the running system's version, and whether
// copies between two servers may go directly.
//
// On Linux the system is named and numbered by os-release (VERSION_ID, else VERSION), its build is
// the kernel's release (uname), and the banner names the machine's architecture and how this copy
// was built where the design names a processor and a store.
//
// Main thread only.
#pragma once

#include <string>

#include "Platform/MacTypes.h"

// The information value "com.ostrel.Quarn.LongAppName", at most 99 bytes.
extern char long_app_name[100];
// True from the start of the entry until the application has finished launching.
extern bool app_launching;
// The outside requests that came while launching, oldest first: records of an event and its reply
// (Application/Documents/AppleEventHandlers.h); null for none.
extern Handle postponed_apple_events;
// When the program started, seconds since 1904-01-01.
extern SInt64 launch_time;
// The system's version as six binary-coded decimal digits: major in bits 16-23, minor in 8-15,
// patch in 0-7 (10.13.6 is 0x101306).
extern UInt32 os_version_code;
// "major.minor.patch", without ".0" when the patch is 0.
extern char os_version_text[32];
// The system's build (the kernel's release); empty when unknown.
extern std::string os_build_version;
// The system's name (os-release NAME), "Linux" when there is none.
extern std::string os_name;

// Whether files may go directly between two servers: from FancyTransfers, copied by the start-up's
// open_legacy_preferences (else read at the first question); cleared for the rest of the run by a
// failed direct transfer or a failed relayed retrieve.
bool direct_transfers_allowed();
void set_direct_transfers_allowed(bool allowed);

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string name;  // os-release NAME
    std::string build; // uname release
};

// The version in an os-release text (VERSION_ID, else the leading digits of VERSION; at most three
// dot-separated numbers), its NAME, and the build given. Missing numbers are 0.
SystemVersion ParseSystemVersion(const std::string& osRelease, const std::string& build);
// The running system's: /etc/os-release, else /usr/lib/os-release, and uname. Never throws.
SystemVersion ReadSystemVersion();

UInt32 OsVersionCode(const SystemVersion& version);
std::string OsVersionText(const SystemVersion& version);

// Sets os_version_code, os_version_text, os_build_version and os_name from the version.
void SetSystemVersionValues(const SystemVersion& version);

// The machine's architecture (uname), "unknown" when it cannot be read.
std::string MachineArchitecture();
// How this copy was built, for the banner: "source build".
std::string BuildChannel();

// The transcript's banner line, with its line end: "<long name> <architecture> (<channel>) running
// on <system> <version> (<build>) <language>".
std::string LaunchBanner(const std::string& language);
// "Launched at <ISO 8601>, <medium date, short time> (local)", with its line end.
std::string LaunchedAtLine(SInt64 macTime);
