#include "tests/support/TestSupport.h"

#include "Platform/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

const std::string& TestHome() {
    static const std::string home = [] {
        if (const char* inherited = getenv("QUARN_TEST_HOME"))
            return std::string(inherited);
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make the test home");
        return pattern;
    }();
    return home;
}

std::string MakeTemporaryFolder(const std::string& hint) {
    std::string pattern = TestHome() + "/" + hint + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string UseTestBundle(const std::map<std::string, std::string>& tables) {
    std::string folder = MakeTemporaryFolder("bundle");
    mkdir((folder + "/resources").c_str(), 0700);
    mkdir((folder + "/resources/en.lproj").c_str(), 0700);
    WriteWholeFile(folder + "/resources/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
                   "<key>CFBundleName</key><string>Quarn</string>"
                   "<key>CFBundleDevelopmentRegion</key><string>en</string>"
                   "</dict></plist>\n");
    for (auto& table : tables)
        WriteWholeFile(folder + "/resources/en.lproj/" + table.first + ".strings", table.second);
    Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder));
    return folder;
}

void CapturingLogger::LogMessage(const Platform::LogMessage& message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.push_back(message);
}

std::vector<Platform::LogMessage> CapturingLogger::Messages() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
}

SystemLogCapture::SystemLogCapture() {
    Platform::SetSystemLogSink([this](const Platform::SystemLogEntry& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
        mChanged.notify_all();
    });
}

SystemLogCapture::~SystemLogCapture() {
    Platform::SetSystemLogSink(nullptr);
}

std::vector<Platform::SystemLogEntry> SystemLogCapture::Entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

std::vector<Platform::SystemLogEntry> SystemLogCapture::Entries(const std::string& category) const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Platform::SystemLogEntry> found;
    for (auto& e : mEntries)
        if (e.category == category)
            found.push_back(e);
    return found;
}

bool SystemLogCapture::WaitForEntries(const std::string& category, size_t count,
                                      std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] {
        return size_t(std::count_if(mEntries.begin(), mEntries.end(),
                                    [&](auto& e) { return e.category == category; })) >= count;
    });
}

} // namespace TestSupport
