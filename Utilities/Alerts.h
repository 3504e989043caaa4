// The alerts of the window layer, as the code below it asks for them: application-modal alerts
// (one OK button, or a confirmation with two buttons), an error sheet on a window, whether a window
// can take a sheet, and the beep that draws the user's attention. What shows them is the installed
// AlertPresenter: the window layer installs its own at start-up; without one (tests, runs without
// windows) a HeadlessAlertPresenter records every alert and answers it as told in advance.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Utilities/UpwardCalls.h"

namespace Utilities {

// A window of the window layer, opaque below it; null names none.
typedef struct OpaqueAlertWindow* AlertWindowRef;

// Everything an alert shows. The first button is the default one; a help anchor adds a Help
// button, which opens the help at that anchor and does not close the alert.
struct AlertContent {
    enum class Style { Informational, Warning };

    Style style = Style::Informational;
    std::string message;
    boost::optional<std::string> informative;
    boost::optional<std::string> help;
    std::vector<std::string> buttons;
    // The button that Escape presses and that an alert closed without a press (its window closed
    // by the window manager) answers: its Cancel, or where it has none, the button that does
    // nothing the user did not ask for. Never the one that goes ahead with a destructive action.
    size_t cancel = 0;

    bool operator==(const AlertContent& other) const;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter();

    // Runs the alert application-modal; the index of the button pressed. The run loop serves its
    // common-mode sources meanwhile.
    virtual size_t RunModal(const AlertContent& content) = 0;
    // The window has no sheet attached and is not itself a sheet. False for a null window.
    virtual bool WindowCanShowSheet(AlertWindowRef window) = 0;
    // Begins the alert as a sheet on the window and returns at once; done is called with the
    // index of the button pressed once the sheet has ended.
    virtual void ShowSheet(AlertWindowRef window, const AlertContent& content,
                           std::function<void(size_t button)> done) = 0;
    // This application is the one the user works in.
    virtual bool ApplicationIsActive() = 0;
    virtual void Beep() = 0;
};

// Records what is shown. Modal alerts are answered with the answers given in advance, first to
// first, and without one with the default button, as if the user pressed Return; sheets are
// answered the same way, at once.
class HeadlessAlertPresenter : public AlertPresenter {
public:
    struct Shown {
        AlertContent content;
        AlertWindowRef sheetWindow = nullptr; // the window of a sheet; null for a modal alert
    };

    size_t RunModal(const AlertContent& content) override;
    bool WindowCanShowSheet(AlertWindowRef window) override;
    void ShowSheet(AlertWindowRef window, const AlertContent& content,
                   std::function<void(size_t button)> done) override;
    bool ApplicationIsActive() override { return mActive; }
    void Beep() override { ++mBeeps; }

    // The button that answers the next alert not yet answered.
    void AnswerNext(size_t button) { mAnswers.push_back(button); }
    // The next alert not yet answered is closed without a press: it answers its cancel button.
    void CloseNext() { mAnswers.push_back(kClosed); }
    // The next alert throws this error instead of being shown.
    void FailNext(const std::string& what) { mFailure = what; }
    // Runs inside each modal alert before it is answered, as the alert's own loop would run.
    void SetWhileModal(std::function<void()> action) { mWhileModal = std::move(action); }
    // Windows that show a sheet already (the headless presenter shows no sheet of its own).
    void SetShowsSheet(AlertWindowRef window, bool shows);
    void SetApplicationActive(bool active) { mActive = active; }

    const std::vector<Shown>& Alerts() const { return mShown; }
    int Beeps() const { return mBeeps; }

private:
    static constexpr size_t kClosed = size_t(-1);

    size_t Answer(const AlertContent& content, AlertWindowRef window);

    std::vector<Shown> mShown;
    std::deque<size_t> mAnswers;
    boost::optional<std::string> mFailure;
    std::function<void()> mWhileModal;
    std::set<AlertWindowRef> mSheets;
    bool mActive = true;
    int mBeeps = 0;
};

// The presenter installed with SetAlertPresenter (UpwardCalls.h).
AlertPresenter& GetAlertPresenter();

// An informational alert with the message, the informative text and Help when given, and one
// button, the localized "OK"; returns when it is dismissed.
void RunModalAlert(const std::string& message, const boost::optional<std::string>& informative,
                   const boost::optional<std::string>& help);
// Which button of a confirmation answers Escape and a close: the second, its Cancel, unless the
// second goes ahead with what the first refuses (the security alert's "Ignore").
enum class ConfirmCancel { Second, First };
// A warning alert with the two buttons (the second by default the localized "Cancel"); true when
// the first was pressed, or for ConfirmCancel::First, when the alert was closed without a press.
bool RunModalConfirmAlert(const std::string& message, const boost::optional<std::string>& informative,
                          const std::string& firstButton, const boost::optional<std::string>& secondButton,
                          const boost::optional<std::string>& help,
                          ConfirmCancel cancel = ConfirmCancel::Second);
// A warning alert with the localized "OK" and "Cancel" and no informative text; true on OK.
bool RunModalOKCancelAlert(const std::string& message);
bool WindowCanShowSheet(AlertWindowRef window);
// The beep that draws the user's attention to an alert: nothing while the application is active.
// Never throws.
void BeepInBackground();
// An informational sheet with one "OK" button on the window; returns at once, and the completion
// (when not empty) runs once the sheet is dismissed.
void ShowErrorAlertSheet(AlertWindowRef window, const std::string& message,
                         const boost::optional<std::string>& explanation,
                         const boost::optional<std::string>& help, const std::function<void()>& completion);

// The response codes of a sheet's first and second buttons.
constexpr int kAlertFirstButtonReturn = 1000;
constexpr int kAlertSecondButtonReturn = 1001;

// The confirmation of RunModalConfirmAlert as a sheet on the window; returns at once, and the
// completion (when not empty) gets the response code once the sheet has ended.
void RunConfirmAlertSheet(AlertWindowRef window, const std::string& message,
                          const boost::optional<std::string>& informative, const std::string& okTitle,
                          const boost::optional<std::string>& cancelTitle,
                          const boost::optional<std::string>& help,
                          const std::function<void(int response)>& completion);
// The same confirmation with a handler for each button: ok runs for the first, cancel for the
// second (and for a sheet closed without a press); an empty handler does nothing.
void ShowConfirmAlertSheet(AlertWindowRef window, const std::string& message,
                           const boost::optional<std::string>& explanation, const std::string& okTitle,
                           const boost::optional<std::string>& cancelTitle,
                           const boost::optional<std::string>& help, const std::function<void()>& ok,
                           const std::function<void()>& cancel);

} // namespace Utilities
