// What the benchmark's drivers share: a temporary folder of their own, the transcript mirrored to
// standard error (-v), the bundle whose askpass answers nothing, from which the SFTP engine runs
// ssh for key logins, and the window's side of a protocol object's callbacks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/ApplicationBundle.h"
#include "Platform/MonotonicClock.h"
#include "Platform/RunLoop.h"
#include "Platform/UTF8.h"
#include "Protocols/GFTP.h"
#include "Utilities/TextWindow.h"

namespace BenchDriver {

// A failure of the driver's own (a local file, an argument), reported as it is.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A new folder in $TMPDIR (else /tmp), named after the driver; removed with all it holds when the
// object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary && *temporary == '/' ? temporary : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw Failure("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        mPath = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// The transcript mirrored to standard error (-v): the in-memory window, with every text appended
// also written out, its CR line ends as LF.
class MirroredTextWindow : public Utilities::TextWindowBackend {
public:
    MirroredTextWindow() : mWindow(Utilities::MakeHeadlessTextWindowBackend()) {}
    void SetTitle(const std::string& utf8) override { mWindow->SetTitle(utf8); }
    std::string Title() const override { return mWindow->Title(); }
    void SetVisible(bool visible) override { mWindow->SetVisible(visible); }
    bool IsVisible() const override { return mWindow->IsVisible(); }
    void Show() override { mWindow->Show(); }
    void OrderBack() override { mWindow->OrderBack(); }
    void SetExcludedFromWindowsMenu(bool excluded) override { mWindow->SetExcludedFromWindowsMenu(excluded); }
    bool IsExcludedFromWindowsMenu() const override { return mWindow->IsExcludedFromWindowsMenu(); }
    void AppendText(const std::u16string& text) override {
        std::string utf8;
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t unit = text[i];
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else if (unit >= 0xD800 && unit < 0xE000) {
                unit = 0xFFFD;
            }
            Platform::AppendUTF8(utf8, unit == U'\r' ? U'\n' : unit);
        }
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        mWindow->AppendText(text);
    }
    size_t Length() const override { return mWindow->Length(); }
    std::u16string Substring(size_t start, size_t count) const override {
        return mWindow->Substring(start, count);
    }
    void EraseFront(size_t count) override { mWindow->EraseFront(count); }
    void ScrollToEnd() override { mWindow->ScrollToEnd(); }
    void ScrollToBeginning() override { mWindow->ScrollToBeginning(); }

private:
    std::unique_ptr<Utilities::TextWindowBackend> mWindow;
};

// The SFTP engine runs ssh with the bundle's askpass program. A driver answers no question (a key
// login needs none): it runs from a bundle of its own in folder (an empty folder that outlives the
// run), the build tree's resources and proxy command linked into it, whose askpass answers nothing.
inline void UseKeyLoginBundle(const std::string& folder) {
    const std::shared_ptr<const Platform::Bundle> real = Platform::Bundle::Main();
    namespace fs = std::filesystem;
    fs::create_symlink(real->ResourcesPath(), folder + "/resources");
    fs::create_directory(folder + "/libexec");
    const std::string proxy = real->AuxiliaryExecutablesPath() + "/ProxyDial";
    if (access(proxy.c_str(), X_OK) == 0)
        fs::create_symlink(proxy, folder + "/libexec/ProxyDial");
    const std::string askpass = folder + "/libexec/Askpass Relay";
    FILE* file = std::fopen(askpass.c_str(), "w");
    if (!file)
        throw Failure("cannot write " + askpass);
    std::fputs("#!/bin/sh\nexit 1\n", file);
    std::fclose(file);
    chmod(askpass.c_str(), 0700);
    Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder));
}

// The window's side of a protocol object: its callbacks only set the wake flag or arm the timer
// for the tick asked for, as a window's wake functions do, and an operation is called until it is
// no longer pending, sleeping on the run loop between calls when the object asked to wait.
class Waker {
public:
    explicit Waker(GFTP* object) : mObject(object) {
        mObject->set_callbacks(&Ready, &At, &Waiting, reinterpret_cast<long>(this));
    }
    ~Waker() {
        mObject->set_callbacks(nullptr, nullptr, nullptr, 0);
        if (mTimer)
            Loop().RemoveSource(mTimer);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Calls the operation until it is no longer pending: its result; pending when no wake-up
    // came within limit.
    DomainError Run(const std::function<DomainError()>& operation, std::chrono::milliseconds limit) {
        const auto deadline = Platform::RunLoop::Clock::now() + limit;
        for (;;) {
            mWoken = false;
            mWaitAsked = false;
            const DomainError result = operation();
            if (!result.IsPending())
                return result;
            // Pending without asking to wait: called again at once.
            if (mWaitAsked && !Sleep(deadline))
                return result;
        }
    }
    // Sleeps on the run loop until a callback wakes the driver (at once when one already has);
    // false when the deadline came first.
    bool Sleep(Platform::RunLoop::Clock::time_point deadline) {
        const auto left = deadline - Platform::RunLoop::Clock::now();
        if (left <= left.zero() ||
            !Loop().RunUntil([this] { return mWoken; },
                             std::chrono::duration_cast<std::chrono::milliseconds>(left)))
            return false;
        mWoken = false;
        return true;
    }
    void ClearWake() { mWoken = false; }

private:
    static Platform::RunLoop& Loop() { return Platform::RunLoop::Current(); }
    static Waker& Of(long refcon) { return *reinterpret_cast<Waker*>(refcon); }
    static void Ready(GFTP*, long refcon) { Of(refcon).mWoken = true; }
    static void Waiting(GFTP*, long refcon) { Of(refcon).mWaitAsked = true; }
    static void At(GFTP*, UInt32 tick, long refcon) {
        Waker& self = Of(refcon);
        const UInt32 ahead = TicksBetween(TickCount(), tick);
        if (ahead == 0 || ahead >= 0x80000000u) { // reached already
            self.mWoken = true;
            return;
        }
        const auto deadline =
            Platform::RunLoop::Clock::now() + std::chrono::milliseconds(UInt64(ahead) * 1000 / 60);
        if (self.mTimer)
            Loop().SetTimerDeadline(self.mTimer, deadline);
        else
            self.mTimer = Loop().AddTimer(deadline, {}, [&self] { self.mWoken = true; });
    }

    GFTP* mObject;
    bool mWoken = false;
    bool mWaitAsked = false;
    Platform::RunLoop::SourceID mTimer = 0;
};

} // namespace BenchDriver
