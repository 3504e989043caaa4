// A login manager of the tests' own: a private message bus (dbus-daemon) in a temporary folder,
// named to this process as its system bus (DBUS_SYSTEM_BUS_ADDRESS), and on it, when asked for,
// python-dbusmock's logind template, which keeps the inhibitor locks it hands out and lists them.
// Both are stopped by their process ids when the object goes, and the variable is set back.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct sd_bus;

namespace TestSupport {

class LogindMock {
public:
    struct Inhibitor {
        std::string what, who, why, mode;
    };

    // Why the fixture cannot run here (no dbus-daemon, no python3 with dbusmock); empty when it can.
    static std::string MissingPrograms();

    // Starts the bus, and logind on it unless withLogind is false; throws std::runtime_error when
    // either does not come up.
    explicit LogindMock(bool withLogind = true);
    ~LogindMock();
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    const std::string& Address() const { return mAddress; }

    // The locks logind holds now.
    std::vector<Inhibitor> ListInhibitors();
    // Has logind announce a sleep (true) or the wake after it (false).
    void EmitPrepareForSleep(bool sleeping);

    // Runs the main run loop until the condition holds (true) or 10 s have passed (false). What
    // logind does in its own time wakes nothing here, so the loop turns every 5 ms meanwhile.
    static bool RunUntil(const std::function<bool()>& condition);

private:
    void Shutdown();

    std::string mAddress;
    std::string mSavedAddress;
    bool mHadAddress = false;
    pid_t mDaemon = -1;
    pid_t mLogind = -1;
    sd_bus* mBus = nullptr;
};

// Points DBUS_SYSTEM_BUS_ADDRESS at a socket that nobody listens on while it lives.
class NoSystemBus {
public:
    NoSystemBus();
    ~NoSystemBus();
    NoSystemBus(const NoSystemBus&) = delete;
    NoSystemBus& operator=(const NoSystemBus&) = delete;

private:
    std::string mSavedAddress;
    bool mHadAddress = false;
};

} // namespace TestSupport
