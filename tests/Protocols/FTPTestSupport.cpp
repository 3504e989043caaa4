/*
 * Starts FTP servers for tests as python3 child processes, drives transfers through an Engine, and
 * checks listings and transcript lines against what a test expects. The server classes only
 * arrange arguments: the FixtureServer constructor spawns the script, reads its port from one pipe
 * and holds the other open until the destructor. The transfer helpers hand closures to
 * Engine::Run, which calls them again while they are pending. The transcript helpers work in a
 * chain: the lines gained during a piece of work are captured, sorted into commands and replies,
 * then checked for order or cut down to a dialogue.
 */
#include "tests/Protocols/FTPTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "tests/Protocols/StoreCalls.h"
#include "tests/Protocols/TreeTransfers.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace FTPTest {

// A failure leaves mPort at 0 and a reason in mProblem instead of throwing, so a test must look at
// Port() before it connects. Only a folder outside the test home also fails the test here.
FixtureServer::FixtureServer(const std::string& fixture, const std::vector<std::string>& more) {
    const ::testing::AssertionResult served = TestSupport::InsideTestHome(more.empty() ? "" : more.front());
    if (!served) {
        ADD_FAILURE() << "the fixture " << fixture << " is not started: " << served.message();
        mProblem = "the fixture " + fixture + " would serve a folder outside the test home";
        return;
    }
    if (!TestSupport::MayStartServer(fixture)) {
        mProblem = "the fixture " + fixture + " may not run in the quick suite";
        return;
    }
    int input[2], output[2];
    // Close-on-exec keeps the pipes' original descriptors out of the fixture; the copies made by
    // dup2 on 0 and 1 stay open. If the fixture inherited the write end of its own input, that
    // input would never end and the destructor would wait forever.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        mProblem = "no pipes";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string script = std::string(QUARN_SOURCE_DIR) + "/scripts/fixtures/" + fixture;
    // The array holds bare pointers into script and more, so both must outlive the spawn call, and
    // the list must end with a null pointer.
    std::vector<char*> arguments{const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
    for (const std::string& argument : more)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const int spawned = posix_spawnp(&mFixture, "python3", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these ends. While this process still held output[1], the
    // read below would never see the end of the pipe if the fixture died without writing a line.
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from waiting for a
        // process that is not ours.
        mFixture = -1;
        close(output[0]);
        mProblem = "python3 could not be started";
        return;
    }
    // The fixture writes its line once the server answers, or ends.
    std::string line;
    char byte;
    // Reading a byte at a time stops exactly at the line's end. The call blocks until the fixture
    // writes a newline or closes its output, which is how the constructor waits for the server to
    // be ready.
    while (read(output[0], &byte, 1) == 1 && byte != '\n')
        line += byte;
    close(output[0]);
    std::istringstream words(line);
    std::string port;
    words >> port;
    // A line such as "2121 name word" gives port 2121 and the details {"name", "word"}. Checking
    // for digits and length first keeps stoi from throwing on an empty or odd line.
    if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit)) {
        mPort = uint16_t(std::stoi(port));
        for (std::string word; words >> word;)
            mDetails.push_back(word);
        return;
    }
    int status = 0;
    // The fixture's input is still open here, so this wait counts on a fixture without a port
    // ending by itself. Clearing mFixture afterwards stops the destructor from waiting for the
    // same pid twice.
    waitpid(mFixture, &status, 0);
    mFixture = -1;
    // The exit status is how a fixture tells why it gave up: 77 sets mMissing and 75 sets
    // mPortTaken. Any other status, or death by a signal, leaves both false.
    mMissing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    mPortTaken = WIFEXITED(status) && WEXITSTATUS(status) == 75;
    mProblem = "the fixture " + fixture + " did not start its server";
}

// The input must be closed before the wait: the fixture ends only after it sees that, so the other
// order would hang.
FixtureServer::~FixtureServer() {
    if (mInput >= 0)
        close(mInput); // the fixture stops the server when its input ends
    if (mFixture > 0) {
        int status;
        waitpid(mFixture, &status, 0);
    }
}

namespace {

// The root has to come first because the FixtureServer constructor checks the first argument as
// the served folder.
std::vector<std::string> RootFirst(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{root};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

} // namespace

Vsftpd::Vsftpd(const std::string& root, const std::string& fixture, const std::vector<std::string>& arguments)
    : FixtureServer(fixture, RootFirst(root, arguments)) {}

Proftpd::Proftpd(const std::string& root, const std::vector<std::string>& directives)
    : FixtureServer("proftpd-writable.py", RootFirst(root, directives)) {}

PureFtpd::PureFtpd(const std::string& root, const std::vector<std::string>& options)
    : FixtureServer("pureftpd-server.py", RootFirst(root, options)) {}

PyFtpdlib::PyFtpdlib(const std::string& root, const std::string& certificate, const std::string& key)
    : FixtureServer("pyftpdlib-server.py", certificate.empty()
                                               ? std::vector<std::string>{root}
                                               : std::vector<std::string>{root, "--tls", certificate, key}) {}

InetutilsFtpd::InetutilsFtpd(const std::string& root) : FixtureServer("inetutils-ftpd.py", {root}) {}

// std::to_string writes six decimals, so the default timeout reaches the fixture as
// "data_timeout=10.000000".
TwistedFtp::TwistedFtp(const std::string& root, double data_timeout, bool drop_ahead)
    : FixtureServer("twisted-ftp.py",
                    drop_ahead
                        ? std::vector<std::string>{root, "data_timeout=" + std::to_string(data_timeout),
                                                   "commands_ahead=drop"}
                        : std::vector<std::string>{root, "data_timeout=" + std::to_string(data_timeout)}) {}

SInt64 ListedDate(time_t modified, time_t now) {
    // Integer division cuts off the part a listing does not show. A modified value of 1000000
    // becomes 999960 when it is under 30 days old (whole minutes) and 950400 otherwise (whole
    // days).
    const time_t shown = now - modified < 30 * 86400 ? modified / 60 * 60 : modified / 86400 * 86400;
    return SInt64(shown) + kMacSecondsOfUnixEpoch;
}

void SetModificationTime(const std::string& path, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::map<std::string, Expected> Listed(const CodedFFnameList& list) {
    std::map<std::string, Expected> listed;
    // Records are numbered from 1, so Count() itself is the last valid index.
    for (int index = 1; index <= list.Count(); ++index) {
        CodedFFname record;
        if (!list.Get(index, &record)) {
            ADD_FAILURE() << "record " << index << " of " << list.Count() << " cannot be read";
            continue;
        }
        EXPECT_EQ(listed.count(record.name), 0u) << "listed twice: " << record.name;
        listed.emplace(record.name, Expected{record.code, record.size, record.ldate});
    }
    return listed;
}

void ExpectRecords(const std::map<std::string, Expected>& listed,
                   const std::map<std::string, Expected>& expected) {
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto& item : expected) {
        const auto found = listed.find(item.first);
        if (found == listed.end()) {
            ADD_FAILURE() << "not listed: " << item.first;
            continue;
        }
        EXPECT_EQ(found->second.code, item.second.code) << item.first;
        EXPECT_EQ(found->second.size, item.second.size) << item.first;
        EXPECT_EQ(found->second.ldate, item.second.ldate) << item.first;
    }
    // The loop above cannot notice names that only listed holds; this second pass reports them by
    // name, where the size check gives only the counts.
    for (const auto& item : listed)
        EXPECT_EQ(expected.count(item.first), 1u) << "listed, but not in the folder: " << item.first;
}

DomainError OpenAnonymous(Engine& engine, uint16_t port, LegacyAuthMethod auth_type) {
    return engine.Open(port, auth_type);
}

// An empty file gives the digest of no bytes, so "" stands apart as the sign that the file could
// not be opened.
std::string FileSha256(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return "";
    Sha256 sha;
    std::vector<char> block(kBlock);
    ssize_t got;
    while ((got = read(file, block.data(), block.size())) > 0)
        sha.Add(block.data(), size_t(got));
    close(file);
    return sha.Hex();
}

DomainError RetrieveWhole(Engine& engine, const char* path, std::string* got, const char* next) {
    // TreeTransfers gets the engine's Run as a function, so each operation it passes to that
    // function is repeated until it ends or Run's default limit passes.
    return TreeTransfers::RetrieveWhole(
        engine.ftp, [&](const std::function<DomainError()>& operation) { return engine.Run(operation); },
        path, got, next);
}

DomainError StoreSetup(Engine& engine, const char* path, bool unique, bool resume, SInt64 local_size,
                       SInt64* offset, const LocalBytes& local) {
    return engine.Run([&] {
        return StoreCalls::SetUp(engine.ftp, path, true, false, unique, resume, local_size, local, offset);
    });
}

std::vector<ResumeCheckCase> ResumeCheckCases(const DomainError& complete) {
    const std::string local = std::string(99, 'L') + "\n";
    const std::string large = TestSupport::RandomBytes(200000, 41);
    std::string flipped = large.substr(0, 150000);
    // The server's copy is the first 150000 bytes of large with one bit changed 1000 bytes before
    // its end. A check of the length or of the first bytes alone would take it for a true start of
    // the file.
    flipped[149000] ^= 1;
    return {
        {"shorter, of other bytes", local, std::string(39, 'S') + "\n", kResumeNotTheStartError},
        {"longer", local, std::string(199, 'S') + "\n", kResumeServerHoldsMoreError},
        {"as long, of other bytes", local, std::string(99, 'S') + "\n", kResumeNotTheStartError},
        {"one byte other near its end", large, flipped, kResumeNotTheStartError},
        {"as long and the same", local, local, complete},
    };
}

LocalBytes BytesOf(const std::string& contents) {
    // The contents are captured by value because the returned function outlives the argument. With
    // 100 bytes, a request for 64 at offset 90 gives 10, offset 100 gives 0 and offset 101 gives
    // -1.
    return [contents](SInt64 offset, char* buffer, long length) -> long {
        if (offset < 0 || offset > SInt64(contents.size()))
            return -1;
        const size_t count = std::min(size_t(length), contents.size() - size_t(offset));
        std::memcpy(buffer, contents.data() + offset, count);
        return long(count);
    };
}

// The variables outside the closure carry the upload from one call to the next. A size of 2.5 MiB
// goes out as blocks of 1, 1 and 0.5 MiB, the last one final; a size of 0 sends one empty final
// block. Later calls pass length 0 with final_given still true until the upload ends.
DomainError Store(Engine& engine, SInt64 size, const std::function<void(char*, size_t)>& fill, Stored* stored,
                  UInt32 permissions, SInt64 modtime, std::chrono::milliseconds limit) {
    std::vector<char> block(kBlock);
    SInt64 left = size;
    bool final_given = false;
    char name[4096] = "";
    return engine.Run(
        [&] {
            long length = 0;
            if (!final_given) {
                // This test must come before fill: a block is made once and counted off left at
                // once, so making it before it can be handed over would lose its bytes.
                if (!engine.ftp.ftp_can_write())
                    return kPending;
                length = long(std::min<SInt64>(left, SInt64(kBlock)));
                fill(block.data(), size_t(length));
                left -= length;
                final_given = left == 0;
            }
            UInt32 permissions_out = 0;
            SInt64 modtime_out = 0;
            const DomainError result =
                StoreCalls::Store(engine.ftp, block.data(), length, permissions, final_given, name,
                                  sizeof name, &permissions_out, modtime, &modtime_out);
            // Measured after each call, pending ones too, since the peak comes during the upload.
            // The maximum is never reset here, so a Stored used again keeps its earlier peak; the
            // other fields are set only when the upload ends within the limit.
            stored->most_in_flight = std::max(stored->most_in_flight, engine.ftp.ftp_bytes_in_flight());
            if (!result.IsPending()) {
                stored->name = name;
                stored->permissions = permissions_out;
                stored->modtime = modtime_out;
            }
            return result;
        },
        limit);
}

std::string TranscriptText() {
    std::string text = GetTranscriptWindow().Text();
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

void EmptyTranscript() {
    GetTranscriptWindow().Prune(0, 0);
}

std::vector<std::string> TranscriptLinesWritten(const std::function<void()>& write) {
    EmptyTranscript();
    const std::string before = TranscriptText();
    write();
    const std::string after = TranscriptText();
    // Text is only added at the end unless the window is pruned, so the old text must still be the
    // start of the new. Otherwise the cut at before.size() would fall in the wrong place.
    if (after.compare(0, before.size(), before) != 0) {
        ADD_FAILURE() << "the transcript was pruned while its lines were written";
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream added(after.substr(before.size()));
    for (std::string line; std::getline(added, line);)
        lines.push_back(line);
    return lines;
}

namespace {

// A code line that ends a reply: 2xx to 5xx and a space (1xx replies are preliminary).
bool IsFinalReplyLine(const std::string& line) {
    // "226 Done" counts, while "220-Welcome" does not, as the hyphen marks a reply that goes on.
    // The casts matter because isdigit is undefined for negative char values.
    return line.size() >= 4 && line[0] >= '2' && line[0] <= '5' && isdigit(UInt8(line[1])) &&
           isdigit(UInt8(line[2])) && line[3] == ' ';
}

bool IsPreliminaryReplyLine(const std::string& line) {
    return line.size() >= 4 && line[0] == '1' && isdigit(UInt8(line[1])) && isdigit(UInt8(line[2])) &&
           line[3] == ' ';
}

// A command line: a command word of three or four capitals, alone or before a space.
bool IsCommandLine(const std::string& line) {
    size_t word = 0;
    while (word < line.size() && isupper(UInt8(line[word])))
        ++word;
    // "PASV" and "RETR a" count; "OK" has too few capitals, and "Opening" has only one before its
    // small letters.
    return (word == 3 || word == 4) && (word == line.size() || line[word] == ' ');
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

// Two counters are kept in step. The greeting brings answered to 1, level with asked; USER raises
// asked to 2 and its 331 raises answered to 2. Preliminary replies such as 150 change neither,
// since the command's final reply is still to come.
void ExpectEachReplyAfterItsCommand(const std::vector<std::string>& lines) {
    size_t asked = 1; // the connection itself, which the greeting answers
    size_t answered = 0;
    for (const std::string& line : lines) {
        if (IsCommandLine(line)) {
            EXPECT_EQ(answered, asked)
                << "\"" << line << "\" stands before the reply to the command before it in\n"
                << Joined(lines);
            ++asked;
        } else if (IsFinalReplyLine(line)) {
            ++answered;
            EXPECT_EQ(answered, asked) << "\"" << line << "\" answers no command before it in\n"
                                       << Joined(lines);
        }
    }
    // Catches a last command that got no reply, and a list without even a greeting, where asked is
    // 1 and answered 0.
    EXPECT_EQ(answered, asked) << Joined(lines);
}

// An empty dialogue doubles as the sign that start has not been met. So start must itself be a
// command or reply line; otherwise it is never added and the result stays empty.
std::vector<std::string> DialogueFrom(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> dialogue;
    for (const std::string& line : lines)
        if ((!dialogue.empty() || line == start) &&
            (IsCommandLine(line) || IsFinalReplyLine(line) || IsPreliminaryReplyLine(line)))
            dialogue.push_back(line);
    return dialogue;
}

std::vector<std::string> WithoutEarlyDataCheck(std::vector<std::string> dialogue) {
    // Comparing at + 1 with the size, rather than at with size() - 1, keeps an empty dialogue from
    // wrapping around. A SIZE answered by anything but 213 stays in.
    for (size_t at = 0; at + 1 < dialogue.size(); ++at)
        if (dialogue[at].compare(0, 5, "SIZE ") == 0 && dialogue[at + 1].compare(0, 4, "213 ") == 0) {
            dialogue.erase(dialogue.begin() + long(at), dialogue.begin() + long(at) + 2);
            break;
        }
    return dialogue;
}

bool MakeTestCertificate(std::string* certificate, std::string* key) {
    static int made = 0;
    const std::string folder = TestSupport::MakeTemporaryFolder("ftps-certificate");
    *certificate = folder + "/server.pem";
    *key = folder + "/server.key";
    // A subject of its own (the trust store finds a trusted one by its subject), which begins
    // with the name that the certificate sheet's tests look for.
    const std::string subject = "/CN=localhost " + std::to_string(getpid()) + "-" + std::to_string(++made);
    // The quotes keep the subject, which holds a space, as one shell argument. With -nodes the key
    // is written unencrypted, so a server can load it without a passphrase.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '" + subject +
                             "' -addext subjectAltName=IP:127.0.0.1 -keyout " + *key + " -out " +
                             *certificate + " >/dev/null 2>&1";
    return std::system(make.c_str()) == 0;
}

void TrustTestCertificate(const std::string& certificate) {
    const char* folder = getenv("SSL_CERT_DIR");
    ASSERT_NE(folder, nullptr) << "the test program's entry names no folder of trusted certificates";
    int status = -1;
    std::string hash = TestSupport::RunProgram(
        {"openssl", "x509", "-subject_hash", "-noout", "-in", certificate}, "", &status);
    // The hash becomes a file name, so the newline that openssl prints after it must go.
    hash.erase(hash.find_last_not_of(" \n") + 1);
    ASSERT_EQ(status, 0) << hash;
    // OpenSSL looks for a trusted certificate in such a folder under its subject hash and a number
    // counted from 0. A second certificate with the same subject would overwrite this file, which
    // is why each one made here has its own.
    TestSupport::WriteWholeFile(std::string(folder) + "/" + hash + ".0",
                                TestSupport::ReadWholeFile(certificate));
}

bool MayListenOn(UInt16 port) {
    // 1024 is the usual Linux bound and stays in force when the file cannot be opened. With it,
    // port 990 needs root; where the system's setting is 0, any port will do.
    int first = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first;
    return port >= first || geteuid() == 0;
}

} // namespace FTPTest
