// quarn-get: downloads, uploads or lists one remote item with the protocol engines, driven on the
// run loop as a transfer window drives them: an operation is called, and while it answers kPending
// the driver sleeps on the run loop until one of the engine's callbacks wakes it (or the tick it
// asked for comes), then calls it again with the same arguments. It exists to measure the
// engines against other clients (bench/run); see bench/README.md.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application/Engine/EngineSupport.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Platform/MonotonicClock.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/sftpobj.h"
#include "Transports/CTask.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TextWindow.h"
#include "Utilities/Transcript.h"
#include "bench/DriverSupport.h"

namespace {

// The block a transfer window reads and writes (the session engine's transfer buffer).
constexpr size_t kBufferSize = kRetrieveBufferRequest;
// No wake-up for this long: the driver gives up (the engines have their own, shorter time-outs).
constexpr auto kStallLimit = std::chrono::minutes(10);

using BenchDriver::Failure;

// The engine of one connection and the window's side of it.
class Session {
public:
    explicit Session(std::unique_ptr<GFTP> engine) : mEngine(std::move(engine)), mWaker(mEngine.get()) {}
    ~Session() { mEngine->ftp_close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    GFTP& Engine() { return *mEngine; }

    // Calls the operation until it is no longer pending: its result.
    DomainError Run(const std::function<DomainError()>& operation) {
        const DomainError result = mWaker.Run(operation, kStallLimit);
        if (result.IsPending())
            throw Failure("no progress for 10 minutes");
        return result;
    }
    // Sleeps on the run loop until a callback wakes the driver (at once when one already has).
    void Sleep() {
        if (!mWaker.Sleep(Platform::RunLoop::Clock::now() + kStallLimit))
            throw Failure("no progress for 10 minutes");
    }
    void ClearWake() { mWaker.ClearWake(); }

private:
    std::unique_ptr<GFTP> mEngine;
    BenchDriver::Waker mWaker;
};

// The last child process that the child-signal relay reaped.
int gEndedChild = -1;

struct Options {
    bool put = false;
    bool list = false;
    bool mirror = false;
    bool verbose = false;
    std::string ssh;
    std::string url;
    std::string local;
};

[[noreturn]] void Usage() {
    std::fputs(
        "usage: quarn-get [-v] [--ssh PROGRAM] URL LOCAL          download the file URL names into LOCAL\n"
        "       quarn-get [-v] [--ssh PROGRAM] --put LOCAL URL    upload LOCAL to URL\n"
        "       quarn-get [-v] [--ssh PROGRAM] --list URL         list the folder URL names\n"
        "  --mirror with a download or --put: URL and LOCAL are folders; every file of the\n"
        "  source folder is transferred on the one connection\n",
        stderr);
    std::exit(2);
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--put")
            options.put = true;
        else if (argument == "--list")
            options.list = true;
        else if (argument == "--mirror")
            options.mirror = true;
        else if (argument == "-v")
            options.verbose = true;
        else if (argument == "--ssh" && i + 1 < argc)
            options.ssh = argv[++i];
        else if (!argument.empty() && argument[0] == '-')
            Usage();
        else
            operands.push_back(argument);
    }
    if (options.list ? operands.size() != 1 || options.put || options.mirror : operands.size() != 2)
        Usage();
    options.url = options.put ? operands[1] : operands[0];
    if (!options.list)
        options.local = options.put ? operands[0] : operands[1];
    return options;
}

std::string Describe(GFTP& engine, const DomainError& error) {
    std::string text = "error " + std::to_string(error.GetDomain()) + "," + std::to_string(error.GetCode());
    const char* reply = engine.ftp_reply_text();
    if (reply && *reply) {
        std::string said(reply);
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
            said.pop_back();
        text += ": " + said;
    }
    return text;
}

void Check(Session& session, const DomainError& error, const std::string& what) {
    if (error == kUnsupportedOperationError)
        throw Failure(what + " failed: the engine does not have this operation yet");
    if (error)
        throw Failure(what + " failed (" + Describe(session.Engine(), error) + ")");
}

// A retrieval into a local file; the bytes received. The bytes go into LOCAL.part, which takes
// the file's name only once the engine says the retrieval is complete: a failed one leaves the
// .part file, whose size tells how far it got, and never a file that claims to be whole; one that
// failed before any byte came (a file the server does not have) leaves nothing.
SInt64 Retrieve(Session& session, const std::string& path, const std::string& local,
                std::vector<char>& buffer) {
    const std::string part = local + ".part";
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Failure("cannot write " + part + ": " + std::strerror(errno));
    SInt64 total = 0;
    int writeError = 0;
    RetrieveRequest request;
    request.path = path.c_str();
    request.buffer = buffer.data();
    request.room = SInt64(buffer.size());
    const DomainError result = session.Run([&]() -> DomainError {
        RetrieveResult told;
        const DomainError step = session.Engine().ftp_retrieve(request, &told);
        const SInt64 count = told.count;
        for (SInt64 done = 0; done < count && !writeError;) {
            const ssize_t written = write(fd, buffer.data() + done, size_t(count - done));
            if (written < 0)
                writeError = errno;
            else
                done += written;
        }
        total += count;
        return writeError ? DomainError::POSIX(writeError) : step;
    });
    const int closed = close(fd) == 0 ? 0 : errno;
    if (writeError || closed) {
        unlink(part.c_str());
        throw Failure("cannot write " + part + ": " + std::strerror(writeError ? writeError : closed));
    }
    if (result && total == 0)
        unlink(part.c_str());
    if (result)
        Check(session, result,
              "retrieving " + path +
                  (total == 0 ? std::string(" (nothing came)")
                              : " (" + std::to_string(total) + " bytes came, kept in " + part + ")"));
    if (rename(part.c_str(), local.c_str()) != 0)
        throw Failure("cannot name " + local + ": " + std::strerror(errno));
    return total;
}

// A store of a local file, block by block whenever the engine can take one; the bytes sent.
SInt64 Store(Session& session, const std::string& local, const std::string& path, std::vector<char>& buffer) {
    const int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        throw Failure("cannot read " + local + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    GFTP& engine = session.Engine();
    StoreRequest request;
    request.path = path.c_str();
    request.local_size = SInt64(status.st_size);
    StoreSetupResult setup;
    Check(session, session.Run([&] { return engine.ftp_store_setup(request, &setup); }),
          "starting to store " + path);
    const SInt64 offset = setup.offset;
    if (offset != 0 && lseek(fd, offset, SEEK_SET) != offset)
        throw Failure("cannot read " + local + ": " + std::strerror(errno));
    StoreResult told;
    SInt64 sent = 0;
    bool final = false;
    DomainError result = kPending;
    while (!final && result.IsPending()) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0)
            throw Failure("cannot read " + local + ": " + std::strerror(errno));
        final = offset + sent + got >= SInt64(status.st_size) || got == 0;
        // The engine takes a block only while it has room for one.
        while (!engine.ftp_can_write())
            session.Sleep();
        session.ClearWake();
        StoreBlock block;
        block.data = buffer.data();
        block.length = long(got);
        block.final = final;
        result = engine.ftp_store(block, &told);
        sent += got;
    }
    if (result.IsPending())
        result = session.Run([&] {
            StoreBlock last;
            last.final = true;
            return engine.ftp_store(last, &told);
        });
    Check(session, result, "storing " + path);
    if (!final)
        throw Failure("storing " + path + " ended before the whole file was sent");
    return sent;
}

// The records of the current folder.
CodedFFnameList List(Session& session) {
    CodedFFnameList list;
    Check(session, session.Run([&] { return session.Engine().ftp_list(&list); }), "listing");
    return list;
}

std::string FormatRecord(const CodedFFname& record) {
    const char* kind = record.code == kCodedFolder  ? "folder"
                       : record.code == kCodedFile  ? "file"
                       : record.code == kCodedAlias ? "link"
                                                    : "?";
    std::string date = "-";
    if (record.ldate) {
        const time_t when = time_t(record.ldate - kMacSecondsOfUnixEpoch);
        struct tm parts;
        char text[32];
        if (gmtime_r(&when, &parts) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts))
            date = text;
    }
    std::string mode = "-";
    if (record.permissions >= kPermissionsKnown) {
        mode = "rwxrwxrwx";
        for (int bit = 0; bit < 9; ++bit)
            if (!(record.permissions & (0400u >> bit)))
                mode[size_t(bit)] = '-';
    }
    return std::string(kind) + "\t" + (record.size < 0 ? std::string("-") : std::to_string(record.size)) +
           "\t" + date + "\t" + mode + "\t" + record.name;
}

bool IsEntryName(const char* name) {
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The regular files of a local folder, by name.
std::vector<std::string> LocalFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        throw Failure("cannot read the folder " + folder + ": " + std::strerror(errno));
    while (const dirent* entry = readdir(dir)) {
        struct stat status;
        if (IsEntryName(entry->d_name) && stat(Joined(folder, entry->d_name).c_str(), &status) == 0 &&
            S_ISREG(status.st_mode))
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int Main(int argc, char** argv) {
    const Options options = ParseArguments(argc, argv);
    if (options.verbose)
        Utilities::SetTextWindowFactory([] { return std::make_unique<BenchDriver::MirroredTextWindow>(); });

    RemoteItemSpec spec;
    try {
        spec.InitFromURL(options.url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {});
    } catch (const RemoteItemSpec::URLParseError& error) {
        throw Failure(std::string("the URL does not parse: ") + error.what());
    }
    const SecurityOptions::AuthenticationType auth = spec.GetSecurityOptions()->GetAuthType();
    if (auth != SecurityOptions::auth_Plain && auth != SecurityOptions::auth_TLS &&
        auth != SecurityOptions::auth_SSH)
        throw Failure("only plain FTP, FTP over TLS and SFTP are driven here");
    const bool ssh = auth == SecurityOptions::auth_SSH;
    // The engines take the stored code, whose numbers are not those of AuthenticationType.
    const LegacyAuthMethod method = static_cast<LegacyAuthMethod>(
        Deprecated::LegacyAuthMethodForSecurityOptions(spec.GetSecurityOptions()));
    const UInt16 port = spec.GetPort() ? spec.GetPort() : spec.GetProtocol().GetDefaultPort();

    std::unique_ptr<BenchDriver::TemporaryFolder> bundle;
    std::unique_ptr<GFTP> engine;
    if (ssh) {
        bundle.reset(new BenchDriver::TemporaryFolder("quarn-get"));
        BenchDriver::UseKeyLoginBundle(bundle->Path());
        std::unique_ptr<SFTP> sftp(new SFTP);
        if (!options.ssh.empty())
            sftp->ssh_path = options.ssh;
        SetChildDiedHandler([](int pid) {
            gEndedChild = pid;
            CTask::ChildEnded(pid);
        });
        InstallChildDiedSignalHandler();
        engine = std::move(sftp);
    } else {
        engine.reset(new FTP);
    }
    Session session(std::move(engine));
    GFTP& gftp = session.Engine();

    const auto start = std::chrono::steady_clock::now();
    const std::string& host = spec.GetHost();
    Check(session, session.Run([&] { return gftp.ftp_resolve(host.c_str(), method, 1, nullptr); }),
          "finding " + host);
    // The password travels in a buffer of its own, cleared once the login is over.
    std::vector<char> password(256, '\0');
    if (spec.GetPassword())
        std::strncpy(password.data(), spec.GetPassword()->c_str(), password.size() - 1);
    const bool tls = auth == SecurityOptions::auth_TLS;
    const DomainError opened = session.Run([&] {
        return gftp.ftp_open(host.c_str(), port, spec.GetUser().c_str(), password.data(), method, tls || ssh,
                             true);
    });
    std::fill(password.begin(), password.end(), '\0');
    Check(session, opened, "connecting to " + host);
    char folder[4096];
    Check(session, session.Run([&] { return gftp.ftp_info(folder, sizeof folder); }), "logging in");

    const std::string& path = spec.GetPath();
    std::vector<char> buffer(kBufferSize);
    SInt64 bytes = 0;
    int items = 0;
    if (options.list || options.mirror) {
        if (!path.empty())
            Check(session, session.Run([&] { return gftp.ftp_cwd(path.c_str()); }),
                  "opening the folder " + path);
    }
    if (options.list) {
        const CodedFFnameList list = List(session);
        for (int index = 1; index <= list.Count(); ++index) {
            CodedFFname record;
            if (list.Get(index, &record))
                std::printf("%s\n", FormatRecord(record).c_str());
        }
        items = list.Count();
    } else if (options.mirror && options.put) {
        for (const std::string& name : LocalFiles(options.local)) {
            bytes += Store(session, Joined(options.local, name), name, buffer);
            ++items;
        }
    } else if (options.mirror) {
        if (mkdir(options.local.c_str(), 0755) != 0 && errno != EEXIST)
            throw Failure("cannot make the folder " + options.local + ": " + std::strerror(errno));
        const CodedFFnameList list = List(session);
        for (int index = 1; index <= list.Count(); ++index) {
            CodedFFname record;
            if (!list.Get(index, &record) || record.code != kCodedFile || !IsEntryName(record.name) ||
                std::strchr(record.name, '/'))
                continue;
            bytes += Retrieve(session, record.name, Joined(options.local, record.name), buffer);
            ++items;
        }
    } else if (options.put) {
        bytes = Store(session, options.local, path, buffer);
        items = 1;
    } else {
        bytes = Retrieve(session, path, options.local, buffer);
        items = 1;
    }
    const int child = gftp.ftp_child_pid();
    Check(session, session.Run([&] { return gftp.ftp_quit(); }), "logging out");
    // ssh ends once its input has: waited for, so that its time counts as the driver's.
    if (child > 0)
        Platform::RunLoop::Current().RunUntil([child] { return gEndedChild == child; },
                                              std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(options.list ? stderr : stdout, "%lld bytes, %d items, %.3f seconds, %.1f MB/s\n",
                 (long long)bytes, items, seconds, seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "quarn-get: %s\n", failure.what());
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "quarn-get: %s\n", exception.what());
    }
    return 1;
}
