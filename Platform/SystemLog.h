// Stands in for the unified system log. Entries go to the journal (sd_journal_send), with the
// subsystem and the category as the fields SUBSYSTEM and CATEGORY; where no journal socket
// exists (containers, CI) they go to syslog. Tests install a sink of their own and read it.
#pragma once

#include <functional>
#include <string>

namespace Platform {

// The entry types of the system log.
enum class SystemLogType { Default, Info, Debug, Error, Fault };

// A handle for one subsystem and category. The default handle has neither.
class SystemLogHandle {
public:
    SystemLogHandle() = default;
    SystemLogHandle(std::string subsystem, std::string category);

    const std::string& Subsystem() const { return mSubsystem; }
    const std::string& Category() const { return mCategory; }

    // Any thread. Writes one entry; the text is written whole, never redacted.
    void Write(SystemLogType type, const std::string& text) const;

private:
    std::string mSubsystem;
    std::string mCategory;
};

struct SystemLogEntry {
    std::string subsystem;
    std::string category;
    SystemLogType type;
    std::string text;
};

// With a sink installed, entries go to it instead of the system log (tests). An empty function
// puts the system log back. The sink is called on the thread that writes the entry.
using SystemLogSink = std::function<void(const SystemLogEntry&)>;
void SetSystemLogSink(SystemLogSink sink);

// Whether entries go to the journal (its socket exists) rather than to syslog; looked at once.
bool SystemLogUsesJournal();
// What names this program's entries: SYSLOG_IDENTIFIER in the journal, the tag in syslog.
const char* SystemLogIdentifier();

} // namespace Platform
