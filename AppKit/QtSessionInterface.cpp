#include "AppKit/QtSessionInterface.h"

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "AppKit/CertificateTrustSheet.h"
#include "AppKit/EditorPickerWindowController.h"
#include "AppKit/EnterLongNameWindowController.h"
#include "AppKit/EnterPasswordWindowController.h"
#include "AppKit/MirrorWindowController.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/PutItemsViewController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/QuickLookController.h"
#include "AppKit/ResumeDownloadWindowController.h"
#include "AppKit/SendFTPCommandWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/Engine/TransferWindowNameSheets.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Utilities/Alerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TransferWindowError.h"

namespace AppKit {

QWidget* TransferWindowWidget(TransferWindow* w) {
    return WidgetOf(GetSheetParentWindow(w));
}

void QtSessionInterface::ShowConfirmAlertSheet(TransferWindow* w, const std::string& message,
                                               const boost::optional<std::string>& explanation,
                                               const std::string& okTitle,
                                               const boost::optional<std::string>& cancelTitle,
                                               const boost::optional<std::string>& helpAnchor, Handler ok,
                                               Handler cancel) {
    ShowConfirmAlertOnWindow(GetSheetParentWindow(w), message, explanation, okTitle, cancelTitle, helpAnchor,
                             ok, cancel);
}

void QtSessionInterface::ConfirmStrayDeletion(TransferWindow* w, const std::string& message,
                                              const std::string& explanation, Handler remove, Handler keep) {
    Utilities::AlertContent content;
    content.style = Utilities::AlertContent::Style::Warning;
    content.message = message;
    content.informative = explanation;
    content.buttons = {Localize("Don't Delete", "Stray deletion question: keep button"),
                       Localize("Delete", "Stray deletion question: delete button")};
    // Escape and a close, like Return, keep the user's files: only a press of Delete deletes.
    content.cancel = 0;
    std::unique_ptr<QMessageBox> box = MakeMessageBox(content, TransferWindowWidget(w), nullptr);
    box->setObjectName("strayDeletionQuestion");
    const std::vector<QAbstractButton*> buttons = AlertButtons(*box);
    buttons[0]->setObjectName("dontDeleteButton");
    buttons[1]->setObjectName("deleteButton");
    QMessageBox* open = box.get();
    QAbstractButton* deleteButton = buttons[1];
    OpenMessageBox(std::move(box), [open, deleteButton, remove, keep](size_t) {
        const Handler& answer = open->clickedButton() == deleteButton ? remove : keep;
        if (answer)
            RunLater(answer);
    });
}

void QtSessionInterface::AskAboutExistingNames(TransferWindow* w, const ExistingNamesQuestion& question,
                                               std::function<void(ExistingNamesChoice)> chosen,
                                               Handler cancel) {
    Utilities::AlertContent content;
    content.style = Utilities::AlertContent::Style::Warning;
    content.message = question.message;
    content.informative = question.explanation;
    std::vector<std::pair<ExistingNamesChoice, const char*>> choices;
    if (question.keepBoth) {
        content.buttons.push_back(Localize("Keep both", "Names already there question: keep-both button"));
        choices.emplace_back(ExistingNamesChoice::KeepBoth, "keepBothButton");
    }
    content.buttons.push_back(Localize("Replace", "Names already there question: replace button"));
    choices.emplace_back(ExistingNamesChoice::Replace, "replaceButton");
    if (question.resume) {
        content.buttons.push_back(Localize("Resume", "Names already there question: resume button"));
        choices.emplace_back(ExistingNamesChoice::Resume, "resumeButton");
    }
    content.buttons.push_back(Localize("Cancel", "Names already there question: cancel button"));
    content.cancel = content.buttons.size() - 1;
    std::unique_ptr<QMessageBox> box = MakeMessageBox(content, TransferWindowWidget(w), nullptr);
    box->setObjectName("existingNamesQuestion");
    const std::vector<QAbstractButton*> buttons = AlertButtons(*box);
    for (size_t i = 0; i < choices.size(); ++i) {
        buttons[i]->setObjectName(choices[i].second);
        buttons[i]->setAccessibleName(buttons[i]->text());
    }
    buttons.back()->setObjectName("existingNamesCancelButton");
    buttons.back()->setAccessibleName(buttons.back()->text());
    // Return never replaces: without Keep both it cancels.
    if (!question.keepBoth)
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons.back()));
    QMessageBox* open = box.get();
    OpenMessageBox(std::move(box), [open, buttons, choices, chosen, cancel](size_t) {
        for (size_t i = 0; i < choices.size(); ++i)
            if (open->clickedButton() == buttons[i]) {
                if (chosen)
                    RunLater([chosen, choice = choices[i].first] { chosen(choice); });
                return;
            }
        if (cancel)
            RunLater(cancel);
    });
}

void QtSessionInterface::ShowConfirmAlertOnWindow(Utilities::AlertWindowRef parent,
                                                  const std::string& message,
                                                  const boost::optional<std::string>& explanation,
                                                  const std::string& okTitle,
                                                  const boost::optional<std::string>& cancelTitle,
                                                  const boost::optional<std::string>& helpAnchor, Handler ok,
                                                  Handler cancel) {
    Utilities::ShowConfirmAlertSheet(parent, message, explanation, okTitle, cancelTitle, helpAnchor, ok,
                                     cancel);
}

void QtSessionInterface::ShowTransferWindowError(TransferWindow* w, const TransferWindowError& error,
                                                 const std::string&, Handler dismissed) {
    const ErrorDescription description = TransferWindowErrorDescription(error.error, error.text);
    do_notif(1, NotifySound.Get().c_str(), false);
    Utilities::AlertWindowRef window = GetSheetParentWindow(w);
    // A second error is not queued behind the sheet shown: it comes at once, in its own box.
    if (!Utilities::WindowCanShowSheet(window))
        window = nullptr;
    Utilities::ShowErrorAlertSheet(window, description.message, description.explanation, description.help,
                                   dismissed);
}

boost::optional<Utilities::TextWindowRef> QtSessionInterface::OpenTextWindow(const std::string& title) {
    try {
        return Utilities::TextWindowRef(title, false);
    } catch (...) {
        return boost::none;
    }
}

void QtSessionInterface::ShowEditorPickerSheet(
    Utilities::AlertWindowRef parent, const std::vector<AbstractType>& types, bool singleType,
    const boost::optional<Utilities::ApplicationRef>& defaultEditor, ApplicationHandler chosen,
    Handler cancel) {
    RunEditorPickerSheet(WidgetOf(parent), types, singleType, defaultEditor, std::move(chosen),
                         std::move(cancel));
}

void QtSessionInterface::ShowEditorPickerSheetForType(Utilities::AlertWindowRef parent,
                                                      const AbstractType& type, ApplicationHandler chosen,
                                                      Handler cancel) {
    RunEditorPickerSheet(WidgetOf(parent), {type}, true, boost::none, std::move(chosen), std::move(cancel));
}

void QtSessionInterface::ChooseApplicationSheet(Utilities::AlertWindowRef parent, const std::string& prompt,
                                                ApplicationHandler chosen, Handler) {
    RunChooseApplicationSheet(WidgetOf(parent), prompt, [chosen](const Utilities::FileRef& application) {
        if (chosen)
            chosen(Utilities::ApplicationRef(*application.Get()));
    });
}

void QtSessionInterface::OpenQuickLookPanelForFiles(const std::vector<FSRef>& files) {
    std::vector<Utilities::FileRef> refs;
    for (const FSRef& file : files) {
        try {
            refs.emplace_back(file, false);
        } catch (...) {
            // A copy deleted meanwhile is left out.
            LogCurrentException();
        }
    }
    AppKit::OpenQuickLookPanelForFiles(refs);
}

void QtSessionInterface::RequestUserAttention(TransferWindow* w) {
    QApplication::alert(TransferWindowWidget(w));
}

void QtSessionInterface::AskForTransferWindowPassword(TransferWindow* w, const PasswordRequest& request,
                                                      TextHandler ok, Handler cancel) {
    boost::shared_ptr<const RemoteItemSpec> location = request.location;
    if (!location && w) {
        try {
            location = Deprecated::ItemAccessSpecForTransferWindowPath(
                           w, w->location.goto_path, RemoteItemSpec::kOmitPassword, true, false)
                           ->GetLocation();
        } catch (...) {
            // The prompt then names no one, and the keychain is not offered.
            LogCurrentException();
        }
    }
    RunPasswordSheet(TransferWindowWidget(w), request.initialText, request.tryKeychain, request.allowKeychain,
                     request.encrypted, request.prompt, location, std::move(ok), std::move(cancel));
}

void QtSessionInterface::ShowCertificateTrustSheet(TransferWindow* w, const CertificateQuestion& question,
                                                   TrustHandler accept, Handler cancel) {
    do_notif(1, NotifySound.Get().c_str(), false);
    Utilities::AlertWindowRef window = GetSheetParentWindow(w);
    if (!Utilities::WindowCanShowSheet(window))
        window = nullptr;
    RunCertificateTrustSheet(WidgetOf(window), w ? std::string(w->connection.hostname) : std::string(),
                             question, std::move(accept), std::move(cancel));
}

void QtSessionInterface::RunTransferWindowNameSheet(TransferWindow* w, const std::string& initialText,
                                                    const std::string& prompt, TextHandler ok,
                                                    Handler cancel) {
    RunLongNameSheet(TransferWindowWidget(w), prompt, initialText, 0, 32767, boost::none, boost::none,
                     std::move(ok), std::move(cancel));
}

void QtSessionInterface::RunEnterLongNameSheet(Utilities::AlertWindowRef parent,
                                               const LongNameSheetRequest& request, TextHandler ok,
                                               Handler cancel) {
    RunLongNameSheet(WidgetOf(parent), request.prompt, request.initialText, request.selectionStart,
                     request.selectionLength, request.okTitle, request.helpAnchor, std::move(ok),
                     std::move(cancel), request.oneName, request.server);
}

void QtSessionInterface::RunSendFTPCommandSheet(Utilities::AlertWindowRef parent,
                                                std::function<void(int kind, const std::string& text)> send,
                                                Handler cancel) {
    AppKit::RunSendFTPCommandSheet(WidgetOf(parent), std::move(send), std::move(cancel));
}

void QtSessionInterface::RunEnterLongNameDialog(const std::string& prompt,
                                                std::function<bool(const std::string& text)> entered,
                                                Handler cancel) {
    RunLongNameModal(prompt, entered, cancel);
}

void QtSessionInterface::ShowGetOtherSheet(TransferWindow* w) {
    RunGetOtherSheet(w);
}

void QtSessionInterface::ResumeRecordsChanged() {
    ReloadResumeDownloadWindow();
}

void QtSessionInterface::ChooseDownloadFolder(TransferWindow* w, const std::string& prompt,
                                              const std::string& button, FolderHandler ok, Handler cancel) {
    RunChooseFolderSheet(
        TransferWindowWidget(w), prompt, button.empty() ? boost::none : boost::optional<std::string>(button),
        [ok](const Utilities::FileRef& folder) {
            if (ok)
                ok(*folder.Get());
        },
        std::move(cancel));
}

void QtSessionInterface::RunPutSheet(Utilities::AlertWindowRef parent, const PutSheetRequest& request,
                                     PutHandler done, Handler cancel) {
    RunPutPanel(WidgetOf(parent), request, std::move(done), std::move(cancel));
}

bool QtSessionInterface::ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr& item, bool upload,
                                                   bool deleteStrays, const FSRef& folder) {
    AppKit::ShowMirrorWindowForFolder(item, upload, deleteStrays, Utilities::FileRef(folder, false));
    return true;
}

bool QtSessionInterface::ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr& item, bool upload,
                                                       bool deleteStrays) {
    AppKit::ShowMirrorWindowForAccessSpec(item, upload, deleteStrays);
    return true;
}

bool QtSessionInterface::ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr& left,
                                                        const ItemAccessSpecConstPtr& right, bool leftToRight,
                                                        bool deleteStrays) {
    AppKit::ShowMirrorWindowForAccessSpecs(left, right, leftToRight, deleteStrays);
    return true;
}

void QtSessionInterface::OpenNewConnectionWindow(TransferWindow* w, const ItemAccessSpecConstPtr& item,
                                                 const DomainError& error, bool editUsername) {
    open_new_connection_window(w, item, error, editUsername);
}

bool QtSessionInterface::QuitRequiresInteraction() {
    return TransferWindowController::QuitRequiresInteraction();
}

void QtSessionInterface::TerminateApplication() {
    // The orderly quit of the Quit command: busy windows are asked about first.
    if (QuarnAppDelegate* delegate = QuarnAppDelegate::Shared())
        delegate->ApplicationShouldTerminate();
    else
        QApplication::quit();
}

void InstallSessionInterface() {
    SetSessionInterface(std::make_shared<QtSessionInterface>());
}

} // namespace AppKit
