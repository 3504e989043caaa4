/*
 * Supplies the answers of a session without windows and holds the one installed SessionInterface.
 * The engine reaches it through GetSessionInterface; SetSessionInterface swaps it, and until then
 * a CancellingSessionInterface stands in. Questions that have no sheet here end in AnswerLater,
 * which posts the cancelling handler to the run loop, so the asker has returned before its answer
 * arrives. Reports without a handler do nothing, and the yes-or-no calls return false. An
 * implementation overrides just the sheets it has and inherits these answers for the others.
 */
#include "Application/TransferWindows/SessionInterface.h"

#include "Platform/RunLoop.h"
#include "Utilities/TransferWindowError.h"

namespace {

// No windows: every question is cancelled on a later pass of the loop, every report dropped.
class CancellingSessionInterface : public SessionInterface {
public:
    void AskForTransferWindowPassword(TransferWindow*, const PasswordRequest&, TextHandler,
                                      Handler cancel) override {
        AnswerLater(cancel);
    }
    void ShowCertificateTrustSheet(TransferWindow*, const CertificateQuestion&, TrustHandler,
                                   Handler cancel) override {
        AnswerLater(cancel);
    }
    void RunTransferWindowNameSheet(TransferWindow*, const std::string&, const std::string&, TextHandler,
                                    Handler cancel) override {
        AnswerLater(cancel);
    }
    void ChooseDownloadFolder(TransferWindow*, const std::string&, const std::string&, FolderHandler,
                              Handler cancel) override {
        AnswerLater(cancel);
    }
    void ShowConfirmAlertSheet(TransferWindow*, const std::string&, const boost::optional<std::string>&,
                               const std::string&, const boost::optional<std::string>&,
                               const boost::optional<std::string>&, Handler, Handler cancel) override {
        AnswerLater(cancel);
    }
    // Counts as dismissed at once, though on a later pass: the engine goes on from this handler,
    // so dropping it along with the report would leave the failed command waiting.
    void ShowTransferWindowError(TransferWindow*, const TransferWindowError&, const std::string&,
                                 Handler dismissed) override {
        AnswerLater(dismissed);
    }
    // Takes no handler, so nobody waits for an answer and the call can simply be dropped.
    void OpenNewConnectionWindow(TransferWindow*, const ItemAccessSpecConstPtr&, const DomainError&,
                                 bool) override {}
    // Unlike the questions, this must return its result directly. It hands back a real reference
    // rather than none, which callers would have to take as a failure to make the window.
    boost::optional<Utilities::TextWindowRef> OpenTextWindow(const std::string& title) override {
        return Utilities::TextWindowRef(title, false);
    }
    void RequestUserAttention(TransferWindow*) override {}
};

// The static is built on the first call, so the interface exists however early it is asked for. It
// never holds null, which is what lets GetSessionInterface dereference it unchecked.
std::shared_ptr<SessionInterface>& Installed() {
    static std::shared_ptr<SessionInterface> installed = std::make_shared<CancellingSessionInterface>();
    return installed;
}

} // namespace

SessionInterface::~SessionInterface() = default;

void SessionInterface::OpenShortcutListDocument(const std::string&, const CodedURLList&) {}

void SessionInterface::ResumeRecordsChanged() {}

bool SessionInterface::QuitRequiresInteraction() {
    return false;
}

void SessionInterface::TerminateApplication() {}

void SessionInterface::OpenQuickLookPanelForFiles(const std::vector<FSRef>&) {}

// Posting instead of calling keeps the promise that no handler runs inside the call that asked. An
// empty handler posts nothing, so callers may pass none.
void SessionInterface::AnswerLater(const Handler& handler) {
    if (handler)
        Platform::RunLoop::Current().Post(handler);
}

// The cautious answer is keep, not a cancel: remove is left unnamed because this default must
// never run it.
void SessionInterface::ConfirmStrayDeletion(TransferWindow*, const std::string&, const std::string&, Handler,
                                            Handler keep) {
    AnswerLater(keep);
}

void SessionInterface::AskAboutExistingNames(TransferWindow*, const ExistingNamesQuestion&,
                                             std::function<void(ExistingNamesChoice)>, Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::ShowGetOtherSheet(TransferWindow*) {}

void SessionInterface::RunEnterLongNameSheet(Utilities::AlertWindowRef, const LongNameSheetRequest&,
                                             TextHandler, Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::RunEnterLongNameDialog(const std::string&, std::function<bool(const std::string&)>,
                                              Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::ShowEditorPickerSheet(Utilities::AlertWindowRef, const std::vector<AbstractType>&,
                                             bool, const boost::optional<Utilities::ApplicationRef>&,
                                             ApplicationHandler, Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::ShowEditorPickerSheetForType(Utilities::AlertWindowRef, const AbstractType&,
                                                    ApplicationHandler, Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::RunSendFTPCommandSheet(Utilities::AlertWindowRef,
                                              std::function<void(int, const std::string&)>, Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::ChooseApplicationSheet(Utilities::AlertWindowRef, const std::string&,
                                              ApplicationHandler, Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::RunPutSheet(Utilities::AlertWindowRef, const PutSheetRequest&, PutHandler,
                                   Handler cancel) {
    AnswerLater(cancel);
}

void SessionInterface::ShowConfirmAlertOnWindow(Utilities::AlertWindowRef, const std::string&,
                                                const boost::optional<std::string>&, const std::string&,
                                                const boost::optional<std::string>&,
                                                const boost::optional<std::string>&, Handler,
                                                Handler cancel) {
    AnswerLater(cancel);
}

// False tells the caller that no window was shown, without the exception that reports a failure to
// show one.
bool SessionInterface::ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr&, bool, bool, const FSRef&) {
    return false;
}

bool SessionInterface::ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr&, bool, bool) {
    return false;
}

bool SessionInterface::ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr&,
                                                      const ItemAccessSpecConstPtr&, bool, bool) {
    return false;
}

// Null puts the cancelling interface back, which keeps Installed() from ever being null. The old
// interface is released here, so a reference taken earlier from GetSessionInterface stays valid
// only while another shared_ptr owns that object.
void SetSessionInterface(std::shared_ptr<SessionInterface> interface) {
    Installed() = interface ? std::move(interface) : std::make_shared<CancellingSessionInterface>();
}

SessionInterface& GetSessionInterface() {
    return *Installed();
}

// CancellingSessionInterface does not override this, so a session without windows still passes its
// beeps to the alert presenter, while its other reports are dropped.
void SessionInterface::Beep() {
    Utilities::GetAlertPresenter().Beep();
}
