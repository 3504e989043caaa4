// The transfer settings of a window that new commands of the window use: the download mode and
// the upload format, set from the window's toolbar pop-ups and when the window is made; and the
// engine's poll-again flag.
//
// Main thread only.
#pragma once

#include "Application/Items/TransferMode.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

// The record keeps a copy of the mode.
void SetDownloadMode(TransferWindow* w, const TransferMode& mode);
TransferMode GetDownloadMode(const TransferWindow* w);

// A command that is not a format command (IsValidFormatCommand) is noted in the transcript, and
// stored all the same.
void SetUploadFormat(TransferWindow* w, OSType command);
OSType GetUploadFormat(const TransferWindow* w);

// The record is not to be polled again when the running poll returns.
void ClearPollAgain(TransferWindow* w);
