#include "AppKit/QuarnController.h"

#include <QDir>
#include <QFileInfo>

#include "AppKit/QtAlertPresenter.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LaunchServices.h"
#include "Utilities/Alerts.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Transcript.h"

namespace AppKit {

namespace {

QString FromUTF8(const std::string& text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

// The canonical path of an existing file inside the folder (itself canonical); empty otherwise.
QString FileInside(const QString& folder, const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(folder + QLatin1Char('/')) ||
        !QFileInfo(canonical).isFile())
        return QString();
    return canonical;
}

} // namespace

QuarnController& QuarnController::Shared() {
    static QuarnController* const shared = new QuarnController;
    return *shared;
}

boost::optional<QUrl> QuarnController::HelpURL(const std::string& anchor) const {
    const QUrl given(FromUTF8(anchor), QUrl::StrictMode);
    if (given.isValid() &&
        (given.scheme() == QLatin1String("http") || given.scheme() == QLatin1String("https")) &&
        !given.host().isEmpty())
        return given;

    const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
    const QString resources = QFileInfo(FromUTF8(bundle->ResourcesPath())).canonicalFilePath();
    if (resources.isEmpty())
        return boost::none;
    const QString book =
        resources + QLatin1Char('/') + FromUTF8(bundle->InfoString("CFBundleHelpBookName").value_or("Help"));
    QString page;
    if (!anchor.empty()) {
        QString name = FromUTF8(anchor);
        name.replace(QLatin1Char(':'), QLatin1Char('/'));
        page = FileInside(resources, book + QLatin1Char('/') + name + QStringLiteral(".html"));
    }
    if (!page.isEmpty())
        return QUrl::fromLocalFile(page);
    page = FileInside(resources, book + QStringLiteral("/index.html"));
    if (page.isEmpty())
        return boost::none;
    QUrl url = QUrl::fromLocalFile(page);
    if (!anchor.empty())
        url.setFragment(FromUTF8(anchor));
    return url;
}

bool QuarnController::DisplayHelpAnchor(const std::string& anchor) {
    const boost::optional<QUrl> url = HelpURL(anchor);
    if (!url) {
        tprintf("Help anchor \"%s\": no help page\n", anchor.c_str());
        return false;
    }
    bool opened = false;
    if (mOpener)
        opened = mOpener(*url);
    else if (url->isLocalFile())
        // A browser of the desktop's: xdg-open would as well start a terminal program, which shows
        // nothing, or nothing at all, and say so to no one.
        opened = open_in_web_browser(url->toString(QUrl::FullyEncoded).toStdString()) == noErr;
    else
        opened = open_web_address(url->toString(QUrl::FullyEncoded).toStdString()) == noErr;
    if (!opened) {
        tprintf("Help anchor \"%s\": could not open %s\n", anchor.c_str(),
                url->toString().toUtf8().constData());
        const std::string where =
            url->isLocalFile() ? QDir::toNativeSeparators(url->toLocalFile()).toStdString() : std::string();
        Utilities::ShowErrorAlertSheet(
            nullptr, Localize("Quarn could not show its help.", "Help without a web browser: alert message"),
            Format1("No web browser is installed to show the help pages. Install one (for example with "
                    "\u201Csudo apt install firefox-esr\u201D), then choose Help again. The help is the page "
                    "\u201C%1%\u201D.",
                    "Help without a web browser: alert explanation; %1% = the help page's file", where),
            boost::none, nullptr);
    }
    return opened;
}

void QuarnController::ConfirmAlertForWindow(QWidget* window, const std::string& message,
                                            const boost::optional<std::string>& explanation,
                                            const std::string& okTitle,
                                            const boost::optional<std::string>& cancelTitle,
                                            const boost::optional<std::string>& helpAnchor,
                                            std::function<void()> ok, std::function<void()> cancel) {
    Utilities::ShowConfirmAlertSheet(AlertWindowOf(window), message, explanation, okTitle, cancelTitle,
                                     helpAnchor, ok, cancel);
}

void QuarnController::ErrorAlertForWindow(QWidget* window, const std::string& message,
                                          const boost::optional<std::string>& explanation,
                                          const boost::optional<std::string>& helpAnchor,
                                          std::function<void()> ok) {
    Utilities::ShowErrorAlertSheet(AlertWindowOf(window), message, explanation, helpAnchor, ok);
}

void InstallHelpViewer() {
    SetHelpAnchorHandler(
        [](const std::string& anchor) { QuarnController::Shared().DisplayHelpAnchor(anchor); });
}

} // namespace AppKit
