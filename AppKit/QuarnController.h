// The one process-wide object that opens the help at an anchor and shows the two alert sheets the
// windows use: a confirmation (OK or Cancel, each with its handler) and an error (one OK button,
// with an optional handler). The sheets are those of Utilities/Alerts.h (ShowConfirmAlertSheet,
// ShowErrorAlertSheet) on a QWidget; their handlers run once the sheet has closed, from a queued
// task (QtAlertPresenter.h). Without a window a sheet is an application-modal box that still
// returns at once.
//
// The help is the HTML help book shipped in the bundle's resources, in the folder named by the
// information key "CFBundleHelpBookName" ("Help" without one), opened in the user's browser. An
// anchor "Messages:PasswordInTheClear" is the page Messages/PasswordInTheClear.html of the book
// when there is one, else the book's index.html at the fragment "Messages:PasswordInTheClear". An
// anchor that is itself an http or https URL is opened as it is. Nothing else is ever opened: no
// other scheme, and no file outside the bundle's resources (an anchor with "../" in it, a link out
// of the book).
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <string>

#include <boost/optional.hpp>

#include <QUrl>

class QWidget;

namespace AppKit {

class QuarnController {
public:
    // Made on first use, never destroyed.
    static QuarnController& Shared();

    // The URL the anchor opens; none when it opens nothing.
    boost::optional<QUrl> HelpURL(const std::string& anchor) const;
    // Opens the anchor's URL with the URL opener; false when there is none or it failed, and the
    // transcript says why. When the page is there and cannot be opened (no web browser is
    // installed), an alert says so, what to install, and where the page is.
    bool DisplayHelpAnchor(const std::string& anchor);
    // What opens the help's URLs: a web browser of the desktop (Platform::OpenInWebBrowser, for a
    // web address Platform::OpenWebAddress) until another is set; empty restores it.
    void SetURLOpener(std::function<bool(const QUrl& url)> opener) { mOpener = std::move(opener); }

    void ConfirmAlertForWindow(QWidget* window, const std::string& message,
                               const boost::optional<std::string>& explanation, const std::string& okTitle,
                               const boost::optional<std::string>& cancelTitle,
                               const boost::optional<std::string>& helpAnchor, std::function<void()> ok,
                               std::function<void()> cancel);
    void ErrorAlertForWindow(QWidget* window, const std::string& message,
                             const boost::optional<std::string>& explanation,
                             const boost::optional<std::string>& helpAnchor, std::function<void()> ok);

private:
    QuarnController() = default;

    std::function<bool(const QUrl&)> mOpener;
};

// Makes the shared controller the help viewer of show_help_anchor (Utilities/OutsideApplications.h),
// and so of every alert's Help button.
void InstallHelpViewer();

} // namespace AppKit
