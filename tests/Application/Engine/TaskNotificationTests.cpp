/*
 * Checks what a notification does at each setting: the beep, the speech, the sound and the request
 * for attention. Direct calls of do_notif come first, then real commands on a vsftpd session, and
 * at the end the system's own backend. The fixture puts a recording backend in place, and the
 * tests compare its call list, the calls of the windows' layer and the transcript with what a
 * table row expects. The backend is shared state set through SetTaskNotificationBackend, so the
 * tests of the system's one choose it with a null pointer before they use it. The lists only grow,
 * so they are cleared before each step that is measured.
 */
#include "Application/Engine/TaskNotification.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Platform/RunLoop.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Records every sound and speech, and answers the sound look-ups as told.
class RecordingBackend : public TaskNotificationBackend {
public:
    // The call is noted before the answer is returned, so a look-up answered with notFound or
    // failed is in the list too.
    Playing PlayThemeSound(const std::string& name) override {
        calls.push_back("theme " + name);
        return theme;
    }
    Playing PlaySoundFile(const std::string& path) override {
        calls.push_back("file " + path);
        return file;
    }
    void Speak(const std::string& text) override { calls.push_back("speak " + text); }

    // One list for all three calls, so that their order can be compared: a name tried as a theme
    // sound and then as a file gives "theme x", "file x".
    std::vector<std::string> calls;
    // Both look-ups find nothing until a test says otherwise.
    Playing theme = Playing::notFound;
    Playing file = Playing::notFound;
};

using Playing = TaskNotificationBackend::Playing;

// The text of the whole transcript so far; callers take its size before a step and look only at
// what was added after it.
std::string Transcript() {
    return GetTranscriptWindow().Text();
}

class TaskNotification : public ServerSessionTestBase {
protected:
    // The base comes first, since mAlerts, used below, is not this class's own. The application
    // starts inactive because an active one silences notifications that are not forced.
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        mBackend = std::make_shared<RecordingBackend>();
        SetTaskNotificationBackend(mBackend);
        mAlerts->SetApplicationActive(false);
        app_in_background = false;
    }
    void TearDown() override {
        app_in_background = false;
        // A null pointer brings back the system's backend, so the recorder does not stay in place
        // for the tests that follow.
        SetTaskNotificationBackend(nullptr);
        ServerSessionTestBase::TearDown();
    }
    // The calls of the windows' layer of these kinds, in order.
    std::vector<std::string> Calls(const std::vector<std::string>& kinds) const {
        // The outer loop runs over the calls made, so the result keeps their order and their
        // repeats, whatever the order of the kinds asked for: beep, folder, beep asked for as
        // {"folder", "beep"} gives beep, folder, beep.
        std::vector<std::string> chosen;
        for (const std::string& kind : Kinds())
            for (const std::string& wanted : kinds)
                if (kind == wanted)
                    chosen.push_back(kind);
        return chosen;
    }

    // The same object is given to SetTaskNotificationBackend, so an answer changed here holds from
    // the next look-up on.
    std::shared_ptr<RecordingBackend> mBackend;
};

TEST_F(TaskNotification, EachKindSignalsOnceThroughItsBackendUnlessTheApplicationIsActive) {
    // The file exists, but the recorder never opens it: the row's answer for the file decides
    // whether it counts as played.
    const std::string soundFile = TestSupport::MakeTemporaryFolder("notify-sound") + "/done.oga";
    TestSupport::WriteWholeFile(soundFile, "not really a sound");
    struct Case {
        const char* what;
        int kind;
        std::string name;
        bool active, force;
        Playing theme, file;
        std::vector<std::string> backend;
        int beeps;
        bool notFoundLine;
    };
    // By these rows kind 1 beeps, 3 speaks a fixed text and 4 looks its name up as a theme sound,
    // then as a file only if the theme answered notFound. Kinds 0, 2 and 5 do nothing even when
    // forced. An active application silences 1, 3 and 4; force brings 1 and 3 back. Force does not
    // help a sound without a name.
    const Case cases[] = {
        {"beep", 1, "", false, false, Playing::notFound, Playing::notFound, {}, 1, false},
        {"beep while active", 1, "", true, false, Playing::notFound, Playing::notFound, {}, 0, false},
        {"forced beep while active", 1, "", true, true, Playing::notFound, Playing::notFound, {}, 1, false},
        {"speech",
         3,
         "",
         false,
         false,
         Playing::notFound,
         Playing::notFound,
         {"speak Quarn task complete"},
         0,
         false},
        {"speech while active", 3, "", true, false, Playing::notFound, Playing::notFound, {}, 0, false},
        {"forced speech while active",
         3,
         "",
         true,
         true,
         Playing::notFound,
         Playing::notFound,
         {"speak Quarn task complete"},
         0,
         false},
        {"theme sound",
         4,
         "complete",
         false,
         false,
         Playing::started,
         Playing::notFound,
         {"theme complete"},
         0,
         false},
        {"sound file",
         4,
         soundFile,
         false,
         false,
         Playing::notFound,
         Playing::started,
         {"theme " + soundFile, "file " + soundFile},
         0,
         false},
        {"no such sound",
         4,
         "no-such-sound",
         false,
         false,
         Playing::notFound,
         Playing::notFound,
         {"theme no-such-sound", "file no-such-sound"},
         0,
         true},
        // A sound system that cannot play has said so in its log; no file is tried, nothing written.
        {"no sound system",
         4,
         "complete",
         false,
         false,
         Playing::failed,
         Playing::notFound,
         {"theme complete"},
         0,
         false},
        {"sound without a name", 4, "", false, true, Playing::started, Playing::started, {}, 0, false},
        {"sound while active", 4, "complete", true, false, Playing::started, Playing::started, {}, 0, false},
        {"none", 0, "complete", false, true, Playing::started, Playing::started, {}, 0, false},
        {"kind 2", 2, "complete", false, true, Playing::started, Playing::started, {}, 0, false},
        {"kind 5", 5, "complete", false, true, Playing::started, Playing::started, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mInterface->calls.clear();
        mBackend->calls.clear();
        mBackend->theme = c.theme;
        mBackend->file = c.file;
        mAlerts->SetApplicationActive(c.active);
        // Taken just before the call, so that the rows before this one do not count.
        const size_t before = Transcript().size();
        do_notif(c.kind, c.name.c_str(), c.force);
        EXPECT_EQ(mBackend->calls, c.backend);
        // The beep goes through the windows' layer and not through the backend, so it is counted
        // in the other list.
        EXPECT_EQ(int(Calls({"beep"}).size()), c.beeps);
        const std::string written = Transcript().substr(before);
        // The added text is compared as a whole: "do_notif() sound file not found: no-such-sound"
        // with a carriage return for the one row that finds nothing, and an empty string for the
        // others, so a stray line fails too.
        EXPECT_EQ(written, c.notFoundLine ? "do_notif() sound file not found: " + c.name + "\r" : "");
    }
    // A null name counts like an empty one: no look-up, even when forced. The last row expects an
    // empty list, so an entry found here comes from this call.
    do_notif(4, nullptr, true);
    EXPECT_TRUE(mBackend->calls.empty());
}

TEST_F(TaskNotification, WithTheAttentionMarkOnATaskEndAlsoAsksForTheUsersAttention) {
    // Attention is asked for when the mark is on and the application is inactive. Kind 0 gives no
    // signal of its own and still asks, so the mark does not depend on the kind.
    const struct {
        bool mark, active;
        int kind;
        size_t asked;
    } cases[] = {{true, false, 0, 1}, {true, false, 4, 1}, {true, true, 0, 0}, {false, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mark) + std::to_string(c.active) + std::to_string(c.kind));
        ScopedPreference<bool> mark(NotifyBlinkIcon, c.mark);
        mInterface->calls.clear();
        mAlerts->SetApplicationActive(c.active);
        do_notif(c.kind, "", false);
        EXPECT_EQ(Calls({"attention"}).size(), c.asked);
    }
}

// At the end of a command that the user may not be watching, the chosen notification is given
// once: the listing of the login folder of a real server.
TEST_F(TaskNotification, TheEndOfACommandInTheBackgroundGivesTheChosenNotificationOnce) {
    const std::string root = TestSupport::MakeTemporaryFolder("notify-root");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP();
    TransferWindow* w = NewWindow(64, server.AuthCode());
    ScopedPreference<std::string> sound(NotifySound, std::string("complete"));
    // With the theme sound started, kind 4 ends at its first look-up; an answer of notFound would
    // add "file complete" to the list.
    mBackend->theme = Playing::started;
    struct Case {
        int kind;
        std::vector<std::string> backend;
        int beeps;
    };
    const Case cases[] = {
        {1, {}, 1}, {3, {"speak Quarn task complete"}, 0}, {4, {"theme complete"}, 0}, {0, {}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Set before the command starts, because the notification is given at its end.
        ScopedPreference<int> options(NotifyOptions, c.kind);
        mInterface->calls.clear();
        mBackend->calls.clear();
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        // Read only after the window is idle again. The lists were cleared before the command, so
        // a notification given twice would show as a second entry.
        EXPECT_EQ(mBackend->calls, c.backend);
        EXPECT_EQ(int(Calls({"beep"}).size()), c.beeps);
    }
    // The user works in the application: nothing.
    ScopedPreference<int> options(NotifyOptions, 3);
    // Kind 3 spoke in the loop above while the application was inactive, so an empty list here is
    // due to the active application alone.
    mAlerts->SetApplicationActive(true);
    mBackend->calls.clear();
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mBackend->calls.empty());
}

// Before the download asks where the file goes, a window in the background beeps and comes to
// the front; with the application active and the window the main one nothing changes but the
// request for attention.
TEST_F(TaskNotification, AWindowAsksForAttentionBeforeItsQuestion) {
    const std::string root = TestSupport::MakeTemporaryFolder("notify-attention");
    TestSupport::WriteWholeFile(root + "/file.txt", "contents");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP();
    // Without a fixed download folder the get has to ask where the file goes, and that is the
    // question this test waits for.
    ScopedPreference<bool> useFolder(UseDownloadFolder, false);
    TransferWindow* w = NewWindow(65, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    struct Case {
        const char* what;
        bool background, active, main;
        std::vector<std::string> calls;
        bool toFront; // shown and the application activated
    };
    // The beep needs both the background flag and an inactive application: the last row has the
    // flag set but is active, and stays silent. The window comes to the front unless it is the
    // main one and the application is active, so the second row, active but not main, still moves
    // it.
    const Case cases[] = {
        {"in the background", true, false, false, {"beep", "attention", "folder"}, true},
        {"behind another window", false, true, false, {"attention", "folder"}, true},
        {"the main window of the active application", false, true, true, {"attention", "folder"}, false},
        // Active again before the question: no beep.
        {"active meanwhile", true, true, true, {"attention", "folder"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_in_background = c.background;
        mAlerts->SetApplicationActive(c.active);
        ControllerOf(w).isMain = c.main;
        // The refresh and the rows before may have left calls here, and "activate" is counted
        // below.
        ControllerOf(w).calls.clear();
        mInterface->calls.clear();
        CodedFFnameList names;
        CodedFFname item;
        copy_cstring(item.name, "file.txt", sizeof item.name);
        names.Append(item);
        ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, server.Location(), &names), noErr);
        ASSERT_TRUE(RunUntil([w] { return Resting(w); })) << quarn_state_name(w->quarn_state);
        // The comparison includes the order, so the beep and the request for attention must come
        // before the folder question.
        EXPECT_EQ(Calls({"beep", "attention", "folder"}), c.calls) << ::testing::PrintToString(Kinds());
        const std::vector<std::string>& controller = ControllerOf(w).calls;
        EXPECT_EQ(std::count(controller.begin(), controller.end(), "activate"), c.toFront ? 1 : 0)
            << ::testing::PrintToString(controller);
    }
}

// The system's speech runs spd-say with the text as one argument after "--", never through a
// shell; a missing spd-say is quiet.
TEST(TaskNotificationSystemBackend, SpeechRunsSpdSayWithAnArgumentVector) {
    SetTaskNotificationBackend(nullptr);
    const std::string folder = TestSupport::MakeTemporaryFolder("spd-say");
    const std::string record = folder + "/arguments";
    TestSupport::WriteWholeFile(folder + "/spd-say",
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record +
                                    ".part\"\n/bin/mv \"" + record + ".part\" \"" + record + "\"\n");
    ASSERT_EQ(chmod((folder + "/spd-say").c_str(), 0755), 0);
    // A leading dash, two kinds of command substitution and a pipe: a shell given this text would
    // create the file "ran", and a text split at its blanks would fill several lines of the
    // record.
    const std::string text = "-x $(touch " + folder + "/ran); `touch " + folder + "/ran` | rm -rf ~";
    {
        const ScopedEnvironment path({{"PATH", folder.c_str()}});
        GetTaskNotificationBackend().Speak(text);
    }
    struct stat st;
    // The child tells nobody: its file is looked for every 10 ms, for at most 10 s.
    for (int round = 0; round < 1000 && stat(record.c_str(), &st) != 0; ++round)
        Platform::RunLoop::Current().RunUntil([] { return false; }, 10ms);
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    // The "--" comes first so that a text beginning with "-x" is not read as an option.
    EXPECT_EQ(TestSupport::ReadWholeFile(record), "--\n" + text + "\n");
    EXPECT_NE(stat((folder + "/ran").c_str(), &st), 0);
    {
        // This folder does not exist, so no spd-say can be found. Nothing is compared: the test
        // passes if neither the first call nor the repeated one throws or crashes.
        const ScopedEnvironment path({{"PATH", (folder + "/none").c_str()}});
        GetTaskNotificationBackend().Speak("quiet");
        GetTaskNotificationBackend().Speak("quiet");
    }
}

// Sounds: a file that is not there is not found whatever the sound system; a theme sound that
// does not play (no such sound, no libcanberra, no audio device) is quiet, the same each time.
TEST(TaskNotificationSystemBackend, SoundsThatCannotPlayFailQuietly) {
    SetTaskNotificationBackend(nullptr);
    TaskNotificationBackend& backend = GetTaskNotificationBackend();
    EXPECT_EQ(backend.PlaySoundFile("/nonexistent/sound.oga"), Playing::notFound);
    const size_t before = Transcript().size();
    const Playing first = backend.PlayThemeSound("no-such-theme-sound-of-quarn");
    const Playing second = backend.PlayThemeSound("no-such-theme-sound-of-quarn");
    // Which answer comes, notFound or failed, depends on the machine, so only "not started" and
    // the same answer twice are asked for.
    EXPECT_NE(first, Playing::started);
    EXPECT_EQ(first, second);
    // The backend itself writes nothing to the transcript; the line about a missing sound comes
    // from do_notif.
    EXPECT_EQ(Transcript().size(), before);
}

// A sound server of the test's own: PulseAudio with a null sink, listening on a socket in a folder
// of its own, its log written there. Every stream that reaches it is a line of that log.
class NullSinkSoundServer {
public:
    // Returns once the socket is there, or with mProblem set; the caller must look at Problem()
    // before using the server.
    NullSinkSoundServer() : mFolder(TestSupport::MakeTemporaryFolder("sound-server")) {
        const std::string program = TestSupport::FindProgram("pulseaudio");
        if (program.empty()) {
            mProblem = "no pulseaudio (scripts/install-deps installs it)";
            return;
        }
        // "-n" leaves out the default script, so only the two modules named here are loaded.
        // Without a daemon the process started stays the server itself, which the destructor can
        // then end. The idle time of -1 keeps it running with no client, and anonymous access
        // spares the client a cookie.
        std::vector<std::string> arguments{program,
                                           "-n",
                                           "--daemonize=no",
                                           "--exit-idle-time=-1",
                                           "--disallow-exit",
                                           "--load=module-null-sink",
                                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                               Socket(),
                                           "--log-target=file:" + Log(),
                                           "-v"};
        // Its own home and runtime folder, whoever runs the test.
        std::vector<std::string> environment{"HOME=" + mFolder, "XDG_RUNTIME_DIR=" + mFolder,
                                             "PATH=/usr/bin:/bin"};
        // These arrays point into the strings above, which must stay unchanged until posix_spawn
        // returns. Both end with a null pointer, as the call requires.
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        for (std::string& setting : environment)
            envp.push_back(&setting[0]);
        envp.push_back(nullptr);
        if (posix_spawn(&mProcess, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            mProcess = -1;
            mProblem = "cannot run pulseaudio";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        struct stat st;
        // The socket's appearance is the sign that the server can be reached; the wait is bounded
        // by the deadline of 60 seconds.
        while (stat(Socket().c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > deadline ||
                waitpid(mProcess, nullptr, WNOHANG) == mProcess) {
                mProblem = "pulseaudio did not start: " + TestSupport::ReadWholeFile(Log());
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~NullSinkSoundServer() {
        // The process is -1 when nothing was started, and kill with -1 would signal every process
        // the user may signal.
        if (mProcess > 0) {
            kill(mProcess, SIGTERM);
            waitpid(mProcess, nullptr, 0);
        }
    }
    const std::string& Problem() const { return mProblem; }
    // The server is told to listen at this path and the client gets it in PULSE_SERVER, so both
    // must take it from here.
    std::string Socket() const { return mFolder + "/native"; }
    std::string Log() const { return mFolder + "/log"; }
    // Waits until the log shows a stream with that event identifier.
    bool Received(const std::string& event) const {
        // For "complete" the text looked for is event.id = "complete", quotes included, so a
        // longer name that begins the same does not match.
        const std::string line = "event.id = \"" + event + "\"";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (TestSupport::ReadWholeFile(Log()).find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    std::string mFolder;
    // Empty as long as the server started.
    std::string mProblem;
    pid_t mProcess = -1;
};

// Where a sound server runs, the task-complete sound of the theme reaches it.
TEST(TaskNotificationSystemBackend, AThemeSoundPlaysOnTheSoundServer) {
    // Declared before the environment, so it is destroyed after it: PULSE_SERVER no longer names
    // the socket when the server is ended.
    const NullSinkSoundServer server;
    if (!server.Problem().empty())
        GTEST_SKIP() << server.Problem();
    const std::string address = "unix:" + server.Socket();
    const ScopedEnvironment environment({{"PULSE_SERVER", address.c_str()}});
    // Chosen with PULSE_SERVER already set, so that the sound goes to the test's server and not to
    // the user's.
    SetTaskNotificationBackend(nullptr);
    EXPECT_EQ(GetTaskNotificationBackend().PlayThemeSound("complete"),
              TaskNotificationBackend::Playing::started);
    // The answer "started" tells only that playing began; the server's log shows that the stream
    // arrived.
    EXPECT_TRUE(server.Received("complete")) << TestSupport::ReadWholeFile(server.Log());
    SetTaskNotificationBackend(nullptr);
}

} // namespace
