/*
 * Routes each log entry to one of three places: an installed sink, the journal or syslog. Write
 * asks for the sink first, under its mutex, and an entry the sink takes goes nowhere else. Without
 * a sink, the type becomes a syslog priority and the cached journal check picks the writer. The
 * sink is the state shared between threads; a handle only carries its two names.
 */
#include "Platform/SystemLog.h"

#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <utility>
#include <vector>

#include <systemd/sd-journal.h>

namespace Platform {

namespace {

struct SinkState {
    std::mutex mutex; // held while the sink runs, so that removing it waits for calls in progress
    SystemLogSink sink;
};

// Never destroyed: entries are written from exit handlers too.
SinkState& Sink() {
    static SinkState* state = new SinkState;
    return *state;
}

// Looked at once: the journal's socket does not come and go while the program runs.
bool HaveJournal() {
    static const bool have = [] {
        struct stat info;
        return stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
    }();
    return have;
}

// Five types fall into three priorities, so a Fault reads like an Error and Default like Info; a
// value outside the enum ends as debug.
int Priority(SystemLogType type) {
    switch (type) {
    case SystemLogType::Error:
    case SystemLogType::Fault:
        return LOG_ERR;
    case SystemLogType::Info:
    case SystemLogType::Default:
        return LOG_INFO;
    case SystemLogType::Debug:
        break;
    }
    return LOG_DEBUG;
}

void WriteToJournal(int priority, const std::string& subsystem, const std::string& category,
                    const std::string& text) {
    // Fields as name=value vectors keep the text whole: line ends and any other bytes included.
    std::vector<std::string> fields;
    fields.push_back("MESSAGE=" + text);
    fields.push_back("PRIORITY=" + std::to_string(priority));
    if (!subsystem.empty())
        fields.push_back("SUBSYSTEM=" + subsystem);
    if (!category.empty())
        fields.push_back("CATEGORY=" + category);
    fields.push_back(std::string("SYSLOG_IDENTIFIER=") + SystemLogIdentifier());
    // The vectors point into the strings of fields, so they are built only once fields has stopped
    // growing.
    std::vector<iovec> vectors;
    for (std::string& field : fields)
        vectors.push_back(iovec{field.data(), field.size()});
    sd_journal_sendv(vectors.data(), int(vectors.size()));
}

void WriteToSyslog(int priority, const std::string& subsystem, const std::string& category,
                   const std::string& text) {
    static std::once_flag opened;
    // openlog keeps the pointer it is given, which holds here because the identifier is a string
    // literal.
    std::call_once(opened, [] { openlog(SystemLogIdentifier(), LOG_PID, LOG_USER); });
    // One name alone still gets the brackets: subsystem "net" without a category gives "[net:]
    // text". The text is passed as an argument, so a percent sign in it is not read as a format.
    if (subsystem.empty() && category.empty())
        syslog(priority, "%s", text.c_str());
    else
        syslog(priority, "[%s:%s] %s", subsystem.c_str(), category.c_str(), text.c_str());
}

} // namespace

bool SystemLogUsesJournal() {
    return HaveJournal();
}

const char* SystemLogIdentifier() {
    return "quarn";
}

SystemLogHandle::SystemLogHandle(std::string subsystem, std::string category)
    : mSubsystem(std::move(subsystem)), mCategory(std::move(category)) {}

void SystemLogHandle::Write(SystemLogType type, const std::string& text) const {
    {
        SinkState& state = Sink();
        // The mutex is not recursive: a sink must not write an entry or set a sink itself. The
        // lock ends with this block, before any system log call.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.sink) {
            state.sink(SystemLogEntry{mSubsystem, mCategory, type, text});
            return;
        }
    }
    if (HaveJournal())
        WriteToJournal(Priority(type), mSubsystem, mCategory, text);
    else
        WriteToSyslog(Priority(type), mSubsystem, mCategory, text);
}

void SetSystemLogSink(SystemLogSink sink) {
    SinkState& state = Sink();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sink = std::move(sink);
}

} // namespace Platform
