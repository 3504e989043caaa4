// The collector of diagnostic material for support: the program's log and trace files and its
// entries of the system log, gathered into a dated folder ("Quarn Diagnostics YYYY-MM-DD", inside
// a fresh folder of its own under $XDG_DATA_HOME/quarn/Diagnostics) and one zip archive of that
// folder, kept inside it. Nothing is sent anywhere; the folder and the archive stay until the user
// deletes them. The folder holds:
// - Diagnostics.log: what the collection did, and every step that failed with its reason;
// - the files of the logs folder whose names begin with the application's name and end in
//   ".crash", ".log" or ".txt" (the trace files), regular files only, never a link; of the trace
//   files, the newest Diagnostics::kCollectedTraceFiles and the older ones that record a crash;
// - Quarn.log: this user's entries of this program in the system log, from journalctl or, where
//   there is no journal, the lines of the syslog files that carry the program's tag.
//
// A failing step is logged and the collection goes on with what it has. A stop request ends the
// copying at the next file, interrupts the system-log extraction and skips the archive, so
// ArchivePath stays absent.
//
// Threads: Collect, StopCollecting, the accessors and the destructor run on the main thread. The
// collection runs on the collector's own queue and reports through RunLoop::Main() posts, which
// update the state and then call the change handler. The destructor stops a running collection and
// waits for it to end (the stop makes that prompt); posts still on their way then do nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

namespace Platform {
class OperationQueue;
}

namespace Utilities {

struct DiagnosticsState;

// Where the collection looks and writes. Tests point every field at their own files and tools.
struct DiagnosticsSources {
    // Where each collection makes its fresh folder.
    std::string collectionsFolder;
    // The folders whose files are copied (top level only).
    std::vector<std::string> logFolders;
    // The names of the files copied begin with it.
    std::string applicationName;
    // The system log: journalctl (run through PATH when it has no "/") with the identifier and the
    // user's id as matches; otherwise the syslog files, read for lines tagged with the identifier.
    bool useJournal = true;
    std::string journalTool;
    std::vector<std::string> syslogFiles;
    std::string identifier;
    unsigned userID = 0;

    // The program's own: $XDG_DATA_HOME/quarn/Diagnostics, its Logs folder, the bundle's name, the
    // journal where the system log has one (else /var/log/syslog and /var/log/messages), the
    // system log's identifier and this process's user.
    static DiagnosticsSources Default();
};

// The arguments of the journal tool after its name, for the sources.
std::vector<std::string> JournalArguments(const DiagnosticsSources& sources);

class Diagnostics {
public:
    // The trace files gathered besides those of crashes, the newest first. Every error alert and
    // every run writes one, so the newest are what the person has just met; the folder keeps many
    // more, which would bury them.
    static constexpr std::size_t kCollectedTraceFiles = 10;

    explicit Diagnostics(DiagnosticsSources sources = DiagnosticsSources::Default());
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Does nothing while collecting; otherwise sets the status to the start text and begins a
    // collection on the queue.
    void Collect();
    // The stop request: stays set for this collector; interrupts the extraction under way.
    void StopCollecting();

    bool IsCollecting() const;
    // "Collecting Quarn diagnostic information.", then "Quarn diagnostic information collected.",
    // "Stopped." or, when an exception ended the collection or no archive could be made, "An error
    // occurred while collecting Quarn diagnostic information."; empty before Collect.
    std::string Status() const;
    // The finished archive; absent until then, and after a stop.
    boost::optional<std::string> ArchivePath() const;
    // The dated folder, once it exists (set with the archive, and at the end).
    boost::optional<std::string> FolderPath() const;

    // Called on the main thread after each change of the status, the archive or IsCollecting.
    void SetChangeHandler(std::function<void()> handler);

private:
    std::shared_ptr<DiagnosticsState> mState;
    std::unique_ptr<Platform::OperationQueue> mQueue; // made on the first Collect
};

} // namespace Utilities
