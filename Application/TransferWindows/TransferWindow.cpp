#include "Application/TransferWindows/TransferWindow.h"

#include <new>
#include <stdexcept>

#include <boost/bind/bind.hpp>
#include <boost/current_function.hpp>

#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Platform/LocalMessagePort.h"
#include "Platform/MemoryManager.h"
#include "Protocols/GFTP.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "Utilities/TransferWindowError.h"

namespace {

TransferWindow* sTransferWindows = nullptr;
// Records [0, sConstructed) of the table are built.
int sConstructed = 0;
UInt32 sLastSerial = 0;
TransferWindow* sCurrentTransferWindow = nullptr;
TransferWindowFailureRoutine sFailureRoutine = nullptr;

// A broken rule that the program survives: logged by the assertion routine, then dropped.
void ReportAssertion(const char* condition, const char* function, long line) {
    try {
        Assert(condition, function, __FILE__, line);
    } catch (const std::logic_error&) {
    }
}

} // namespace

TransferWindowAnnex::TransferWindowAnnex(std::unique_ptr<TransferWindowControllerBase> inController)
    : controller(std::move(inController)) {}

TransferWindowAnnex::~TransferWindowAnnex() = default;

TransferWindow::TransferWindow()
    : download_mode(TransferMode::WithCode(UInt32(DefaultDownloadMode.Get()))),
      upload_format(MakeFourCharCode("fAUT")), failure_action(DefaultUserAction()),
      command_action(GetCurrentUserAction()), error_handler(boost::bind(ReportTransferWindowException, this)),
      serial(++sLastSerial) {
    connection.validate_certs = ValidateSSLCertificates.Get() ? 1 : 0;
    wake_port = NewTransferWindowWakePort(this);
}

TransferWindow::~TransferWindow() = default;

void AllocateTransferWindows() {
    if (sTransferWindows) {
        ReportAssertion("sTransferWindows == 0", BOOST_CURRENT_FUNCTION, __LINE__);
        return;
    }
    // Only address space until records are built: a record is about 26 KiB, the table over
    // 6 MiB, and a process that opens one window should not keep 255 free records resident.
    sTransferWindows =
        static_cast<TransferWindow*>(Platform::AllocatePages(sizeof(TransferWindow) * kTransferWindowCount));
    // The serials of the records as if all had been built now.
    sLastSerial = kTransferWindowCount;
}

TransferWindow* ConstructedTransferWindows(int* count) {
    *count = sConstructed;
    return sTransferWindows;
}

TransferWindow* ConstructNextTransferWindow() {
    if (!sTransferWindows || sConstructed == kTransferWindowCount)
        return nullptr;
    TransferWindow* w = sTransferWindows + sConstructed;
    // Record i has serial i + 1, whenever it is built; the serials handed out later go on from
    // the last record's.
    const UInt32 last = sLastSerial;
    new (w) TransferWindow;
    w->serial = UInt32(sConstructed + 1);
    sLastSerial = last;
    // Most of a record is zero text fields and local references: the pages that hold only zeros
    // once it is built are given back at once.
    Platform::ReleaseZeroPages(w, sizeof(TransferWindow));
    ++sConstructed;
    return w;
}

TransferWindow* GetTransferWindowTable() {
    while (ConstructNextTransferWindow()) {
    }
    return sTransferWindows;
}

void ResetTransferWindow(TransferWindow* w) {
    w->~TransferWindow();
    new (w) TransferWindow;
}

TransferWindow* TransferWindowFromSerial(UInt32 serial) {
    if (serial == 0 || !sTransferWindows)
        return nullptr;
    // The serial of a record not yet built: that record, built now as it would have been.
    while (serial <= UInt32(kTransferWindowCount) && UInt32(sConstructed) < serial)
        ConstructNextTransferWindow();
    for (int i = 0; i < sConstructed; ++i)
        if (sTransferWindows[i].serial == serial)
            return &sTransferWindows[i];
    return nullptr;
}

TransferWindow* TransferWindowForSSHProcess(SInt32 pid) {
    if (pid <= 0 || !sTransferWindows)
        return nullptr;
    for (int i = 0; i < sConstructed; ++i) {
        TransferWindow& w = sTransferWindows[i];
        if (w.serial != 0 && w.connection.gftp && w.connection.gftp->ftp_child_pid() == pid)
            return &w;
    }
    return nullptr;
}

bool IsValidTransferWindow(const TransferWindow* w) {
    if (!w || !sTransferWindows)
        return false;
    // Compared one by one: ordering pointers into different objects is not defined.
    for (int i = 0; i < sConstructed; ++i)
        if (w == &sTransferWindows[i])
            return w->serial != 0;
    return false;
}

bool FindTransferWindow(const std::function<bool(TransferWindow*)>& predicate) {
    if (!sTransferWindows)
        return false;
    for (int i = 0; i < sConstructed; ++i)
        if (sTransferWindows[i].serial != 0 && predicate(&sTransferWindows[i]))
            return true;
    return false;
}

void ResetDataConnectionStatistics() {
    FindTransferWindow([](TransferWindow* w) {
        if (w->connection.gftp)
            w->connection.gftp->ftp_reset_data_connection_logic();
        return false;
    });
}

bool TransferWindowHasWindow(const TransferWindow* w) {
    return w && w->mAnnex && w->mAnnex->controller && w->mAnnex->controller->HasWindow();
}

bool TransferWindowIsBusy(const TransferWindow* w) {
    if (w->mAnnex && (w->mAnnex->current_queued_command || !w->mAnnex->command_queue.empty()))
        return true;
    switch (w->quarn_state) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: // not connected, connecting
    case 103:
    case 104:
    case 105: // getting the information, the working folder, the listing
    case 106:
    case 137: // idle, keep-alive
    case 108: // changing folder
    case 148: // sending the account password
    case 300:
    case 301:
    case 304:
    case 305: // PBSZ, PROT and the two password tests
        return false;
    default:
        return true;
    }
}

namespace {

// A server fact: read from the protocol object into the record's cache when there is one.
template <class T, class Read> T ServerFact(TransferWindow* w, T ConnectionPart::*cache, Read read) {
    if (w->connection.gftp)
        w->connection.*cache = read(*w->connection.gftp);
    return w->connection.*cache;
}

} // namespace

bool DataConnectionIsProtected(TransferWindow* w) {
    return ServerFact(w, &ConnectionPart::data_protected, [](GFTP& o) { return o.ftp_data_protected(); });
}

bool ServerSupportsMacBinary(TransferWindow* w) {
    return ServerFact(w, &ConnectionPart::macbinary_ok, [](GFTP& o) { return o.macb_enabled; });
}

bool ServerTakesFullPaths(TransferWindow* w) {
    return ServerFact(w, &ConnectionPart::full_paths, [](GFTP& o) { return o.ftp_full_paths(); });
}

bool ServerTakesSlashPaths(TransferWindow* w) {
    return ServerFact(w, &ConnectionPart::slash_paths, [](GFTP& o) { return o.ftp_slash_paths(); });
}

ServerType GetServerType(TransferWindow* w) {
    return ServerFact(w, &ConnectionPart::server_type, [](GFTP& o) { return o.server_type; });
}

void CacheServerFacts(TransferWindow* w) {
    if (!w->connection.gftp)
        return;
    DataConnectionIsProtected(w);
    GetServerType(w);
    ServerSupportsMacBinary(w);
    ServerTakesFullPaths(w);
    ServerTakesSlashPaths(w);
}

void ForgetSharedAppleEventSuspension(TransferWindow* w) {
    if (!w->command.request.event)
        return;
    FindTransferWindow([w](TransferWindow* other) {
        if (other != w && other->command.request.event == w->command.request.event)
            other->command.request.event = nullptr;
        return false;
    });
}

bool AppleEventSuspensionIsShared(const TransferWindow* w) {
    if (!w->command.request.event)
        return false;
    return FindTransferWindow([w](TransferWindow* other) {
        return other != w && other->command.request.event == w->command.request.event;
    });
}

TransferWindow* GetCurrentTransferWindow() {
    if (!sCurrentTransferWindow)
        ReportAssertion("sCurrentTransferWindow != 0", BOOST_CURRENT_FUNCTION, __LINE__);
    return sCurrentTransferWindow;
}

void SetCurrentTransferWindow(TransferWindow* w) {
    if (sCurrentTransferWindow && w)
        ReportAssertion("sCurrentTransferWindow == 0 or inCurrent == 0", BOOST_CURRENT_FUNCTION, __LINE__);
    sCurrentTransferWindow = w;
}

void SetTransferWindowFailureRoutine(TransferWindowFailureRoutine routine) {
    sFailureRoutine = routine;
}

void ReportTransferWindowException(TransferWindow* w) {
    try {
        RethrowCurrentException();
    } catch (const TransferWindowError& error) {
        LogCurrentException();
        if (w && w->mAnnex && sFailureRoutine)
            sFailureRoutine(w, error);
    } catch (...) {
        const bool hasController = w && w->mAnnex && w->mAnnex->controller;
        exception_alert_for_window(hasController ? w->mAnnex->controller->AlertWindow() : nullptr);
    }
}
