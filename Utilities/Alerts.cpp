/*
 * Builds the content of alerts, passes it to the installed presenter and, where there is a choice,
 * turns the index of the pressed button into a bool, a response code or a callback. One
 * process-wide slot holds the presenter; until another is set it is a headless one, which displays
 * nothing, records the content and answers from a queue. Modal and sheet confirmations share
 * ConfirmContent, so button 0 is the confirming one in both. Modal calls return the answer, while
 * sheet calls deliver it through a function that may be empty.
 */
#include "Utilities/Alerts.h"

#include <stdexcept>
#include <utility>

#include "Utilities/Localize.h"

namespace Utilities {

// The order of the buttons and the cancel index count too, so the same titles swapped compare
// unequal.
bool AlertContent::operator==(const AlertContent& other) const {
    return style == other.style && message == other.message && informative == other.informative &&
           help == other.help && buttons == other.buttons && cancel == other.cancel;
}

AlertPresenter::~AlertPresenter() = default;

size_t HeadlessAlertPresenter::Answer(const AlertContent& content, AlertWindowRef window) {
    // A set failure serves one alert: it is cleared before the throw, and that alert is neither
    // recorded nor uses up a queued answer.
    if (mFailure) {
        const std::string what = *mFailure;
        mFailure = boost::none;
        throw std::runtime_error(what);
    }
    mShown.push_back(Shown{content, window});
    size_t button = 0;
    if (!mAnswers.empty()) {
        // kClosed stands for closing the alert and becomes the content's own cancel index: 1 for a
        // confirmation built with ConfirmCancel::Second, 0 with First. With no answer queued, the
        // result is button 0.
        button = mAnswers.front() == kClosed ? content.cancel : mAnswers.front();
        mAnswers.pop_front();
    }
    return button;
}

size_t HeadlessAlertPresenter::RunModal(const AlertContent& content) {
    // The hook runs before the answer is chosen, so an answer it queues can still decide this
    // alert.
    if (mWhileModal)
        mWhileModal();
    return Answer(content, nullptr);
}

bool HeadlessAlertPresenter::WindowCanShowSheet(AlertWindowRef window) {
    return window && mSheets.count(window) == 0;
}

void HeadlessAlertPresenter::ShowSheet(AlertWindowRef window, const AlertContent& content,
                                       std::function<void(size_t button)> done) {
    // The sheet is answered at once, so done runs before ShowSheet returns; when Answer throws,
    // done is not called.
    const size_t button = Answer(content, window);
    if (done)
        done(button);
}

void HeadlessAlertPresenter::SetShowsSheet(AlertWindowRef window, bool shows) {
    if (shows)
        mSheets.insert(window);
    else
        mSheets.erase(window);
}

namespace {

// Created at first use and never null, since SetAlertPresenter puts a new headless presenter in
// place of a null one.
std::shared_ptr<AlertPresenter>& InstalledPresenter() {
    static std::shared_ptr<AlertPresenter> presenter = std::make_shared<HeadlessAlertPresenter>();
    return presenter;
}

} // namespace

void SetAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    InstalledPresenter() = presenter ? std::move(presenter) : std::make_shared<HeadlessAlertPresenter>();
}

AlertPresenter& GetAlertPresenter() {
    return *InstalledPresenter();
}

void RunModalAlert(const std::string& message, const boost::optional<std::string>& informative,
                   const boost::optional<std::string>& help) {
    AlertContent content;
    content.message = message;
    content.informative = informative;
    content.help = help;
    content.buttons = {Localize("OK", "OK button")};
    // A copy keeps the presenter alive if the alert's loop installs another.
    std::shared_ptr<AlertPresenter> presenter = InstalledPresenter();
    presenter->RunModal(content);
}

namespace {

AlertContent ConfirmContent(const std::string& message, const boost::optional<std::string>& informative,
                            const std::string& firstButton, const boost::optional<std::string>& secondButton,
                            const boost::optional<std::string>& help,
                            ConfirmCancel cancel = ConfirmCancel::Second) {
    AlertContent content;
    content.style = AlertContent::Style::Warning;
    content.message = message;
    content.informative = informative;
    content.help = help;
    content.buttons = {firstButton, secondButton ? *secondButton : Localize("Cancel", "Cancel button")};
    // An index into buttons, not a response code.
    content.cancel = cancel == ConfirmCancel::First ? 0 : 1;
    return content;
}

} // namespace

bool RunModalConfirmAlert(const std::string& message, const boost::optional<std::string>& informative,
                          const std::string& firstButton, const boost::optional<std::string>& secondButton,
                          const boost::optional<std::string>& help, ConfirmCancel cancel) {
    std::shared_ptr<AlertPresenter> presenter = InstalledPresenter();
    // True for button 0 only. With ConfirmCancel::First, an answer that maps closing to the cancel
    // index therefore counts as a confirmation.
    return presenter->RunModal(
               ConfirmContent(message, informative, firstButton, secondButton, help, cancel)) == 0;
}

bool RunModalOKCancelAlert(const std::string& message) {
    return RunModalConfirmAlert(message, boost::none, Localize("OK", "OK button"), boost::none, boost::none);
}

bool WindowCanShowSheet(AlertWindowRef window) {
    return GetAlertPresenter().WindowCanShowSheet(window);
}

// Beeps only while the application is not active; an exception from the presenter is dropped, so
// the caller goes on as if nothing had happened.
void BeepInBackground() {
    try {
        AlertPresenter& presenter = GetAlertPresenter();
        if (!presenter.ApplicationIsActive())
            presenter.Beep();
    } catch (...) {
    }
}

void ShowErrorAlertSheet(AlertWindowRef window, const std::string& message,
                         const boost::optional<std::string>& explanation,
                         const boost::optional<std::string>& help, const std::function<void()>& completion) {
    AlertContent content;
    content.message = message;
    content.informative = explanation;
    content.help = help;
    content.buttons = {Localize("OK", "OK button")};
    // The completion is captured by copy because a presenter may call back after this function has
    // returned. The index is ignored, as there is one button.
    GetAlertPresenter().ShowSheet(window, content, [completion](size_t) {
        if (completion)
            completion();
    });
}

void RunConfirmAlertSheet(AlertWindowRef window, const std::string& message,
                          const boost::optional<std::string>& informative, const std::string& okTitle,
                          const boost::optional<std::string>& cancelTitle,
                          const boost::optional<std::string>& help,
                          const std::function<void(int response)>& completion) {
    GetAlertPresenter().ShowSheet(window, ConfirmContent(message, informative, okTitle, cancelTitle, help),
                                  [completion](size_t button) {
                                      // Button 0 gives kAlertFirstButtonReturn and button 1 the
                                      // value after it.
                                      if (completion)
                                          completion(kAlertFirstButtonReturn + int(button));
                                  });
}

void ShowConfirmAlertSheet(AlertWindowRef window, const std::string& message,
                           const boost::optional<std::string>& explanation, const std::string& okTitle,
                           const boost::optional<std::string>& cancelTitle,
                           const boost::optional<std::string>& help, const std::function<void()>& ok,
                           const std::function<void()>& cancel) {
    RunConfirmAlertSheet(
        window, message, explanation, okTitle, cancelTitle, help, [ok, cancel](int response) {
            // Every response but the first button's goes to cancel.
            const std::function<void()>& handler = response == kAlertFirstButtonReturn ? ok : cancel;
            if (handler)
                handler();
        });
}

} // namespace Utilities
