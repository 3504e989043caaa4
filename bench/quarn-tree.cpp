// quarn-tree: downloads a remote folder with everything in it through the session engine, as a
// window's Get of a folder does: one do_command(CMD_GET) with the folder as the one item of its
// names, which opens a window record (with a controller of the driver's own, which shows nothing),
// connects, and runs the recursive-download states into the download folder. With --put it
// uploads a local folder with everything in it into a remote folder, as a window's Put of a
// local folder does: one do_command(CMD_PUT) in the remote folder with the local folder as the
// one reference, which runs the recursive-upload states. The driver sleeps on the run loop until
// the command has ended and the window rests, then logs out. It exists to measure the engine
// against other clients (bench/run); see bench/README.md.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "Application/Engine/ChildProcessRelay.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Platform/FileManager.h"
#include "Platform/MonotonicClock.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/GFTP.h"
#include "Protocols/sftpobj.h"
#include "Utilities/Alias.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TextWindow.h"
#include "Utilities/TransferWindowError.h"
#include "bench/DriverSupport.h"

using BenchDriver::Failure;

namespace {

// The command gets this long to end; the engine's own time-outs end a stalled one much sooner.
constexpr auto kCommandLimit = std::chrono::hours(2);
// The log-out after it.
constexpr auto kQuitLimit = std::chrono::seconds(60);

Platform::RunLoop& Loop() {
    return Platform::RunLoop::Current();
}

// The window of the download: no widgets, nothing shown. Every other outlet of the record side is
// the base class's, which ignores what it is given.
class TreeWindowController : public TransferWindowControllerBase {
public:
    bool HasWindow() const override { return true; }
    Utilities::AlertWindowRef AlertWindow() const override { return nullptr; }
    void SetDocumentEdited(bool) override {}
};

// The windows' side of the engine without windows: every question is cancelled on a later pass of
// the loop (noted on standard error: a question means the download cannot go on unattended), and
// the text of a failed command's error sheet is kept for the driver to print.
class UnattendedSessionInterface : public SessionInterface {
public:
    void AskForTransferWindowPassword(TransferWindow*, const PasswordRequest&, TextHandler,
                                      Handler cancel) override {
        Cancel("a password", cancel);
    }
    void ShowCertificateTrustSheet(TransferWindow*, const CertificateQuestion&, TrustHandler,
                                   Handler cancel) override {
        Cancel("trust in the server's certificate", cancel);
    }
    void RunTransferWindowNameSheet(TransferWindow*, const std::string&, const std::string&, TextHandler,
                                    Handler cancel) override {
        Cancel("a name", cancel);
    }
    void ChooseDownloadFolder(TransferWindow*, const std::string&, const std::string&, FolderHandler,
                              Handler cancel) override {
        Cancel("a download folder", cancel);
    }
    void ShowConfirmAlertSheet(TransferWindow*, const std::string& message,
                               const boost::optional<std::string>&, const std::string&,
                               const boost::optional<std::string>&, const boost::optional<std::string>&,
                               Handler, Handler cancel) override {
        Cancel("a confirmation (" + message + ")", cancel);
    }
    void ShowTransferWindowError(TransferWindow*, const TransferWindowError&, const std::string& text,
                                 Handler dismissed) override {
        if (!errorText.empty())
            errorText += "\n";
        errorText += text;
        Later(dismissed);
    }
    void OpenNewConnectionWindow(TransferWindow*, const ItemAccessSpecConstPtr&, const DomainError&,
                                 bool) override {}
    boost::optional<Utilities::TextWindowRef> OpenTextWindow(const std::string& title) override {
        return Utilities::TextWindowRef(title, false);
    }
    void RequestUserAttention(TransferWindow*) override {}

    // The error sheets shown, one a line, their CR line ends as LF.
    std::string errorText;

private:
    static void Later(const Handler& handler) {
        if (handler)
            Loop().Post(handler);
    }
    static void Cancel(const std::string& what, const Handler& cancel) {
        std::fprintf(stderr, "quarn-tree: the engine asked for %s: cancelled\n", what.c_str());
        Later(cancel);
    }
};

// The protocol object's side of the log-out, once the window has let it go, driven as a window
// drives it: QUIT is called until it is no longer pending; false when it did not end in time.
bool LogOut(GFTP* object) {
    BenchDriver::Waker waker(object);
    return !waker.Run([object] { return object->ftp_quit(); }, kQuitLimit).IsPending();
}

// The last child process that the child-signal relay reaped.
int gEndedChild = -1;

struct Options {
    bool verbose = false;
    bool counting = false;
    bool put = false;
    std::string ssh;
    std::string url;
    std::string local;
};

[[noreturn]] void Usage() {
    std::fputs("usage: quarn-tree [-v] [--ssh PROGRAM] [--counting] URL/FOLDER LOCAL-FOLDER\n"
               "       quarn-tree [-v] [--ssh PROGRAM] [--counting] --put LOCAL-FOLDER URL/\n"
               "  downloads the remote folder FOLDER with everything in it into LOCAL-FOLDER (an\n"
               "  existing folder), as LOCAL-FOLDER/FOLDER; with --put uploads the local folder with\n"
               "  everything in it into the remote folder URL/, as a folder of the same name;\n"
               "  --counting runs the counting pass first\n",
               stderr);
    std::exit(2);
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-v")
            options.verbose = true;
        else if (argument == "--counting")
            options.counting = true;
        else if (argument == "--put")
            options.put = true;
        else if (argument == "--ssh" && i + 1 < argc)
            options.ssh = argv[++i];
        else if (!argument.empty() && argument[0] == '-')
            Usage();
        else
            operands.push_back(argument);
    }
    if (operands.size() != 2)
        Usage();
    options.url = operands[options.put ? 1 : 0];
    options.local = operands[options.put ? 0 : 1];
    return options;
}

// The settings and the files the engine reads and writes (preferences, resume records, caches)
// live in the driver's temporary folder, never the user's; nothing reaches the user's session bus
// (the keyring).
void UseOwnSettings(const std::string& folder) {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::string path = folder + "/" + variable;
        if (mkdir(path.c_str(), 0700) != 0)
            throw Failure("cannot make " + path + ": " + std::strerror(errno));
        setenv(variable, path.c_str(), 1);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-session-bus").c_str(), 1);
    // The environment's download folder would win over the one set below.
    unsetenv("DownloadFolder");
}

// The names in the folder.
std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        throw Failure("cannot read the folder " + folder + ": " + std::strerror(errno));
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.insert(entry->d_name);
    closedir(dir);
    return names;
}

// The regular files at or below the path and their bytes.
void CountFiles(const std::string& path, long long* files, long long* bytes) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISREG(status.st_mode)) {
        ++*files;
        *bytes += status.st_size;
    } else if (S_ISDIR(status.st_mode)) {
        for (const std::string& name : FolderEntries(path))
            CountFiles(path + "/" + name, files, bytes);
    }
}

// No command runs and the window rests, connected or not; a window whose connection failed
// (failed: the failure callback has run) rests unconnected.
bool Resting(const TransferWindow* w, bool failed) {
    return (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC ||
            (failed && w->quarn_state == NOT_CONNECTED)) &&
           !w->command.request.cmd;
}

int Main(int argc, char** argv) {
    const Options options = ParseArguments(argc, argv);
    const BenchDriver::TemporaryFolder scratch("quarn-tree");
    UseOwnSettings(scratch.Path());
    if (options.verbose)
        Utilities::SetTextWindowFactory([] { return std::make_unique<BenchDriver::MirroredTextWindow>(); });

    RemoteItemSpecPtr spec = RemoteItemSpec::TryCreateFromURL(
        options.url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    if (!spec)
        throw Failure("the URL does not parse: " + options.url);
    const SecurityOptions::AuthenticationType auth = spec->GetSecurityOptions()->GetAuthType();
    if (auth != SecurityOptions::auth_Plain && auth != SecurityOptions::auth_TLS &&
        auth != SecurityOptions::auth_SSH)
        throw Failure("only plain FTP, FTP over TLS and SFTP are driven here");
    struct stat status;
    if (stat(options.local.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw Failure("no folder " + options.local);
    const std::string local = std::filesystem::absolute(options.local).lexically_normal().string();
    const char* const what = options.put ? "upload" : "download";

    // A download runs in the folder's parent on the folder's name, as a window's Get of a
    // selected folder does: the one item is the folder, with the security of the connection it
    // was listed on. An upload runs in the remote folder itself, as a window's Put of a local
    // folder does: the one reference is the local folder, sent as raw data as the other clients
    // send it.
    RemoteItemSpecPtr location = spec;
    CodedFFnameList names;
    Utilities::Handle refs;
    UInt64 flags = 0;
    if (options.put) {
        FSRef folder;
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(local.c_str()), &folder, nullptr) != noErr)
            throw Failure("no reference to " + local);
        refs = Utilities::Handle(&folder, Size(sizeof folder));
        flags = encode_upload_args({BINARY_FORMAT, BINARY_FORMAT});
    } else {
        const std::string name = spec->GetName();
        if (name.empty())
            throw Failure("the URL names no folder: " + options.url);
        location = spec->GetParent();
        if (!location)
            location = spec->GetServerSpec();
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
        if (name.size() >= sizeof item.name)
            throw Failure("the folder's name is too long");
        item.code = kCodedFolder;
        Deprecated::LegacyAuthForSecurityOptions(spec->GetSecurityOptions(), item.authentication,
                                                 item.encrypt);
        names.Append(item);
    }

    InstallSessionEngine();
    AllocateTransferWindows();
    SetTransferWindowControllerFactory([] {
        NewTransferWindowController made;
        made.controller = std::make_unique<TreeWindowController>();
        return made;
    });
    const auto interface = std::make_shared<UnattendedSessionInterface>();
    SetSessionInterface(interface);
    DownloadFolder.Set(Utilities::Alias(Utilities::FileRef(local, true)));
    UseDownloadFolder.Set(true);
    DisplayOverallProgress.Set(options.counting);
    if (auth == SecurityOptions::auth_SSH) {
        BenchDriver::UseKeyLoginBundle(scratch.Path());
        SetChildDiedHandler([](int pid) {
            gEndedChild = pid;
            child_died(pid);
        });
        InstallChildDiedSignalHandler();
        if (!options.ssh.empty()) {
            const std::string ssh = options.ssh;
            SetProtocolObjectFactory([ssh](TransferWindow* w) -> GFTP* {
                if (w->connection.auth_code != SInt32(LegacyAuthMethod::SSH))
                    return new FTP;
                auto* sftp = new SFTP;
                sftp->ssh_path = ssh;
                return sftp;
            });
        }
    }

    // What a download brings is what the local folder did not hold before: the folder, under the
    // remote folder's name, or the engine's numbered one when that is taken.
    const std::set<std::string> before = FolderEntries(local);
    const auto start = std::chrono::steady_clock::now();
    ItemAccessSpecConstOptionalPtr access = boost::make_shared<ItemAccessSpec>(location, SessionOptions());
    TransferWindow* w = nullptr;
    bool succeeded = false;
    bool failed = false;
    const OSStatus begun = do_command(CommandRequest(options.put ? CMD_PUT : CMD_GET)
                                          .WithItem(access)
                                          .WithNames(options.put ? nullptr : &names)
                                          .WithFiles(options.put ? refs.Get() : nullptr)
                                          .WithFlags(flags)
                                          .InNewWindow()
                                          .OnSuccess([&](TransferWindow*) { succeeded = true; })
                                          .OnFailure([&](TransferWindow*) { failed = true; }),
                                      &w);
    if (begun != noErr || !w)
        throw Failure("the command did not start (status " + std::to_string(begun) + ")");
    const UInt32 serial = w->serial;
    // The window ends the command, then shows its folder again and rests; a failure may close it.
    // A download ends with one of the two callbacks; an upload has no success callback (only its
    // failure runs one): it has succeeded when the window rests after it without a failure.
    const bool rested = Loop().RunUntil(
        [&] {
            TransferWindow* window = TransferWindowFromSerial(serial);
            return !window || ((succeeded || failed || options.put) && Resting(window, failed));
        },
        kCommandLimit);
    w = TransferWindowFromSerial(serial);
    if (!rested)
        throw Failure(std::string("the ") + what + " did not end in time (state " +
                      (w ? quarn_state_name(w->quarn_state) : "none") + ")");
    if (options.put)
        succeeded = w && !failed && interface->errorText.empty();
    if (!succeeded) {
        std::string text = interface->errorText;
        for (char& c : text)
            if (c == '\r')
                c = '\n';
        throw Failure(std::string("the ") + what + " failed" + (text.empty() ? std::string() : ": " + text));
    }

    // The log-out, as the window's disconnection sends it, but without the teardown's wait of a
    // second first: the driver takes the protocol object from the window and sends QUIT itself.
    if (w && w->connection.gftp) {
        std::unique_ptr<GFTP> object(w->connection.gftp);
        w->connection.gftp = nullptr;
        do_disconnect(w, 1, 0, false);
        const int child = object->ftp_child_pid();
        if (!LogOut(object.get()))
            std::fprintf(stderr, "quarn-tree: the server did not answer QUIT in time\n");
        object->ftp_close();
        // ssh ends once its input has: waited for, so that its time counts as the driver's.
        if (child > 0)
            Loop().RunUntil([child] { return gEndedChild == child; }, std::chrono::seconds(10));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // An upload counts what it sent: the local folder's files.
    long long files = 0, bytes = 0;
    if (options.put)
        CountFiles(local, &files, &bytes);
    else
        for (const std::string& arrived : FolderEntries(local))
            if (!before.count(arrived))
                CountFiles(local + "/" + arrived, &files, &bytes);
    std::printf("%lld bytes, %lld files, %.3f seconds, %.1f MB/s\n", bytes, files, seconds,
                seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "quarn-tree: %s\n", exception.what());
    }
    return 1;
}
