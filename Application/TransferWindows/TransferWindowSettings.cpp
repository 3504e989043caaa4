#include "Application/TransferWindows/TransferWindowSettings.h"

#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Transcript.h"

void SetDownloadMode(TransferWindow* w, const TransferMode& mode) {
    w->download_mode = mode;
}

TransferMode GetDownloadMode(const TransferWindow* w) {
    return w->download_mode;
}

void SetUploadFormat(TransferWindow* w, OSType command) {
    if (!IsValidFormatCommand(command))
        tprintf("SetUploadFormat(): not IsValidFormatCommand(0x%lx)\n", static_cast<unsigned long>(command));
    w->upload_format = command;
}

OSType GetUploadFormat(const TransferWindow* w) {
    return w->upload_format;
}

void ClearPollAgain(TransferWindow* w) {
    w->poll_again = 0;
}
