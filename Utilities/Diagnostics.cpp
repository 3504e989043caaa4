/*
 * Gathers the program's log files and its system log entries into a dated folder and zips it,
 * working on a background queue. Collect queues RunCollection, which drives a Collection through
 * copying, extracting and archiving, and logs single failures without giving up the rest. Both
 * threads share one DiagnosticsState: the worker reads the constant sources and the stop flag and
 * publishes the extractor's process id under a mutex, while results travel to the main thread as
 * posted functions. StopCollecting sets the flag, which is polled between steps, and interrupts a
 * running extractor.
 */
#include "Utilities/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "Platform/ApplicationBundle.h"
#include "Platform/LogFramework.h"
#include "Platform/OperationQueue.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemFolders.h"
#include "Platform/SystemLog.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/ExceptionLogging.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/ZipArchive.h"

extern char** environ;

namespace Utilities {

namespace fs = std::filesystem;

// Held by shared_ptr, so that a queued collection keeps it alive by itself. The sources are const
// and can be read from both threads without a lock.
struct DiagnosticsState {
    explicit DiagnosticsState(DiagnosticsSources s) : sources(std::move(s)) {}

    const DiagnosticsSources sources;
    // Atomic because the worker polls it without holding taskMutex.
    std::atomic<bool> shouldStop{false};
    std::mutex taskMutex;
    pid_t taskPID = 0; // the running extractor, until it is reaped; guarded by taskMutex

    // Main thread only.
    bool collecting = false;
    std::string status;
    boost::optional<std::string> archive;
    boost::optional<std::string> folder;
    // Called after each posted change has been applied, and once when a collection starts.
    std::function<void()> changed;
};

namespace {

// Writes the line to Diagnostics.log when it is open, and to the global facade in any case.
void LogTo(const std::string& text, int fd) {
    if (fd >= 0) {
        const std::string line = text + "\n";
        size_t written = 0;
        while (written < line.size()) {
            // write may take only part of the line, so the loop goes on from what was written. An
            // interrupted call is repeated; any other failure gives up on the file, and the text
            // still reaches the global log below.
            const ssize_t count = write(fd, line.data() + written, line.size() - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += size_t(count);
        }
    }
    QUARN_LOG(Platform::Log::Shared(), false, Platform::LogFlag::Error, text);
}

void LogError(const std::string& label, const std::string& description, int fd) {
    LogTo(label + ": " + description, fd);
}

// Does nothing for a cleared error code, which lets callers pass the result of a filesystem call
// without testing it first.
void LogError(const std::string& label, const std::error_code& error, int fd) {
    if (error)
        LogError(label, error.message(), fd);
}

std::string ErrnoText(int number) {
    return std::error_code(number, std::generic_category()).message();
}

// Today in the local time zone, as year-month-day.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local struct; localtime would share one static buffer with other
    // threads, and this runs on the queue.
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

int OpenForWriting(const std::string& path) {
    // Logs may hold private details, so a newly created file is readable by its owner only.
    // O_CLOEXEC keeps the descriptor out of programs started elsewhere in the process.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// With the application name "Quarn", "Quarn-1.log" and "Quarn_x.crash" are copied; "Other.log" and
// "Quarn.zip" are not. An empty name would match as a prefix of everything, so it matches nothing.
bool IsCopied(const std::string& name, const std::string& applicationName) {
    if (applicationName.empty() || name.compare(0, applicationName.size(), applicationName) != 0)
        return false;
    const std::string extension = fs::path(name).extension().string();
    return extension == ".crash" || extension == ".log" || extension == ".txt";
}

// The trace files of a logs folder, told apart and ordered as the backtrace log names them, by
// the application name of the collection.
class TraceFileNames : public QuarnLogFileManager {
public:
    TraceFileNames(const std::string& folder, std::string applicationName)
        : QuarnLogFileManager(folder, "trace", "txt"), mName(std::move(applicationName)) {}
    // Replaces the name the base class would use with the one from the sources, so that the trace
    // files are matched by the same name as in IsCopied.
    std::string ApplicationName() override { return mName; }

private:
    std::string mName;
};

} // namespace

DiagnosticsSources DiagnosticsSources::Default() {
    DiagnosticsSources sources;
    const std::string logs = QuarnLogFileManager::DefaultLogsDirectory();
    // A sibling of the logs folder, so collections do not end up among the logs that the next
    // collection reads.
    sources.collectionsFolder = fs::path(logs).parent_path().string() + "/Diagnostics";
    sources.logFolders = {logs};
    const boost::optional<std::string> name = Platform::Bundle::Main()->InfoString("CFBundleName");
    sources.applicationName = name && !name->empty() ? *name : std::string("Quarn");
    sources.useJournal = Platform::SystemLogUsesJournal();
    sources.journalTool = "journalctl";
    sources.syslogFiles = {"/var/log/syslog", "/var/log/messages"};
    sources.identifier = Platform::SystemLogIdentifier();
    sources.userID = getuid();
    return sources;
}

std::vector<std::string> JournalArguments(const DiagnosticsSources& sources) {
    // Only this user's entries: an administrator's journal holds other users' runs too.
    return {"--no-pager", "--quiet", "--output=short-iso-precise", "_UID=" + std::to_string(sources.userID),
            "SYSLOG_IDENTIFIER=" + sources.identifier};
}

namespace {

// Lives on the stack of RunCollection for one run. A logFD of -1 means Diagnostics.log is not
// open, and messages then go to the global log alone.
struct Collection {
    DiagnosticsState* state; // not owned; alive while the collection runs
    const DiagnosticsSources& sources;
    int logFD = -1;
    std::string folder;

    bool Stopping() const;
    void CopyLogFolder(const std::string& logFolder);
    std::set<std::string> LeftOutTraceFiles(const std::string& logFolder, const std::vector<fs::path>& items);
    void ExtractJournal(int outFD);
    void ExtractSyslog(int outFD);
    boost::optional<std::string> Archive();
};

} // namespace

// The collection proper, on the queue; what it finds goes to the main thread through post.
static void RunCollection(DiagnosticsState& state,
                          const std::function<void(std::function<void(DiagnosticsState&)>)>& post);

Diagnostics::Diagnostics(DiagnosticsSources sources)
    : mState(std::make_shared<DiagnosticsState>(std::move(sources))) {}

Diagnostics::~Diagnostics() {
    // The order matters: without the stop first, the wait below would last as long as the whole
    // collection.
    StopCollecting();
    mQueue.reset(); // waits for the collection, which the stop ends soon
}

void Diagnostics::Collect() {
    // One collection at a time. The flag is cleared by the function that RunCollection posts at
    // its end.
    if (mState->collecting)
        return;
    mState->collecting = true;
    mState->status = Localize("Collecting Quarn diagnostic information.", "Diagnostics status");
    if (!mQueue)
        mQueue = std::make_unique<Platform::OperationQueue>("Diagnostics");
    // The job holds the state strongly, since it works on it throughout. Posted functions hold it
    // weakly: one that runs after the Diagnostics object and the job have let go of the state
    // finds nothing and is dropped, so the change handler is not called for a dead owner.
    std::shared_ptr<DiagnosticsState> state = mState;
    const std::weak_ptr<DiagnosticsState> weak = mState;
    auto post = [weak](std::function<void(DiagnosticsState&)> change) {
        Platform::RunLoop::Main().Post([weak, change] {
            if (std::shared_ptr<DiagnosticsState> alive = weak.lock()) {
                change(*alive);
                if (alive->changed)
                    alive->changed();
            }
        });
    };
    mQueue->AddOperation([state, post] { RunCollection(*state, post); });
    if (mState->changed)
        mState->changed();
}

void Diagnostics::StopCollecting() {
    // Set before the lock is taken. Either the worker has already published its process id, and it
    // is signalled here, or it publishes later and then sees the flag under the same lock; no
    // order of the two loses the stop.
    mState->shouldStop = true;
    std::lock_guard<std::mutex> lock(mState->taskMutex);
    // A negative id addresses the process group, which ExtractJournal makes the tool lead.
    if (mState->taskPID > 0)
        kill(-mState->taskPID, SIGINT);
}

bool Diagnostics::IsCollecting() const {
    return mState->collecting;
}

std::string Diagnostics::Status() const {
    return mState->status;
}

boost::optional<std::string> Diagnostics::ArchivePath() const {
    return mState->archive;
}

boost::optional<std::string> Diagnostics::FolderPath() const {
    return mState->folder;
}

void Diagnostics::SetChangeHandler(std::function<void()> handler) {
    mState->changed = std::move(handler);
}

namespace {

bool Collection::Stopping() const {
    return state->shouldStop.load();
}

void Collection::CopyLogFolder(const std::string& logFolder) {
    std::error_code error;
    fs::directory_iterator it(logFolder, error);
    if (error) {
        LogError("directory_iterator " + logFolder, error, logFD);
        return;
    }
    std::vector<fs::path> items;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        items.push_back(it->path());
        if (error) {
            LogError("directory_iterator " + logFolder, error, logFD);
            error.clear();
            break;
        }
    }
    // Directory order is unspecified; sorting makes the order of copying and of logged failures
    // repeatable.
    std::sort(items.begin(), items.end());
    const std::set<std::string> leftOut = LeftOutTraceFiles(logFolder, items);
    for (const fs::path& item : items) {
        if (Stopping())
            return;
        if (leftOut.count(item.filename().string()))
            continue;
        // The item itself, never what a link points to.
        const fs::file_status status = fs::symlink_status(item, error);
        if (error) {
            LogError("symlink_status " + item.string(), error, logFD);
            error.clear();
            continue;
        }
        if (!fs::is_regular_file(status) || !IsCopied(item.filename().string(), sources.applicationName))
            continue;
        // With copy_options::none an existing target is an error, so when two log folders hold the
        // same name the first copy stays and the second is logged as a failure.
        fs::copy_file(item, fs::path(folder) / item.filename(), fs::copy_options::none, error);
        if (error) {
            LogError("copy_file " + item.string(), error, logFD);
            error.clear();
        }
    }
}

// Names the trace files to skip: those past the newest kCollectedTraceFiles, unless they record a
// crash. With a limit of 2 and files t5, t4, t3, t2, where t2 records a crash, only t3 is left
// out.
std::set<std::string> Collection::LeftOutTraceFiles(const std::string& logFolder,
                                                    const std::vector<fs::path>& items) {
    std::vector<std::string> names;
    for (const fs::path& item : items)
        names.push_back(item.filename().string());
    TraceFileNames traces(logFolder, sources.applicationName);
    const std::vector<std::string> newestFirst = traces.SortedLogFileNames(names);
    std::set<std::string> leftOut;
    for (size_t i = Diagnostics::kCollectedTraceFiles; i < newestFirst.size(); ++i)
        if (!ExceptionLogging::TraceFileRecordsACrash(logFolder + "/" + newestFirst[i]))
            leftOut.insert(newestFirst[i]);
    return leftOut;
}

void Collection::ExtractJournal(int outFD) {
    // argv will point into these strings, so the vector must be complete before the first pointer
    // is taken; a later push_back could move them.
    std::vector<std::string> arguments{sources.journalTool};
    for (const std::string& argument : JournalArguments(sources))
        arguments.push_back(argument);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added: the standard descriptors are set
    // up first, and only then is everything from 3 upwards closed, including the originals of the
    // duplicated ones.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFD, 1);
    // The tool's own complaints end up in Diagnostics.log when it is open.
    if (logFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, logFD, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a stop interrupts whatever the tool runs; the signals a stop and
    // a closed pipe send act as they do by default.
    sigset_t none;
    // A child inherits the signal mask of the thread that spawns it; an empty mask makes sure that
    // a SIGINT blocked on this thread still reaches the tool.
    sigemptyset(&none);
    // Handled signals return to their default on exec anyway, but ignored ones stay ignored, which
    // is what this set undoes.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // The three values set below have no effect unless their flags are given here.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so the message below is made
    // from the return value.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        LogError("posix_spawnp " + sources.journalTool, ErrnoText(spawned), logFD);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->taskMutex);
        state->taskPID = pid;
        if (Stopping()) // asked before the tool had a process to interrupt
            kill(-pid, SIGINT);
    }
    // Waited for without reaping, so that a stop never signals a process id used again.
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(state->taskMutex);
        state->taskPID = 0;
    }
    int status = 0;
    // Collects the child that waitid left in place. It is not registered with
    // RegisterChildProcess, so the SIGCHLD handler does not take its status first.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Uses the shell's convention for a signal: exit code 3 is logged as 3, death by SIGTERM (15)
    // as 128 + 15 = 143. After a stop an unclean end is expected and not logged.
    if (!Stopping() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        LogTo(sources.journalTool + " ended with status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)),
              logFD);
}

// The fallback without a journal: filters the plain text logs for lines tagged with the
// identifier. For "quarn", "host quarn[42]: text" and "host quarn: text" match, while "host
// quarnd[42]: text" does not, because a bracket or colon must follow the tag.
void Collection::ExtractSyslog(int outFD) {
    const std::string tag = " " + sources.identifier;
    bool found = false;
    for (const std::string& path : sources.syslogFiles) {
        std::ifstream input(path);
        if (!input) {
            // The list holds alternative places, so a file that does not exist is ordinary; other
            // failures, such as missing permission, are logged.
            if (errno != ENOENT)
                LogError("open " + path, ErrnoText(errno), logFD);
            continue;
        }
        found = true;
        std::string line;
        std::string matched;
        size_t count = 0;
        while (std::getline(input, line)) {
            // "<date> <host> quarn[<pid>]: <text>"
            const size_t at = line.find(tag);
            if (at != std::string::npos && at + tag.size() < line.size() &&
                (line[at + tag.size()] == '[' || line[at + tag.size()] == ':'))
                matched += line + "\n";
            // Matches are buffered and written every 4096 lines or past 64 KiB, and the stop flag
            // is polled at the same points, so that a long file without matches can still be
            // interrupted. What is buffered at a stop is discarded.
            if (++count % 4096 == 0 || matched.size() > 65536) {
                if (Stopping())
                    return;
                if (write(outFD, matched.data(), matched.size()) < 0)
                    LogError("write Quarn.log", ErrnoText(errno), logFD);
                matched.clear();
            }
        }
        if (!matched.empty() && write(outFD, matched.data(), matched.size()) < 0)
            LogError("write Quarn.log", ErrnoText(errno), logFD);
    }
    // Means that no file could be opened; a file that was read without a match counts as found.
    if (!found)
        LogTo("No system log file to read", logFD);
}

boost::optional<std::string> Collection::Archive() {
    const fs::path path(folder);
    // Built beside the folder and moved in afterwards, so that the archive does not try to contain
    // itself. ".zip" is appended to the whole name, so a dot in it is kept: "Quarn Diagnostics
    // 2030-01-02" becomes "Quarn Diagnostics 2030-01-02.zip".
    const fs::path made = path.parent_path() / (path.filename().string() + ".zip");
    std::string problem;
    if (!ZipFolder(folder, made.string(), &problem)) {
        // RunCollection has closed Diagnostics.log by now and logFD is -1, so failures here appear
        // in the global log only.
        LogError("zip " + made.string(), problem, logFD);
        return boost::none;
    }
    const fs::path archive = path / made.filename();
    std::error_code error;
    fs::rename(made, archive, error);
    if (error) {
        LogError("rename " + made.string(), error, logFD);
        return boost::none;
    }
    return archive.string();
}

} // namespace

static void RunCollection(DiagnosticsState& state,
                          const std::function<void(std::function<void(DiagnosticsState&)>)>& post) {
    const DiagnosticsSources& sources = state.sources;
    Collection collection{&state, sources, -1, std::string()};
    int outFD = -1;
    bool failed = false;
    boost::optional<std::string> archive;
    // Nothing may escape: the post at the end has to happen, or collecting would stay true and
    // every later Collect would return at once.
    try {
        std::error_code error;
        // A fresh folder for each collection: two on one day never mix.
        fs::create_directories(sources.collectionsFolder, error);
        LogError("create_directories " + sources.collectionsFolder, error, -1);
        std::string fresh = sources.collectionsFolder + "/Collection-XXXXXX";
        // mkdtemp replaces the X characters in place, so fresh then names the folder it made. If
        // that fails, the dated folder goes directly under collectionsFolder.
        if (!mkdtemp(fresh.data())) {
            LogError("mkdtemp " + fresh, ErrnoText(errno), -1);
            fresh = sources.collectionsFolder;
        }
        collection.folder = fresh + "/Quarn Diagnostics " + Today();
        fs::create_directories(collection.folder, error);
        LogError("create_directories " + collection.folder, error, -1);
        const std::string logPath = collection.folder + "/Diagnostics.log";
        collection.logFD = OpenForWriting(logPath);
        if (collection.logFD < 0)
            LogError("open " + logPath, ErrnoText(errno), -1);
        LogTo("Collecting diagnostics", collection.logFD);

        for (const std::string& logFolder : sources.logFolders) {
            if (collection.Stopping())
                break;
            collection.CopyLogFolder(logFolder);
        }

        LogTo("Collecting Quarn.log", collection.logFD);
        const std::string systemLogPath = collection.folder + "/Quarn.log";
        // Opened even when a stop has been asked for, so a stopped collection can leave an empty
        // Quarn.log.
        outFD = OpenForWriting(systemLogPath);
        if (outFD < 0)
            LogError("open " + systemLogPath, ErrnoText(errno), collection.logFD);
        else if (!collection.Stopping() && sources.useJournal)
            collection.ExtractJournal(outFD);
        else if (!collection.Stopping())
            collection.ExtractSyslog(outFD);
        if (outFD >= 0)
            close(outFD);
        // Reset after closing, so that the catch block does not close the number again; another
        // thread may have been given it by then.
        outFD = -1;
        if (collection.logFD >= 0)
            close(collection.logFD);
        collection.logFD = -1;

        // Both logs are closed before this point, so the archive holds them complete. A stopped
        // collection makes no archive and does not count as failed.
        if (!collection.Stopping()) {
            archive = collection.Archive();
            failed = !archive;
        }
    } catch (...) {
        LogCurrentException();
        failed = true;
        if (outFD >= 0)
            close(outFD);
        if (collection.logFD >= 0)
            close(collection.logFD);
    }
    const std::string folder = collection.folder;
    // Read once, so that the archive and the status agree even if a stop arrives before the main
    // thread runs the function below.
    const bool stopped = state.shouldStop.load();
    // Captures by value, because the locals are gone when the main thread runs it.
    post([archive, folder, stopped, failed](DiagnosticsState& s) {
        // Empty when an exception came before the folder was named; the previous folder is then
        // kept.
        if (!folder.empty())
            s.folder = folder;
        // A stop keeps the archive of an earlier collection, while a failure replaces it with
        // none.
        if (!stopped)
            s.archive = archive;
        if (stopped)
            s.status = Localize("Stopped.", "Diagnostics status");
        else if (failed)
            s.status = Localize("An error occurred while collecting Quarn diagnostic information.",
                                "Diagnostics status");
        else
            s.status = Localize("Quarn diagnostic information collected.", "Diagnostics status");
        // Cleared before the change handler runs, so the handler can already start a new
        // collection.
        s.collecting = false;
    });
}

} // namespace Utilities
