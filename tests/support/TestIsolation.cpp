#include "tests/support/TestIsolation.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Platform/ApplicationBundle.h"
#include "Platform/GLibPointers.h"
#include "Platform/PreferencesDomain.h"

extern char** environ;

// GLib's own way for tests to change the folders it read once (gutilsprivate.h).
extern "C" void g_set_user_dirs(const gchar* first_dir_type, ...) G_GNUC_NULL_TERMINATED;

namespace TestSupport {
namespace {

std::map<std::string, std::string> EnvironmentNow() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

std::string CurrentFolder() {
    char* folder = getcwd(nullptr, 0);
    std::string path = folder ? folder : "";
    free(folder);
    return path;
}

// Variables that a fixture of the whole process set, for the rest of the process.
std::mutex sKeptMutex;
std::set<std::string> sKept;

bool IsKept(const std::string& variable) {
    std::lock_guard<std::mutex> lock(sKeptMutex);
    return sKept.count(variable) != 0;
}

bool IsFolderVariable(const std::string& variable) {
    return variable == "HOME" || variable.compare(0, 4, "XDG_") == 0;
}

// What a test changes for the whole process: the environment, the current folder, the file mode
// mask and the main bundle.
class ProcessState {
public:
    ProcessState()
        : mEnvironment(EnvironmentNow()), mFolder(CurrentFolder()), mBundle(Platform::Bundle::Main()) {
        mMask = umask(022);
        umask(mMask);
    }

    // Puts back what has changed since; says what that was.
    std::string PutBack() const {
        std::string changed;
        bool folders = false;
        const auto note = [&](const std::string& what) {
            changed += " " + what;
            folders = folders || IsFolderVariable(what);
        };
        auto now = EnvironmentNow();
        for (auto& variable : now)
            if (!mEnvironment.count(variable.first) && !IsKept(variable.first)) {
                note(variable.first);
                unsetenv(variable.first.c_str());
            }
        for (auto& variable : mEnvironment) {
            auto it = now.find(variable.first);
            if ((it == now.end() || it->second != variable.second) && !IsKept(variable.first)) {
                note(variable.first);
                setenv(variable.first.c_str(), variable.second.c_str(), 1);
            }
        }
        if (folders)
            FoldersMayHaveChanged();
        if (CurrentFolder() != mFolder) {
            changed += " (the current folder)";
            if (chdir(mFolder.c_str()) != 0)
                perror("chdir");
        }
        if (umask(mMask) != mMask)
            changed += " (the file mode mask)";
        // A test that brings a bundle of its own (UseTestBundle) has it for its own run only.
        if (Platform::Bundle::Main() != mBundle)
            Platform::Bundle::SetMain(mBundle);
        return changed;
    }

private:
    std::map<std::string, std::string> mEnvironment;
    std::string mFolder;
    mode_t mMask = 022;
    std::shared_ptr<const Platform::Bundle> mBundle;
};

// Keeps the tests of one program apart when they share a process (a shuffled run, or
// --gtest_repeat): what a test, or a suite's set-up, changed for the whole process is put back
// after it, and named, so that the test itself can be mended to put it back.
class ProcessStateGuard : public testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const testing::TestSuite&) override { mSuite.reset(new ProcessState); }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override {
        Report(suite.name(), mSuite->PutBack());
        mSuite.reset();
    }
    void OnTestStart(const testing::TestInfo&) override { mTest.reset(new ProcessState); }
    void OnTestEnd(const testing::TestInfo& test) override {
        Report(std::string(test.test_suite_name()) + "." + test.name(), mTest->PutBack());
        mTest.reset();
    }

private:
    static void Report(const std::string& who, const std::string& changed) {
        if (!changed.empty())
            fprintf(stderr, "quarn-test-isolation: %s left changed, put back:%s\n", who.c_str(),
                    changed.c_str());
    }

    std::unique_ptr<ProcessState> mSuite;
    std::unique_ptr<ProcessState> mTest;
};

} // namespace

void KeepForTheProcess(const std::string& variable) {
    std::lock_guard<std::mutex> lock(sKeptMutex);
    sKept.insert(variable);
}

void FoldersMayHaveChanged() {
    const auto folder = [](const char* variable, const std::string& otherwise) {
        const char* value = getenv(variable);
        return std::string(value && *value ? value : otherwise.c_str());
    };
    const auto folders = [](const char* variable, const char* otherwise) {
        const char* value = getenv(variable);
        std::unique_ptr<gchar*, decltype(&g_strfreev)> list(
            g_strsplit(value && *value ? value : otherwise, ":", -1), g_strfreev);
        return list;
    };
    const std::string home = folder("HOME", "/");
    const std::string data = folder("XDG_DATA_HOME", home + "/.local/share");
    const std::string config = folder("XDG_CONFIG_HOME", home + "/.config");
    const std::string cache = folder("XDG_CACHE_HOME", home + "/.cache");
    const std::string state = folder("XDG_STATE_HOME", home + "/.local/state");
    const std::string runtime = folder("XDG_RUNTIME_DIR", cache);
    auto dataFolders = folders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
    auto configFolders = folders("XDG_CONFIG_DIRS", "/etc/xdg");
    // GLib keeps the folders it had for the life of the process, as the leak checker sees it.
    const Platform::MimeTablesScope glibKeeps;
    g_set_user_dirs("HOME", home.c_str(), "XDG_DATA_HOME", data.c_str(), "XDG_CONFIG_HOME", config.c_str(),
                    "XDG_CACHE_HOME", cache.c_str(), "XDG_STATE_HOME", state.c_str(), "XDG_RUNTIME_DIR",
                    runtime.c_str(), "XDG_DATA_DIRS", dataFolders.get(), "XDG_CONFIG_DIRS",
                    configFolders.get(), nullptr);
    // The MIME database is found anew in the folders GLib now has, and read here, where the leak
    // checker looks away from the tables GIO lets go.
    g_content_type_set_mime_dirs(nullptr);
    // The preferences are those of the folder now named.
    Platform::PreferencesDomain::ForgetMovedForTesting();
    g_free(g_content_type_guess("name.txt", reinterpret_cast<const guchar*>("text"), 4, nullptr));
    g_free(g_content_type_get_description("text/plain"));
}

void InstallProcessStateGuard() {
    // The preference storages' edits of the program's start are made again in each folder a test
    // moves the preferences to.
    Platform::PreferencesDomain::KeepStartEditsForTesting();
    // GLib keeps each folder it replaces (g_set_user_dirs frees none), so the first ones, which it
    // would otherwise work out at a test's first use, are set here too, where the leak checker
    // looks away.
    FoldersMayHaveChanged();
    testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateGuard);
}

} // namespace TestSupport
