// What the code below the windows needs of a transfer window's controller: whether it has a
// window, the window itself (for alerts and sheets), the window's edited mark, its title and the
// texts under its file list, its listing table and selection, its sheets, toolbar and place among
// the windows, the record it shows (by pointer and by serial), and the one wake-up timer of the
// record. The window layer's controller derives from
// it; tests use their own.
//
// The wake-up timer: WakeUpAt keeps a pending wake-up that comes no later than the new one, and
// otherwise replaces it with a one-shot timer for the new date. When it fires it forgets the date
// and wakes the record by its serial through the routine it was given (the polling's
// WakeTransferWindowWithSerial), so a timer that outlives its window (a stale serial) does
// nothing. The timer runs in the modes the controller was made with: the common modes by default,
// so that timed waits end during a modal sheet of another window too; a window layer whose polls
// must wait while a modal panel or a menu is tracking asks for the default mode only.
//
// Main thread (the loop's thread) only.
#pragma once

#include <set>
#include <string>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Platform/MacTypes.h"
#include "Platform/RunLoop.h"
#include "Utilities/Alerts.h"
#include "Utilities/DomainError.h"

struct TransferWindow;

class TransferWindowControllerBase {
public:
    explicit TransferWindowControllerBase(
        Platform::RunLoop& loop = Platform::RunLoop::Current(),
        Platform::RunLoop::Modes wakeUpModes = Platform::RunLoop::Modes::Common);
    // Removes the timer.
    virtual ~TransferWindowControllerBase();
    TransferWindowControllerBase(const TransferWindowControllerBase&) = delete;
    TransferWindowControllerBase& operator=(const TransferWindowControllerBase&) = delete;

    virtual bool HasWindow() const = 0;
    // The window, null while there is none.
    virtual Utilities::AlertWindowRef AlertWindow() const = 0;
    // Shown while the window has queued or running work.
    virtual void SetDocumentEdited(bool edited) = 0;

    // The texts the record side keeps current (TransferWindowTitles.h), all UTF-8. A controller
    // without one of these outlets ignores what it is given.
    virtual void SetTitle(const std::string&) {}
    // The document-icon button of the title shows the system's folder image.
    virtual void ShowFolderDocumentIcon() {}
    virtual void SetItemCountText(const std::string&) {}
    // The freshness line ("As of ..."): its text, and whether it is shown.
    virtual void SetAsOfText(const std::string&) {}
    virtual void SetAsOfTextHidden(bool) {}
    // Rows of the listing left after hiding and filtering, and rows selected. A controller that
    // hides, filters and selects nothing shows every entry of its record's listing.
    virtual int ShownItemCount() const;
    // The size of SelectedCodedNameIndexes.
    virtual int SelectedItemCount() const;

    // The listing table (TransferWindowListing.h): row r shows list index r + 1 of the record's
    // file_list. The record side edits the list first and then tells the table; a controller
    // without a table ignores the edits and has nothing selected.
    virtual std::set<int> SelectedCodedNameIndexes() const { return {}; }
    virtual void InsertCodedNamesAtIndexes(const std::set<int>&) {}
    virtual void InsertCodedNameAtIndex(int) {}
    virtual void RemoveCodedNameAtIndex(int) {}
    virtual void ScrollCodedNameToVisible(int) {}
    // extend false: the row alone is selected.
    virtual void SelectCodedNameAtIndex(int, bool /*extend*/) {}
    virtual void DeselectCodedNameAtIndex(int) {}
    // The table shows file_list again, whole.
    virtual void ReloadCodedNames() {}

    // The window itself (TransferWindowServices.h).
    enum class SheetKind {
        None,
        ConnectSheet, // the New Connection sheet
        ErrorAlert,   // a command failure's error sheet
        Other,
    };
    virtual SheetKind AttachedSheet() const { return SheetKind::None; }
    // The user has edited the attached connect sheet's fields.
    virtual bool ConnectSheetIsDirty() const { return false; }
    // Ends the attached sheet with return code 0.
    virtual void EndAttachedSheet() {}
    // Orders the window front (and shows it).
    virtual void ShowWindow() {}
    // Brings the application in front of the others, with only its front window.
    virtual void ActivateApplication() {}
    virtual bool IsKeyWindow() const { return false; }
    virtual bool IsMainWindow() const { return false; }
    // Validates the visible toolbar items, then the window's buttons.
    virtual void UpdateToolbar() {}
    // The security indicator shows the level of these options.
    virtual void SetSecurityIcon(const IProtocol&, SecurityOptions::AuthenticationType,
                                 SecurityOptions::ProtectionType) {}

    // The New Connection sheet on the window: seeded from an access spec (alone, or with the
    // error that the last attempt gave and whether the user name is to be edited), or empty. The
    // continuation gets the access spec the user confirmed, or null when the user cancels; a
    // controller without the sheet answers as if cancelled.
    typedef boost::function<void(const ItemAccessSpecPtr&)> ConnectContinuation;
    virtual void ShowConnectWindowFor(const ItemAccessSpecConstPtr&,
                                      const ConnectContinuation& continuation) {
        Cancel(continuation);
    }
    virtual void ShowConnectWindowWithError(const ItemAccessSpecConstPtr&, const DomainError&,
                                            bool /*editUsername*/, const ConnectContinuation& continuation) {
        Cancel(continuation);
    }
    virtual void ShowConnectWindow(const ConnectContinuation& continuation) { Cancel(continuation); }

    void SetTw(TransferWindow* tw) { mTw = tw; }
    TransferWindow* Tw() const { return mTw; }
    void SetTwSerial(UInt32 serial) { mTwSerial = serial; }
    UInt32 TwSerial() const { return mTwSerial; }

    // Wakes a record by its serial.
    typedef void (*WakeRoutine)(UInt32 serial);
    void WakeUpAt(Platform::RunLoop::Clock::time_point date, WakeRoutine wake);
    // The date of the pending wake-up, none when no timer is pending.
    boost::optional<Platform::RunLoop::Clock::time_point> PendingWakeUp() const { return mWakeUpDate; }

private:
    static void Cancel(const ConnectContinuation& continuation) {
        if (continuation)
            continuation(ItemAccessSpecPtr());
    }
    void WakeUpTimerFired();

    Platform::RunLoop& mLoop;
    Platform::RunLoop::Modes mWakeUpModes;
    TransferWindow* mTw = nullptr;
    UInt32 mTwSerial = 0;
    Platform::RunLoop::SourceID mWakeUpTimer = 0; // 0 when none
    WakeRoutine mWake = nullptr;                  // the pending timer's
    boost::optional<Platform::RunLoop::Clock::time_point> mWakeUpDate;
};
