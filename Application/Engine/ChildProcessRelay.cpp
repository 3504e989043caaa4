#include "Application/Engine/ChildProcessRelay.h"

#include "Application/Engine/ConnectionErrors.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Protocols/GFTP.h"
#include "Protocols/SFTPErrors.h"
#include "Transports/CTask.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/Exceptions64.h"

void InstallChildProcessRelay() {
    SetChildDiedHandler(child_died);
    InstallChildDiedSignalHandler();
}

void child_died(int pid) {
    // Looked up before the task hears of the end, which may make the object forget its child.
    TransferWindow* w = TransferWindowForSSHProcess(pid);
    CTask::ChildEnded(pid);
    if (!w)
        return;
    try {
        if (w->quarn_state == CONNECTING || w->quarn_state == CONNECTING_CONTINUED)
            do_poll_connect_error(w, SFTP_CONNECTION_LOST_ERR);
        else if (w->connection.gftp)
            w->connection.gftp->ftp_close();
    } catch (...) {
        LogCurrentException();
    }
    WakeTransferWindow(w);
}
