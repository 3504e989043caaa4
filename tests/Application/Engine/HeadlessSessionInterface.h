// The engine's window interface for tests: it records every call and answers each question from a
// script given in advance (a password, accept or refuse a certificate, OK or Cancel), on a later
// pass of the run loop, as a sheet would. A question without a scripted answer is cancelled.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/Engine/CommandEnd.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/RunLoop.h"
#include "Utilities/FileRef.h"
#include "Utilities/TransferWindowError.h"

class HeadlessSessionInterface : public SessionInterface {
public:
    struct Call {
        std::string kind; // "password", "certificate", "name", "folder", "confirm", "error", "connect", "text
                          // window", "attention", "shortcut list", "get other", "long name", "long name
                          // dialog", "editor picker", "choose application", "put", "stray question",
                          // "names there"
        std::string text; // the prompt, the error text, the title
        PasswordRequest request;                      // a password sheet's
        std::vector<UInt8> certificate;               // a trust sheet's
        DomainError error;                            // a trust sheet's
        bool changed = false;                         // a trust sheet's: another was always trusted
        std::string explanation;                      // a confirmation's, an error sheet's
        std::string buttons;                          // a confirmation's: "OK/Cancel"
        std::string helpAnchor;                       // a confirmation's, a long-name sheet's
        std::string initialText;                      // a long-name sheet's, a name sheet's
        int selectionStart = 0, selectionLength = 0;  // a long-name sheet's
        bool oneName = false;                         // a long-name sheet's: one item's name, not a path
        ServerType server = ServerType::Unclassified; // and the server it goes to
        std::vector<std::string> types;               // an editor picker's type identifiers
        bool singleType = false;                      // an editor picker's
        std::string defaultEditor; // an editor picker's preselected editor (its id), or empty
        Utilities::AlertWindowRef parent = nullptr;
        PutSheetRequest put; // a put sheet's
    };
    // An answer: the text to give (OK), or none (Cancel).
    void AnswerNext(const boost::optional<std::string>& answer) { mAnswers.push_back(answer); }
    // The folder the next folder sheet chooses; without one it is cancelled.
    void ChooseFolderNext(const FSRef& folder) { mFolders.push_back(folder); }
    // The application the next editor picker or application chooser chooses; without one it is
    // cancelled.
    void ChooseApplicationNext(const Utilities::ApplicationRef& application) {
        mApplications.push_back(application);
    }
    // What the next put sheet answers; without one it is cancelled.
    void PutNext(const PutSheetResult& result) { mPuts.push_back(result); }

    void AskForTransferWindowPassword(TransferWindow*, const PasswordRequest& request, TextHandler ok,
                                      Handler cancel) override {
        Record("password", request.prompt ? *request.prompt : request.initialText).request = request;
        AnswerText(ok, cancel);
    }
    // "always" goes on trusting the certificate always; any other text goes on for this run.
    void ShowCertificateTrustSheet(TransferWindow*, const CertificateQuestion& question, TrustHandler accept,
                                   Handler cancel) override {
        Call& call = Record("certificate", "");
        call.certificate = question.certificate;
        call.error = question.error;
        call.changed = question.changed;
        const boost::optional<std::string> answer = Next();
        if (answer)
            Platform::RunLoop::Current().Post([accept, always = *answer == "always"] { accept(always); });
        else
            Later(cancel);
    }
    void RunTransferWindowNameSheet(TransferWindow*, const std::string& initialText,
                                    const std::string& prompt, TextHandler ok, Handler cancel) override {
        Record("name", prompt).initialText = initialText;
        AnswerText(ok, cancel);
    }
    void ChooseDownloadFolder(TransferWindow*, const std::string& prompt, const std::string&,
                              FolderHandler ok, Handler cancel) override {
        Record("folder", prompt);
        if (mFolders.empty()) {
            Later(cancel);
            return;
        }
        const FSRef folder = mFolders.front();
        mFolders.pop_front();
        Platform::RunLoop::Current().Post([ok, folder] { ok(folder); });
    }
    void ShowConfirmAlertSheet(TransferWindow*, const std::string& message,
                               const boost::optional<std::string>& explanation, const std::string& okTitle,
                               const boost::optional<std::string>& cancelTitle,
                               const boost::optional<std::string>& helpAnchor, Handler ok,
                               Handler cancel) override {
        Call& call = Record("confirm", message);
        call.explanation = explanation.value_or("");
        call.buttons = okTitle + "/" + cancelTitle.value_or("");
        call.helpAnchor = helpAnchor.value_or("");
        Answer(ok, cancel);
    }
    // "stray question": a scripted answer (any text) presses "Delete"; none, "Don't Delete".
    void ConfirmStrayDeletion(TransferWindow*, const std::string& message, const std::string& explanation,
                              Handler remove, Handler keep) override {
        Call& call = Record("stray question", message);
        call.explanation = explanation;
        call.buttons = "Delete/Don't Delete";
        Answer(remove, keep);
    }
    // "names there": a scripted answer "keep both", "replace" or "resume" chooses that; none, or
    // any other text, cancels. buttons lists the choices offered.
    void AskAboutExistingNames(TransferWindow*, const ExistingNamesQuestion& question,
                               std::function<void(ExistingNamesChoice)> chosen, Handler cancel) override {
        Call& call = Record("names there", question.message);
        call.explanation = question.explanation;
        call.buttons = std::string(question.keepBoth ? "Keep both/" : "") + "Replace/" +
                       (question.resume ? "Resume/" : "") + "Cancel";
        const boost::optional<std::string> answer = Next();
        boost::optional<ExistingNamesChoice> choice;
        if (answer && *answer == "keep both")
            choice = ExistingNamesChoice::KeepBoth;
        else if (answer && *answer == "replace")
            choice = ExistingNamesChoice::Replace;
        else if (answer && *answer == "resume")
            choice = ExistingNamesChoice::Resume;
        if (choice)
            Platform::RunLoop::Current().Post([chosen, made = *choice] { chosen(made); });
        else
            Later(cancel);
    }
    void ShowTransferWindowError(TransferWindow*, const TransferWindowError& error, const std::string& text,
                                 Handler dismissed) override {
        Record("error", text).explanation =
            TransferWindowErrorDescription(error.error, error.text).explanation.value_or("");
        errors.push_back(error.error);
        Later(dismissed);
    }
    void OpenNewConnectionWindow(TransferWindow*, const ItemAccessSpecConstPtr&, const DomainError& error,
                                 bool) override {
        Record("connect", std::to_string(error.GetCode()));
    }
    boost::optional<Utilities::TextWindowRef> OpenTextWindow(const std::string& title) override {
        Record("text window", title);
        textWindows.emplace_back(title, false);
        return textWindows.back();
    }
    void OpenQuickLookPanelForFiles(const std::vector<FSRef>& files) override { previews.push_back(files); }
    void RequestUserAttention(TransferWindow*) override { Record("attention", ""); }
    void OpenShortcutListDocument(const std::string& title, const CodedURLList& records) override {
        Record("shortcut list", title);
        shortcutLists.emplace_back();
        shortcutLists.back().title = title;
        for (SInt32 index = 1; index <= records.Count(); ++index) {
            curl record;
            records.GetItem(index, record);
            shortcutLists.back().records.push_back(record);
        }
    }

    void ShowGetOtherSheet(TransferWindow*) override { Record("get other", ""); }
    void RunEnterLongNameSheet(Utilities::AlertWindowRef parent, const LongNameSheetRequest& request,
                               TextHandler ok, Handler cancel) override {
        Call& call = Record("long name", request.prompt);
        call.parent = parent;
        call.initialText = request.initialText;
        call.selectionStart = request.selectionStart;
        call.selectionLength = request.selectionLength;
        call.oneName = request.oneName;
        call.server = request.server;
        call.buttons = request.okTitle.value_or("");
        call.helpAnchor = request.helpAnchor.value_or("");
        AnswerText(ok, cancel);
    }
    // Each scripted answer is entered in turn while the handler refuses it; the dialogue is
    // cancelled when the answers run out first.
    void RunEnterLongNameDialog(const std::string& prompt, std::function<bool(const std::string&)> entered,
                                Handler cancel) override {
        Record("long name dialog", prompt);
        for (;;) {
            const boost::optional<std::string> answer = Next();
            if (!answer) {
                Later(cancel);
                return;
            }
            dialogEntries.push_back(*answer);
            if (entered(*answer))
                return;
        }
    }
    void ShowEditorPickerSheet(Utilities::AlertWindowRef parent, const std::vector<AbstractType>& types,
                               bool singleType,
                               const boost::optional<Utilities::ApplicationRef>& defaultEditor,
                               ApplicationHandler chosen, Handler cancel) override {
        Call& call = Record("editor picker", "");
        call.parent = parent;
        for (const AbstractType& type : types)
            call.types.push_back(type.GetIdentifier());
        call.singleType = singleType;
        call.defaultEditor = defaultEditor ? defaultEditor->GetBundleID() : std::string();
        AnswerApplication(chosen, cancel);
    }
    void ShowEditorPickerSheetForType(Utilities::AlertWindowRef parent, const AbstractType& type,
                                      ApplicationHandler chosen, Handler cancel) override {
        Call& call = Record("editor picker", "");
        call.parent = parent;
        call.types.push_back(type.GetIdentifier());
        call.singleType = true;
        AnswerApplication(chosen, cancel);
    }
    void ChooseApplicationSheet(Utilities::AlertWindowRef parent, const std::string& prompt,
                                ApplicationHandler chosen, Handler cancel) override {
        Record("choose application", prompt).parent = parent;
        AnswerApplication(chosen, cancel);
    }
    void RunPutSheet(Utilities::AlertWindowRef parent, const PutSheetRequest& request, PutHandler done,
                     Handler cancel) override {
        Call& call = Record("put", request.host);
        call.parent = parent;
        call.put = request;
        if (mPuts.empty()) {
            Later(cancel);
            return;
        }
        const PutSheetResult result = mPuts.front();
        mPuts.pop_front();
        Platform::RunLoop::Current().Post([done, result] { done(result); });
    }
    void ShowConfirmAlertOnWindow(Utilities::AlertWindowRef parent, const std::string& message,
                                  const boost::optional<std::string>& explanation, const std::string& okTitle,
                                  const boost::optional<std::string>& cancelTitle,
                                  const boost::optional<std::string>& helpAnchor, Handler ok,
                                  Handler cancel) override {
        Call& call = Record("confirm", message);
        call.parent = parent;
        call.explanation = explanation.value_or("");
        call.buttons = okTitle + "/" + cancelTitle.value_or("");
        call.helpAnchor = helpAnchor.value_or("");
        Answer(ok, cancel);
    }

    void ResumeRecordsChanged() override { ++resumeRecordChanges; }
    bool QuitRequiresInteraction() override { return quitNeedsUser; }
    void TerminateApplication() override { ++terminations; }

    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const Call& call : calls)
            kinds.push_back(call.kind);
        return kinds;
    }

    // The texts of the calls of the kind ("error": the error sheets' texts), in order.
    std::vector<std::string> Texts(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const Call& call : calls)
            if (call.kind == kind)
                texts.push_back(call.text);
        return texts;
    }

    std::vector<Call> calls;
    std::vector<DomainError> errors;
    int resumeRecordChanges = 0;
    bool quitNeedsUser = false;                        // what QuitRequiresInteraction answers
    int terminations = 0;                              // TerminateApplication calls
    std::vector<Utilities::TextWindowRef> textWindows; // every one opened, in order
    std::vector<std::vector<FSRef>> previews;          // the files of every preview shown, in order
    struct ShortcutList {
        std::string title;
        std::vector<curl> records;
    };
    std::vector<ShortcutList> shortcutLists; // every one opened, in order
    std::vector<std::string> dialogEntries;  // the texts entered in long-name dialogues, in order

private:
    Call& Record(const std::string& kind, const std::string& text) {
        calls.emplace_back();
        calls.back().kind = kind;
        calls.back().text = text;
        return calls.back();
    }
    static void Later(const Handler& handler) {
        if (handler)
            Platform::RunLoop::Current().Post(handler);
    }
    boost::optional<std::string> Next() {
        if (mAnswers.empty())
            return boost::none;
        boost::optional<std::string> answer = mAnswers.front();
        mAnswers.pop_front();
        return answer;
    }
    void AnswerText(const TextHandler& ok, const Handler& cancel) {
        const boost::optional<std::string> answer = Next();
        if (answer)
            Platform::RunLoop::Current().Post([ok, text = *answer] { ok(text); });
        else
            Later(cancel);
    }
    void Answer(const Handler& ok, const Handler& cancel) { Later(Next() ? ok : cancel); }
    void AnswerApplication(const ApplicationHandler& chosen, const Handler& cancel) {
        if (mApplications.empty()) {
            Later(cancel);
            return;
        }
        const Utilities::ApplicationRef application = mApplications.front();
        mApplications.pop_front();
        Platform::RunLoop::Current().Post([chosen, application] { chosen(application); });
    }

    std::deque<boost::optional<std::string>> mAnswers;
    std::deque<FSRef> mFolders;
    std::deque<Utilities::ApplicationRef> mApplications;
    std::deque<PutSheetResult> mPuts;

public:
    // The mirror windows shown ("mirror window" calls, their text the kind: "folder", "access spec",
    // "access specs"), in order; each is shown unless showsMirrorWindows is false.
    struct MirrorWindow {
        std::string kind;
        std::string left;    // the (left) remote side's URL, with the password
        std::string right;   // the right remote side's URL of "access specs"
        bool upload = false; // left to right for "access specs"
        bool deleteStrays = false;
        std::string folder; // the local folder's path of "folder"
    };
    bool ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr& item, bool upload, bool deleteStrays,
                                   const FSRef& folder) override {
        MirrorWindow& window = RecordMirrorWindow("folder", item, upload, deleteStrays);
        window.folder = Utilities::FileRef(folder, false).GetPath();
        return showsMirrorWindows;
    }
    bool ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr& item, bool upload,
                                       bool deleteStrays) override {
        RecordMirrorWindow("access spec", item, upload, deleteStrays);
        return showsMirrorWindows;
    }
    bool ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr& left,
                                        const ItemAccessSpecConstPtr& right, bool leftToRight,
                                        bool deleteStrays) override {
        RecordMirrorWindow("access specs", left, leftToRight, deleteStrays).right = URLOf(right);
        return showsMirrorWindows;
    }
    std::vector<MirrorWindow> mirrorWindows;
    bool showsMirrorWindows = true;

    // A beep is the call "beep".
    void Beep() override { Record("beep", ""); }

private:
    static std::string URLOf(const ItemAccessSpecConstPtr& item) {
        return item->GetLocation()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                           RemoteItemSpec::kNoBrackets);
    }
    MirrorWindow& RecordMirrorWindow(const std::string& kind, const ItemAccessSpecConstPtr& item, bool upload,
                                     bool deleteStrays) {
        Record("mirror window", kind);
        mirrorWindows.emplace_back();
        mirrorWindows.back().kind = kind;
        mirrorWindows.back().left = URLOf(item);
        mirrorWindows.back().upload = upload;
        mirrorWindows.back().deleteStrays = deleteStrays;
        return mirrorWindows.back();
    }
};
