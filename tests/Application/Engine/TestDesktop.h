// A desktop of the tests' own, for the edits and the opened downloads: desktop folders (with the
// system's MIME database) holding a text editor and a text viewer whose command is a script that
// records its process id and its file in a file of its own and then waits until it is ended
// (exec sleep, so the process id stays the one recorded). The viewer is the default application
// of text/plain; the editor is its one editor (category TextEditor). A fixture puts the desktop in
// place in its SetUp, before anything asks GIO; it stays in place until the test ends.
#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Platform/RunLoop.h"
#include "Utilities/ApplicationRef.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/support/TestSupport.h"

class TestDesktop {
public:
    static constexpr const char* kEditorID = "quarn-test-editor.desktop";
    static constexpr const char* kViewerID = "quarn-test-viewer.desktop";
    // The default application of https addresses.
    static constexpr const char* kBrowserID = "quarn-test-browser.desktop";

    struct Launch {
        pid_t pid = 0;
        std::string file;
    };

    // The process's desktop, made on the first call, in place for the running test: the folders
    // that the test found are named again when it ends (the tests after it, in the same process,
    // may use folders of their own). False (with the reason in problem) when GLib keeps other
    // folders.
    static bool Use(std::string* problem) {
        static TestDesktop* desktop = [] {
            testing::UnitTest::GetInstance()->listeners().Append(new PutBackAtTheEnd);
            return new TestDesktop;
        }();
        sCurrent = desktop;
        if (!desktop->mFolders.environment)
            desktop->PutInPlace();
        if (desktop->mFolders.data != g_get_user_data_dir()) {
            *problem = "GLib keeps other folders than the test desktop's";
            return false;
        }
        return true;
    }
    static TestDesktop& Get() { return *sCurrent; }

    // The launches of each application so far, in order.
    std::vector<Launch> Launches(const char* id) const {
        std::vector<Launch> launches;
        std::ifstream record(RecordOf(id));
        std::string line;
        while (std::getline(record, line)) {
            std::istringstream fields(line);
            Launch launch;
            fields >> launch.pid;
            std::getline(fields >> std::ws, launch.file);
            launches.push_back(launch);
        }
        return launches;
    }

    Utilities::ApplicationRef Application(const char* id) const {
        boost::optional<Utilities::ApplicationRef> found =
            Utilities::LazyApplicationRef(0, std::string(id), boost::none).Resolve();
        if (!found)
            throw std::runtime_error(std::string("no application ") + id);
        return *found;
    }
    std::string DesktopFile(const char* id) const { return mFolders.data + "/applications/" + id; }

    // Runs the current loop until the condition holds (false when the limit passes first), waking
    // it often enough to see a file that an application writes.
    static bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        Platform::RunLoop& loop = Platform::RunLoop::Current();
        const Platform::RunLoop::SourceID ticker =
            loop.AddTimer(std::chrono::milliseconds(20), std::chrono::milliseconds(20), [] {});
        const bool held = loop.RunUntil(condition, limit);
        loop.RemoveSource(ticker);
        return held;
    }

    // Ends every process the applications started that is still running, and forgets the launches:
    // the next test of the process starts with none.
    void EndAll() const {
        for (const char* id : {kEditorID, kViewerID, kBrowserID}) {
            for (const Launch& launch : Launches(id))
                if (launch.pid > 0)
                    kill(launch.pid, SIGTERM);
            unlink(RecordOf(id).c_str());
        }
    }

private:
    TestDesktop() {
        const std::string root = TestSupport::MakeTemporaryFolder("desktop");
        if (!MakeDesktopFolders(root, mFolders))
            ADD_FAILURE() << "no link to the MIME database";
        mScript = root + "/application.sh";
        TestSupport::WriteWholeFile(mScript, "#!/bin/sh\necho \"$$ $2\" >> \"$1\"\nexec sleep 600\n");
        chmod(mScript.c_str(), 0700);
        WriteApplications();
    }

    // The folders named again for the next test that uses the desktop, as they were made: its
    // applications written again (a test may have removed one), and a configuration folder of its
    // own, so that the preferences an earlier test left in the desktop's reach no later test and
    // GIO, which reads the applications again when the configuration folder changes, finds them.
    void PutInPlace() {
        mFolders.config = TestSupport::MakeTemporaryFolder("desktop-config");
        WriteApplications();
        NameDesktopFolders(mFolders);
    }

    void WriteApplications() const {
        const auto entry = [this](const char* id, const std::string& name, const std::string& categories) {
            TestSupport::WriteWholeFile(DesktopFile(id),
                                        "[Desktop Entry]\nType=Application\nName=" + name +
                                            "\nExec=" + mScript + " " + RecordOf(id) +
                                            " %f\nMimeType=text/plain;\nCategories=" + categories + "\n");
        };
        entry(kEditorID, "Test Editor", "Utility;TextEditor;");
        entry(kViewerID, "Test Viewer", "Utility;");
        TestSupport::WriteWholeFile(DesktopFile(kBrowserID),
                                    "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + mScript +
                                        " " + RecordOf(kBrowserID) +
                                        " %u\nMimeType=x-scheme-handler/https;\n");
        TestSupport::WriteWholeFile(mFolders.data + "/applications/mimeinfo.cache",
                                    std::string("[MIME Cache]\ntext/plain=") + kViewerID + ";" + kEditorID +
                                        ";\nx-scheme-handler/https=" + kBrowserID + ";\n");
        TestSupport::WriteWholeFile(mFolders.config + "/mimeapps.list",
                                    std::string("[Default Applications]\ntext/plain=") + kViewerID +
                                        ";\nx-scheme-handler/https=" + kBrowserID + ";\n");
    }
    std::string RecordOf(const char* id) const { return mFolders.data + "/" + id + ".launches"; }

    // Names the folders the test found again, before the test's own end checks what it left.
    class PutBackAtTheEnd : public testing::EmptyTestEventListener {
        void OnTestEnd(const testing::TestInfo&) override {
            if (sCurrent)
                sCurrent->mFolders.environment.reset();
        }
    };

    DesktopFolders mFolders;
    std::string mScript;
    static inline TestDesktop* sCurrent = nullptr;
};
