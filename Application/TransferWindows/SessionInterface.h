// What the session engine asks of the windows: the questions it puts to the user (a password, a
// text, trust in a certificate, a folder to save into, a confirmation), the error sheet of a failed
// command, the windows it opens (text windows, the New Connection window, shortcut lists) and the
// requests for the user's attention. The engine never includes the window layer: it calls the installed
// SessionInterface, which AppKit implements with Qt and the tests implement headless.
//
// The contract of every question: it returns at once, and later exactly one of its handlers runs,
// exactly once, on the main thread, from the run loop (never inside the call that asked). A window
// that cannot ask (no window, or an interface that has no sheet of that kind) answers as if the
// user cancelled. Handlers carry the record's serial rather than its pointer where the record may
// be gone by then; the engine's handlers (prompt_answered, prompt_cancelled ...) only fill the
// record's prompt answer and wake it.
//
// Without an installed interface every question is cancelled on the next pass of the run loop and
// every report is dropped, so that a run without windows never waits for a user.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/Alerts.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/DomainError.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/TextWindow.h"

class CodedURLList;
struct TransferWindow;
class TransferWindowError;

// The password sheet's seed: the text it starts with, whether it looks in the keyring first and
// offers to store what is typed there, whether the text travels encrypted (the sheet says so; it
// hides what is typed either way), and a prompt of its own (the sheet's standard one when none).
// The sheet asks for the record's current location.
struct PasswordRequest {
    std::string initialText;
    bool tryKeychain = false;
    bool allowKeychain = false;
    bool encrypted = true;
    boost::optional<std::string> prompt;
    // The location the password is for; none: the record's current one.
    boost::shared_ptr<const RemoteItemSpec> location;
};

// What the put sheet is shown with: the server's name and properties (whether it may choose a
// unique name for an upload), the security of its connection and the upload format it starts from
// (a four-character format command, 'fAUT' for automatic).
struct PutSheetRequest {
    std::string host;
    bool storeUniqueSupported = false;
    bool serverAcceptsMacBinary = false;
    bool serverTypeIs9 = false;
    ServerType serverType = ServerType(0);
    SecurityOptionsOptionalPtr security;
    OSType uploadFormat = 0;
};

// The put sheet's answer: the chosen local items, whether a single file goes under the remote
// name given in the sheet (name), the formats for text and for other files, and whether the server
// chooses a unique name or the upload resumes.
// What the long-name entry sheet shows: its prompt, its initial text and the part of it selected,
// its OK title and help anchor (none: the standard title, no help button), and whether the text is
// the name of one item (a new folder's) rather than a path: a name that may hold no "/", nor the
// other separators of the server's type (server).
struct LongNameSheetRequest {
    std::string prompt;
    std::string initialText;
    int selectionStart = 0;
    int selectionLength = 0;
    boost::optional<std::string> okTitle;
    boost::optional<std::string> helpAnchor;
    bool oneName = false;
    ServerType server = ServerType::Unclassified;
};

struct PutSheetResult {
    bool asOneName = false;
    CodedFFname name;
    std::vector<FSRef> files;
    short textFormat = 0;
    short binaryFormat = 0;
    bool useStou = false;
    bool resume = false;
};

// The question of a paste or a drop whose items have names the destination folder already holds:
// what becomes of the items there. Replace sends the new ones in their place; Keep both sends them
// under names of their own; Resume goes on with the files there from their size.
enum class ExistingNamesChoice { Replace, KeepBoth, Resume };
struct ExistingNamesQuestion {
    std::string message;
    std::string explanation;
    bool keepBoth = true; // offered: every item there can go up under another name
    bool resume = true;   // offered: every item there is a file that goes up as raw binary
};

// The question about a server certificate that failed the system's checks: the TLS layer's
// error, the certificate the server presented (DER), and whether the user had chosen to always
// trust another certificate for this host and port (the server's certificate changed, or someone
// stands in its place).
struct CertificateQuestion {
    DomainError error;
    std::vector<UInt8> certificate;
    bool changed = false;
};

class SessionInterface {
public:
    typedef std::function<void(const std::string& text)> TextHandler;
    typedef std::function<void()> Handler;
    // The answer to go on with a certificate: always, when the user chose to always trust it.
    typedef std::function<void(bool always)> TrustHandler;
    typedef std::function<void(const FSRef& folder)> FolderHandler;
    typedef std::function<void(const Utilities::ApplicationRef& application)> ApplicationHandler;
    typedef std::function<void(const PutSheetResult& result)> PutHandler;

    virtual ~SessionInterface();

    // The password sheet for the record's location.
    virtual void AskForTransferWindowPassword(TransferWindow* w, const PasswordRequest& request,
                                              TextHandler ok, Handler cancel) = 0;
    // The untrusted-certificate sheet for the record's host, which offers to always trust it.
    virtual void ShowCertificateTrustSheet(TransferWindow* w, const CertificateQuestion& question,
                                           TrustHandler accept, Handler cancel) = 0;
    // The text-entry sheet with its prompt and initial text.
    virtual void RunTransferWindowNameSheet(TransferWindow* w, const std::string& initialText,
                                            const std::string& prompt, TextHandler ok, Handler cancel) = 0;
    // The choose-folder sheet of a download, with its prompt and button title.
    virtual void ChooseDownloadFolder(TransferWindow* w, const std::string& prompt, const std::string& button,
                                      FolderHandler ok, Handler cancel) = 0;
    // A confirmation sheet with its message, explanation, the OK and Cancel titles and the help
    // anchor of its help button (none: no help button).
    virtual void ShowConfirmAlertSheet(TransferWindow* w, const std::string& message,
                                       const boost::optional<std::string>& explanation,
                                       const std::string& okTitle,
                                       const boost::optional<std::string>& cancelTitle,
                                       const boost::optional<std::string>& helpAnchor, Handler ok,
                                       Handler cancel) = 0;

    // The one question of a mirror run before it deletes strays its listings leave in doubt (a
    // folder whose listing came back empty while its counterpart holds items): explanation names
    // the folders. "Don't Delete" is the default button and answers Return and Escape alike, and
    // so does a sheet closed otherwise; only "Delete" runs remove. This default keeps the strays,
    // as a window that cannot ask does.
    virtual void ConfirmStrayDeletion(TransferWindow* w, const std::string& message,
                                      const std::string& explanation, Handler remove, Handler keep);
    // The question of names already there (ExistingNamesQuestion) on the window, with "Keep both"
    // (where offered), "Replace", "Resume" (where offered) and "Cancel". Return presses Keep both,
    // or Cancel where Keep both is not offered, so that Return never replaces; Escape, and a sheet
    // closed otherwise, cancel. This default cancels, as a window that cannot ask does.
    virtual void AskAboutExistingNames(TransferWindow* w, const ExistingNamesQuestion& question,
                                       std::function<void(ExistingNamesChoice choice)> chosen,
                                       Handler cancel);
    // The error sheet of a failed command on its window: text is the whole message ("%1% because
    // %2%.", with the server's reply on a line of its own when there is one). dismissed runs once
    // the user has dismissed it (the engine then disconnects when the error asks for it).
    virtual void ShowTransferWindowError(TransferWindow* w, const TransferWindowError& error,
                                         const std::string& text, Handler dismissed) = 0;
    // The New Connection dialogue on the record's window, seeded from the item, or else from the
    // record with the error of the last attempt.
    virtual void OpenNewConnectionWindow(TransferWindow* w, const ItemAccessSpecConstPtr& item,
                                         const DomainError& error, bool editUsername) = 0;
    // A text window with the title (a verbose listing, a viewed file); none when it cannot be made.
    virtual boost::optional<Utilities::TextWindowRef> OpenTextWindow(const std::string& title) = 0;
    // Shows the local copies of a view in the preview, in their order, in place of what it showed.
    // This default shows nothing.
    virtual void OpenQuickLookPanelForFiles(const std::vector<FSRef>& files);
    // Asks for the user's attention (the window's application bounces) before a question.
    virtual void RequestUserAttention(TransferWindow* w) = 0;
    // A new untitled shortcut list document holding copies of the records, marked as changed and
    // shown with the title (the results of a search). An error opening it is shown in an alert.
    // This default drops the records.
    virtual void OpenShortcutListDocument(const std::string& title, const CodedURLList& records);
    // The resume records changed: a record was saved, removed, taken by a window or given back.
    // The Resume Download window reloads its list. This default does nothing.
    virtual void ResumeRecordsChanged();
    // Whether a window would ask the user something before the application could quit (a busy
    // window, an unsaved document). This default: none would.
    virtual bool QuitRequiresInteraction();
    // The application quits in its orderly way (an upload asked to quit after its last file). This
    // default does nothing.
    virtual void TerminateApplication();

    // The questions of the command front ends. Each default answers as if the user cancelled, as a
    // window that cannot ask does; parent is the window the sheet goes on, null for an
    // application-modal dialogue.
    //
    // The window's Get Other sheet ("Enter the name or URL of the file or folder to get:", seeded
    // with the single selected name); its OK starts the get itself.
    virtual void ShowGetOtherSheet(TransferWindow* w);
    // The long-name entry sheet (LongNameSheetRequest).
    virtual void RunEnterLongNameSheet(Utilities::AlertWindowRef parent, const LongNameSheetRequest& request,
                                       TextHandler ok, Handler cancel);
    // The application-modal long-name dialogue: OK hands the text to entered, and the dialogue stays
    // open while that returns false; Cancel closes it (cancel runs).
    virtual void RunEnterLongNameDialog(const std::string& prompt,
                                        std::function<bool(const std::string& text)> entered, Handler cancel);
    // The editor picker for files of these types: whether they are all one type, and the editor
    // preselected (none: none).
    virtual void ShowEditorPickerSheet(Utilities::AlertWindowRef parent,
                                       const std::vector<AbstractType>& types, bool singleType,
                                       const boost::optional<Utilities::ApplicationRef>& defaultEditor,
                                       ApplicationHandler chosen, Handler cancel);
    // The editor picker for one type.
    virtual void ShowEditorPickerSheetForType(Utilities::AlertWindowRef parent, const AbstractType& type,
                                              ApplicationHandler chosen, Handler cancel);
    // The Send FTP Commands sheet: send gets the choice (SendFTPCommandKind) and the text of its
    // field.
    virtual void RunSendFTPCommandSheet(Utilities::AlertWindowRef parent,
                                        std::function<void(int kind, const std::string& text)> send,
                                        Handler cancel);
    // A chooser of one application, with its prompt.
    virtual void ChooseApplicationSheet(Utilities::AlertWindowRef parent, const std::string& prompt,
                                        ApplicationHandler chosen, Handler cancel);
    // The put sheet ("Choose items to put on %1%:") on the parent window.
    virtual void RunPutSheet(Utilities::AlertWindowRef parent, const PutSheetRequest& request,
                             PutHandler done, Handler cancel);
    // A confirmation on a window that is not a transfer window's (the shortcuts window), or
    // application-modal for a null parent; as ShowConfirmAlertSheet.
    virtual void ShowConfirmAlertOnWindow(Utilities::AlertWindowRef parent, const std::string& message,
                                          const boost::optional<std::string>& explanation,
                                          const std::string& okTitle,
                                          const boost::optional<std::string>& cancelTitle,
                                          const boost::optional<std::string>& helpAnchor, Handler ok,
                                          Handler cancel);

    // The shared mirror window, seeded and shown; the mirror starts only when the user asks. Each
    // returns whether it showed the window (an exception: it could not); these defaults show none
    // and return false. With a local folder and the remote item, the direction (upload: from the
    // folder to the item) and the stray-deletion choice:
    virtual bool ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr& item, bool upload, bool deleteStrays,
                                           const FSRef& folder);
    // The remote side only; the user chooses the local folder.
    virtual bool ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr& item, bool upload,
                                               bool deleteStrays);
    // Two remote sides, left and right, and whether the mirror runs from left to right.
    virtual bool ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr& left,
                                                const ItemAccessSpecConstPtr& right, bool leftToRight,
                                                bool deleteStrays);
    // The system beep of a notification. This default beeps through the installed alert presenter.
    virtual void Beep();

protected:
    // Runs the handler, when not empty, on a later pass of the run loop: a question answered as
    // cancelled.
    static void AnswerLater(const Handler& handler);
};

// The interface installed with SetSessionInterface (UpwardCalls.h).
SessionInterface& GetSessionInterface();
