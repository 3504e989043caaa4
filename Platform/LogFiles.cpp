// The log-file manager base class and the file logger of the logging framework.
#include "Platform/LogFramework.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

#include "Platform/ApplicationBundle.h"

namespace Platform {

namespace {

// "YYYY-MM-DD--HH-MM-SS-mmm"
constexpr size_t kStampLength = 24;

// Formats a time in UTC as the fixed-width stamp that IsStamp recognises. The fields run from year
// to millisecond and are zero-padded, so for four-digit years comparing stamps as text compares
// their times, as SortedLogFileNames needs.
std::string Stamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(since);
    auto milliseconds = duration_cast<std::chrono::milliseconds>(since - seconds).count();
    std::time_t t = std::time_t(seconds.count());
    // The casts truncate toward zero, so one millisecond before the epoch arrives as 0 seconds and
    // -1 milliseconds; it becomes second -1 and 999, printed as 1969-12-31--23-59-59-999.
    if (milliseconds < 0) { // before 1970: floor, so the fields stay in range
        milliseconds += 1000;
        --t;
    }
    std::tm fields{};
    gmtime_r(&t, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d--%02d-%02d-%02d-%03d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                  int(milliseconds));
    return text;
}

// Plain comparisons, because isdigit is undefined for negative char values, which the bytes of a
// UTF-8 file name can be.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the shape alone, not the ranges: a month of 99 passes. In kShape a 'd' stands for a digit
// and other characters for themselves.
bool IsStamp(const std::string& text, size_t at) {
    static const char kShape[] = "dddd-dd-dd--dd-dd-dd-ddd";
    static_assert(sizeof kShape - 1 == kStampLength, "the stamp's shape");
    if (text.size() < at + kStampLength)
        return false;
    for (size_t i = 0; i < kStampLength; ++i) {
        const char c = text[at + i];
        if (kShape[i] == 'd' ? !IsDigit(c) : c != kShape[i])
            return false;
    }
    return true;
}

// The parts of a name that begins "<application> <stamp>" with an optional "-<number>"; end is
// where the rest of the name starts.
struct NameParts {
    std::string stamp;
    unsigned long number = 1;
    size_t end = 0;
};

// Leaves parts untouched when it returns false. "App 2024-05-01--10-20-30-123-2.log" gives number
// 2 and an end at ".log"; without "-2" the number keeps its default 1. What follows end is not
// judged here, so a caller must check it.
bool ParseName(const std::string& name, const std::string& applicationName, NameParts& parts) {
    const std::string prefix = applicationName + " ";
    if (name.compare(0, prefix.size(), prefix) != 0 || !IsStamp(name, prefix.size()))
        return false;
    parts.stamp = name.substr(prefix.size(), kStampLength);
    size_t i = prefix.size() + kStampLength;
    // A hyphen without a digit after it is left to the rest of the name.
    if (i + 1 < name.size() && name[i] == '-' && IsDigit(name[i + 1])) {
        size_t digitsEnd = i + 1;
        while (digitsEnd < name.size() && IsDigit(name[digitsEnd]))
            ++digitsEnd;
        parts.number = std::strtoul(name.substr(i + 1, digitsEnd - i - 1).c_str(), nullptr, 10);
        i = digitsEnd;
    }
    parts.end = i;
    return true;
}

// Names come in directory order, subfolders included. A folder that cannot be opened gives an
// empty list, the same as an empty folder.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        }
        closedir(dir);
    }
    return names;
}

// Whether a file of the folder already carries the name stem, whatever a subclass put after it.
bool StemIsTaken(const std::vector<std::string>& entries, const std::string& stem) {
    for (auto& entry : entries) {
        if (entry.compare(0, stem.size(), stem) != 0)
            continue;
        // The stem must end here, so "<stem>-2.log" does not make "<stem>" taken, while
        // "<stem>.log" and "<stem> note.log" do.
        if (entry.size() == stem.size() || entry[stem.size()] == '.' || entry[stem.size()] == ' ')
            return true;
    }
    return false;
}

// Makes the folders from the top down, since mkdir creates one level: "/a/b" is tried as "/a",
// then "/a/b". Results are ignored because existing levels fail with EEXIST; a real failure shows
// when a file is created there.
void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty())
            mkdir(part.c_str(), 0700);
        if (slash == std::string::npos)
            return;
    }
}

std::string LastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// LogFileManager

LogFileManager::LogFileManager(std::string logsDirectory) : mLogsDirectory(std::move(logsDirectory)) {
    // Without trailing slashes, joining with "/" gives one spelling per file, which
    // DeleteOldLogFiles needs to match keptPath as text. A lone "/" is kept.
    while (mLogsDirectory.size() > 1 && mLogsDirectory.back() == '/')
        mLogsDirectory.pop_back();
}

LogFileManager::~LogFileManager() = default;

std::string LogFileManager::LogsDirectory() const {
    struct stat st;
    // Looked at on each call, so a folder removed while the program runs is made again.
    if (stat(mLogsDirectory.c_str(), &st) != 0)
        MakeFolders(mLogsDirectory);
    return mLogsDirectory;
}

unsigned LogFileManager::MaximumNumberOfLogFiles() const {
    return mMaximumNumberOfLogFiles.load();
}

void LogFileManager::SetMaximumNumberOfLogFiles(unsigned count) {
    mMaximumNumberOfLogFiles.store(count);
}

unsigned long long LogFileManager::MaximumTotalSizeOfLogFiles() const {
    return mMaximumTotalSizeOfLogFiles.load();
}

void LogFileManager::SetMaximumTotalSizeOfLogFiles(unsigned long long bytes) {
    mMaximumTotalSizeOfLogFiles.store(bytes);
}

std::chrono::system_clock::time_point LogFileManager::CurrentTime() {
    return std::chrono::system_clock::now();
}

// Takes no lock, as CreateNewLogFile calls it with mMutex held; for the same reason an override
// must not call CreateNewLogFile or PruneLogFiles.
std::string LogFileManager::NewLogFileName() {
    const std::string stem = ApplicationName() + " " + Stamp(CurrentTime());
    const std::vector<std::string> entries = Entries(LogsDirectory());
    std::string candidate = stem;
    // Numbering starts at 2 because ParseName counts the unnumbered name as 1.
    for (unsigned long number = 2; StemIsTaken(entries, candidate); ++number)
        candidate = stem + "-" + std::to_string(number);
    return candidate + ".log";
}

// A subclass that puts more text before ".log" must override this too, or its files are neither
// listed, continued nor pruned.
bool LogFileManager::IsLogFile(const std::string& fileName) {
    NameParts parts;
    return ParseName(fileName, ApplicationName(), parts) &&
           fileName.compare(parts.end, std::string::npos, ".log") == 0;
}

std::string LogFileManager::ApplicationName() {
    return LastComponent(Bundle::ProcessExecutablePath());
}

std::string LogFileManager::CreateNewLogFile() {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string folder = LogsDirectory();
    // Another process may take the same name between the look at the folder and the creation;
    // the next name then counts that file.
    for (int attempt = 0;; ++attempt) {
        const std::string path = folder + "/" + NewLogFileName();
        // O_EXCL makes creation fail with EEXIST rather than open a file that another process has
        // just made.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            // The new file is passed as the kept one, so even a limit of one file cannot delete
            // it.
            DeleteOldLogFiles(path);
            return path;
        }
        // Only a taken name is worth another try; other errors, or the 101st collision, end in the
        // exception.
        if (errno != EEXIST || attempt >= 100)
            throw std::system_error(errno, std::generic_category(), "cannot create the log file " + path);
    }
}

// Works without mMutex, so DeleteOldLogFiles can call it while holding that lock.
std::vector<std::string> LogFileManager::SortedLogFilePaths() {
    const std::string folder = LogsDirectory();
    std::vector<std::string> paths;
    for (auto& name : SortedLogFileNames(Entries(folder)))
        paths.push_back(folder + "/" + name);
    return paths;
}

// Sorts by stamp, then by number as an integer, so "-10" is newer than "-2", which text order
// would reverse. The full name breaks ties and keeps the order definite.
std::vector<std::string> LogFileManager::SortedLogFileNames(const std::vector<std::string>& entries) {
    const std::string applicationName = ApplicationName();
    using Key = std::tuple<std::string, unsigned long, std::string>;
    std::vector<Key> keys;
    for (auto& name : entries) {
        if (!IsLogFile(name))
            continue;
        NameParts parts;
        // The result can be ignored: if an overridden IsLogFile accepts a name that does not
        // parse, the empty stamp sorts it as the oldest.
        ParseName(name, applicationName, parts);
        keys.emplace_back(parts.stamp, parts.number, name);
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a > b; });
    std::vector<std::string> names;
    for (auto& key : keys)
        names.push_back(std::get<2>(key));
    return names;
}

void LogFileManager::PruneLogFiles(const std::string& keptPath) {
    std::lock_guard<std::mutex> lock(mMutex);
    DeleteOldLogFiles(keptPath);
}

// Walks from newest to oldest. With a count limit of 3 and four files besides the kept one, two
// stay and two go. With a size limit of 100, a kept file of 40 and others of 30, 50 and 10, the 30
// stays (70), the 50 overflows (120), and the 10 goes too although it would fit.
void LogFileManager::DeleteOldLogFiles(const std::string& keptPath) {
    const unsigned maximumCount = MaximumNumberOfLogFiles();
    const unsigned long long maximumSize = MaximumTotalSizeOfLogFiles();
    if (maximumCount == 0 && maximumSize == 0)
        return;
    const auto sizeOf = [](const std::string& path) -> unsigned long long {
        struct stat st;
        // lstat measures a symbolic link itself, not its target; a file that has vanished counts
        // as 0 bytes.
        return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    };
    std::vector<std::string> paths = SortedLogFilePaths();
    // The kept file is counted up front in total and kept, so it must not be met again in the
    // loop, where it could be deleted.
    paths.erase(std::remove(paths.begin(), paths.end(), keptPath), paths.end());
    unsigned long long total = sizeOf(keptPath);
    size_t kept = 1;
    bool full = false; // once a file does not fit, every older one goes too
    for (const std::string& path : paths) {
        if (!full) {
            total += sizeOf(path);
            full = (maximumCount != 0 && kept >= maximumCount) || (maximumSize != 0 && total > maximumSize);
        }
        if (full)
            unlink(path.c_str());
        else
            ++kept;
    }
}

// ---------------------------------------------------------------------------------------------
// FileLogger

FileLogger::FileLogger(std::shared_ptr<LogFileManager> manager) : mManager(std::move(manager)) {}

FileLogger::~FileLogger() {
    std::lock_guard<std::mutex> lock(mMutex);
    CloseFile();
}

void FileLogger::SetDoNotReuseLogFiles(bool value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDoNotReuseLogFiles = value;
}

void FileLogger::SetMaximumFileSize(unsigned long long bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMaximumFileSize = bytes;
}

void FileLogger::SetRollingFrequency(double seconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRollingFrequency = seconds;
}

void FileLogger::LogMessage(const Platform::LogMessage& message) {
    // Formatting happens before the lock is taken, so a slow formatter does not hold up other
    // users of the file.
    boost::optional<std::string> text = FormattedText(message);
    if (!text)
        return;
    if (text->empty() || text->back() != '\n')
        *text += '\n';

    std::lock_guard<std::mutex> lock(mMutex);
    // Rolling by time is checked when a message arrives, so an idle file stays open past its time.
    // The steady clock keeps changes of the system time from causing or delaying a roll.
    if (mFile && mRollingFrequency > 0 &&
        std::chrono::steady_clock::now() - mOpened >= std::chrono::duration<double>(mRollingFrequency)) {
        CloseFile();
        mRolled = true;
    }
    try {
        OpenFileIfNeeded();
    } catch (const std::system_error&) {
        // mRolled is still set if a roll led here, so the next message tries for a new file again.
        return;
    }
    std::fwrite(text->data(), 1, text->size(), mFile);
    if (mMaximumFileSize > 0) {
        // The check follows the write, so a message is never split: with a maximum of 100, a file
        // at 90 takes 30 more bytes, ends at 120 and is closed.
        const long size = std::ftell(mFile);
        if (size >= 0 && static_cast<unsigned long long>(size) >= mMaximumFileSize) {
            CloseFile();
            mRolled = true;
        }
    }
}

void FileLogger::Flush() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile)
        std::fflush(mFile);
}

std::string FileLogger::LoggerName() const {
    return "com.ostrel.fileLogger";
}

std::string FileLogger::CurrentLogFilePath() {
    std::lock_guard<std::mutex> lock(mMutex);
    OpenFileIfNeeded();
    return mPath;
}

// The members change only after fopen succeeds, so an exception leaves the logger closed and the
// next call starts afresh.
void FileLogger::OpenFileIfNeeded() {
    if (mFile)
        return;
    std::string path;
    if (!mDoNotReuseLogFiles && !mRolled) {
        std::vector<std::string> existing = mManager->SortedLogFilePaths();
        struct stat st;
        // The front is the newest file. One exactly at the maximum is not continued, matching the
        // test that closes files in LogMessage.
        if (!existing.empty() && stat(existing.front().c_str(), &st) == 0 &&
            (mMaximumFileSize == 0 || static_cast<unsigned long long>(st.st_size) < mMaximumFileSize))
            path = existing.front();
    }
    if (path.empty())
        path = mManager->CreateNewLogFile();
    // Append mode keeps the content of a continued file; "e" keeps the descriptor from passing to
    // programs started with exec.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file)
        throw std::system_error(errno, std::generic_category(), "cannot open the log file " + path);
    mFile = file;
    mPath = path;
    // Counted from this opening, even when an older file is continued.
    mOpened = std::chrono::steady_clock::now();
    mRolled = false;
}

// Harmless when nothing is open; fclose writes out what is still buffered.
void FileLogger::CloseFile() {
    if (mFile)
        std::fclose(mFile);
    mFile = nullptr;
    mPath.clear();
}

} // namespace Platform
