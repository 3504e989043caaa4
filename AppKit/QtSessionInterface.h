// The engine's window interface (Application/TransferWindows/SessionInterface.h) with Qt: its confirmations
// and error sheets are message boxes (QtAlertPresenter.h), window-modal on the record's window, and
// application-modal boxes that still return at once where the record has no window. The window
// of a record is the one its controller gives (GetSheetParentWindow, TransferWindowServices.h).
// Every handler runs from a task queued once its box has closed, exactly once.
//
// Built with Qt so far: ShowConfirmAlertSheet, ShowConfirmAlertOnWindow, ConfirmStrayDeletion,
// AskAboutExistingNames, ShowTransferWindowError, OpenTextWindow, RequestUserAttention, ResumeRecordsChanged,
// Beep (the base class's, through the presenter), the password sheet (EnterPasswordWindowController.h), the
// certificate trust sheet (CertificateTrustSheet.h), the name sheets (RunTransferWindowNameSheet,
// RunEnterLongNameSheet, RunEnterLongNameDialog), the Get Other sheet, the download-folder panel
// (ChooseDownloadFolder), the Put panel (RunPutSheet), OpenNewConnectionWindow (open_new_connection_window),
// the mirror window (ShowMirrorWindowForFolder, ForAccessSpec, ForAccessSpecs), and the quit hooks (the
// application delegate's). Every other question answers as if the user cancelled, on a later pass of the run
// loop (the base class's defaults), until its window is built.
//
// Main thread only, with a QApplication.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Application/TransferWindows/SessionInterface.h"

class QWidget;

namespace AppKit {

class QtSessionInterface : public SessionInterface {
public:
    void ShowConfirmAlertSheet(TransferWindow* w, const std::string& message,
                               const boost::optional<std::string>& explanation, const std::string& okTitle,
                               const boost::optional<std::string>& cancelTitle,
                               const boost::optional<std::string>& helpAnchor, Handler ok,
                               Handler cancel) override;
    void ConfirmStrayDeletion(TransferWindow* w, const std::string& message, const std::string& explanation,
                              Handler remove, Handler keep) override;
    // A warning box on the record's window, its buttons named keepBothButton, replaceButton,
    // resumeButton and existingNamesCancelButton.
    void AskAboutExistingNames(TransferWindow* w, const ExistingNamesQuestion& question,
                               std::function<void(ExistingNamesChoice choice)> chosen,
                               Handler cancel) override;
    void ShowConfirmAlertOnWindow(Utilities::AlertWindowRef parent, const std::string& message,
                                  const boost::optional<std::string>& explanation, const std::string& okTitle,
                                  const boost::optional<std::string>& cancelTitle,
                                  const boost::optional<std::string>& helpAnchor, Handler ok,
                                  Handler cancel) override;
    // An informational sheet: the failure's message, its explanation with the server's reply
    // (TransferWindowErrorDescription) and its help anchor; text, which says the same in one line,
    // is for the transcript and is not shown. In the background it beeps first (do_notif). A window
    // that shows a sheet already gets an application-modal box instead.
    void ShowTransferWindowError(TransferWindow* w, const TransferWindowError& error, const std::string& text,
                                 Handler dismissed) override;
    boost::optional<Utilities::TextWindowRef> OpenTextWindow(const std::string& title) override;
    // The Quick Look preview (QuickLookController.h).
    void OpenQuickLookPanelForFiles(const std::vector<FSRef>& files) override;
    // QApplication::alert on the record's window, or on every window without one.
    void RequestUserAttention(TransferWindow* w) override;

    // The long-name sheet on the record's window, its text selected whole; on a parent window; and
    // application-modal with its validation loop.
    void RunTransferWindowNameSheet(TransferWindow* w, const std::string& initialText,
                                    const std::string& prompt, TextHandler ok, Handler cancel) override;
    void RunSendFTPCommandSheet(Utilities::AlertWindowRef parent,
                                std::function<void(int kind, const std::string& text)> send,
                                Handler cancel) override;
    void RunEnterLongNameSheet(Utilities::AlertWindowRef parent, const LongNameSheetRequest& request,
                               TextHandler ok, Handler cancel) override;
    void RunEnterLongNameDialog(const std::string& prompt,
                                std::function<bool(const std::string& text)> entered,
                                Handler cancel) override;
    void ShowGetOtherSheet(TransferWindow* w) override;
    // The Put panel (PutItemsViewController.h) on the parent window.
    void RunPutSheet(Utilities::AlertWindowRef parent, const PutSheetRequest& request, PutHandler done,
                     Handler cancel) override;
    // The folder panel on the record's window, with the button's title.
    void ChooseDownloadFolder(TransferWindow* w, const std::string& prompt, const std::string& button,
                              FolderHandler ok, Handler cancel) override;

    // The Edit With sheet (EditorPickerWindowController.h) on the parent window, for the types or
    // for one; the application chooser alone (OpenPanels.h), which calls nothing on Cancel.
    void ShowEditorPickerSheet(Utilities::AlertWindowRef parent, const std::vector<AbstractType>& types,
                               bool singleType,
                               const boost::optional<Utilities::ApplicationRef>& defaultEditor,
                               ApplicationHandler chosen, Handler cancel) override;
    void ShowEditorPickerSheetForType(Utilities::AlertWindowRef parent, const AbstractType& type,
                                      ApplicationHandler chosen, Handler cancel) override;
    void ChooseApplicationSheet(Utilities::AlertWindowRef parent, const std::string& prompt,
                                ApplicationHandler chosen, Handler cancel) override;

    // The Resume Download window shows the records again.
    void ResumeRecordsChanged() override;

    // The password sheet on the record's window, for the request's location or else the record's
    // go-to folder on its server.
    void AskForTransferWindowPassword(TransferWindow* w, const PasswordRequest& request, TextHandler ok,
                                      Handler cancel) override;
    // The trust sheet on the record's window for its host name (an application-modal box when the
    // window shows a sheet already); in the background it beeps first (do_notif).
    void ShowCertificateTrustSheet(TransferWindow* w, const CertificateQuestion& question,
                                   TrustHandler accept, Handler cancel) override;

    // The application delegate's: whether a transfer window is busy, and the Quit command.
    bool QuitRequiresInteraction() override;
    void TerminateApplication() override;
    // The shared mirror window (MirrorWindowController.h), seeded and shown; always true.
    bool ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr& item, bool upload, bool deleteStrays,
                                   const FSRef& folder) override;
    bool ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr& item, bool upload,
                                       bool deleteStrays) override;
    bool ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr& left,
                                        const ItemAccessSpecConstPtr& right, bool leftToRight,
                                        bool deleteStrays) override;
    // A New Connection window (open_new_connection_window).
    void OpenNewConnectionWindow(TransferWindow* w, const ItemAccessSpecConstPtr& item,
                                 const DomainError& error, bool editUsername) override;
};

// The record's window (null when it has none).
QWidget* TransferWindowWidget(TransferWindow* w);

// Makes a QtSessionInterface the engine's window interface.
void InstallSessionInterface();

} // namespace AppKit
