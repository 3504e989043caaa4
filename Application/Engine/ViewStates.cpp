#include "Application/Engine/StateRoutines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"

namespace ViewSteps {

constexpr UInt32 kVerboseListTicksPerStep = 45;

// The end of a view or a listing in the text window: it is titled, shown and let go; it stays
// on the screen for the user to read and close.
void ShowTextWindow(CommandPart& command, const char* title) {
    if (!command.view_text_window)
        return;
    if (title)
        command.view_text_window->SetTitle(title);
    command.view_text_window->SetVisible(true);
    command.view_text_window->ShowUntilClosed();
    command.view_text_window = boost::none;
}

// The length of the unfinished UTF-8 character that ends text[0, length), 0 when the text ends
// with a whole one (or with bytes that are not UTF-8 at all).
SInt64 UnfinishedCharacter(const char* text, SInt64 length) {
    for (SInt64 back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[length - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        const SInt64 needed = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

// Line ends become CR: LF and CR LF alike, in place. A CR that ends the text is held back, for
// the next block may begin with its LF, and so is (when more text follows) the start of a
// character the block cut in two, so that each piece decodes as the text it is. Returns the length
// to show; what is held back waits in view_pending.
SInt64 ConvertLineEnds(CommandPart& command, char* text, SInt64 length, bool more) {
    SInt64 out = 0;
    for (SInt64 in = 0; in < length; ++in) {
        if (text[in] == '\r' && in + 1 < length && text[in + 1] == '\n')
            ++in;
        text[out++] = text[in] == '\n' ? '\r' : text[in];
    }
    SInt64 held = out > 0 && text[out - 1] == '\r' ? 1 : more ? UnfinishedCharacter(text, out) : 0;
    command.view_pending.assign(text + out - held, text + out);
    return out - held;
}

void ViewStartStep(TransferWindow* w, PollStep&) {
    if (view_takes_preview_path(w)) {
        set_quarn_state(w, EDIT_START);
        return;
    }
    w->command.binary_xfer = w->command.macbin_xfer = 0;
    w->command.view_text_window = GetSessionInterface().OpenTextWindow(w->command.cur_name.name);
    if (!w->command.view_text_window) {
        command_failed(w, DomainError::MacOS(memFullErr), nullptr, false, false);
        command_done(w, false);
        return;
    }
    if (w->progress.status_ui) {
        w->progress.status_ui->SafeStartFileXfer(w->command.cur_name.name, 0, false);
        w->progress.status_ui->SafeSetFormat(1);
    }
    w->command.view_pending.clear();
    w->progress.stall_tick = TickCount();
    set_quarn_state(w, VIEW_FILE_RETRIEVING);
}

void EndView(TransferWindow* w, const DomainError& error) {
    w->command.view_text_window = boost::none;
    w->command.view_pending.clear();
    end_current_transfer(w, error);
    end_step_failure(w, "ftp_retrieve", error, retrieve_still_usable);
}

void ViewRetrievingStep(TransferWindow* w, PollStep&) {
    char* buffer = nullptr;
    SInt64 size = 0;
    DomainError result = ensure_transfer_buffer(w, &buffer, &size);
    SInt64 held = 0;
    SInt64 count = 0;
    SInt64 expected = -1;
    if (!result) {
        // What the last block held back comes first.
        held = SInt64(w->command.view_pending.size());
        std::copy(w->command.view_pending.begin(), w->command.view_pending.end(), buffer);
        count = size - held;
        result = retrieve_block(w, buffer + held, &count, &expected);
    }
    if (!result || result.IsPending()) {
        // Every block alike, the last one too: a file's final CR shows only when text follows it.
        const SInt64 length = ConvertLineEnds(w->command, buffer, held + count, result.IsPending());
        try {
            if (length > 0 && w->command.view_text_window)
                w->command.view_text_window->Append(buffer, size_t(length));
        } catch (...) {
            LogCurrentException();
            w->command.view_text_window = boost::none;
            command_failed(w, DomainError::MacOS(memFullErr), nullptr, false, false);
            stop_current_operation(w);
            return;
        }
    }
    if (result.IsPending()) {
        await_retrieve(w);
        return;
    }
    if (result) {
        EndView(w, result);
        return;
    }
    // A final CR is left out: it ended the file's last line.
    w->command.view_pending.clear();
    if (w->progress.status_ui)
        w->progress.status_ui->SafeEndFileXfer(kNoError);
    ShowTextWindow(w->command, w->command.cur_name.name);
    if (w->command.request.names && w->command.request.names->Remove(1, &w->command.cur_name)) {
        set_quarn_state(w, VIEW_FILE_START);
        return;
    }
    command_done(w, true);
}

void VerboseListStep(TransferWindow* w, PollStep&) {
    const UInt32 start = TickCount();
    DomainError result;
    for (;;) {
        char* line = nullptr;
        result = w->connection.gftp->ftp_verbose_list(w->command.cur_name.name, &line);
        const bool gotLine = line != nullptr;
        if (line) {
            for (char* c = line; *c; ++c)
                if (*c == '\n')
                    *c = '\r';
            if (w->command.view_text_window)
                w->command.view_text_window->Append(line, std::strlen(line));
            std::free(line);
        }
        if (!result.IsPending() || !gotLine || TicksBetween(start, TickCount()) >= kVerboseListTicksPerStep)
            break;
    }
    if (result.IsPending())
        return;
    if (result) {
        w->command.view_text_window = boost::none;
        end_step_failure(w, "ftp_verbose_list", result, retrieve_still_usable);
        return;
    }
    ShowTextWindow(w->command, nullptr);
    command_done(w, true);
}

} // namespace ViewSteps
