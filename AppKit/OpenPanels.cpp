#include "AppKit/OpenPanels.h"

#include <memory>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/RunLoopBridge.h"

namespace AppKit {

namespace {

std::unique_ptr<QFileDialog> MakePanel(QWidget* window, const char* name, const std::string& message) {
    auto panel = std::make_unique<QFileDialog>(window);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowTitle(QString::fromStdString(message));
    panel->setLabelText(QFileDialog::LookIn, QString::fromStdString(message));
    return panel;
}

// The first chosen item, symbolic links resolved; none when it no longer exists.
boost::optional<Utilities::FileRef> FirstChosen(const QFileDialog& panel) {
    const QStringList files = panel.selectedFiles();
    if (files.isEmpty())
        return boost::none;
    try {
        return Utilities::FileRef(files.first().toStdString(), true);
    } catch (...) {
        return boost::none;
    }
}

// Opens the panel as a sheet; done gets the panel's chosen item on OK, none otherwise, from a
// queued task. The panel is deleted once it has closed.
void OpenPanel(std::unique_ptr<QFileDialog> panel,
               std::function<void(const boost::optional<Utilities::FileRef>&)> done) {
    QFileDialog* open = panel.release();
    QObject::connect(open, &QDialog::finished, open, [open, done](int result) {
        boost::optional<Utilities::FileRef> chosen;
        if (result == QDialog::Accepted)
            chosen = FirstChosen(*open);
        open->deleteLater();
        RunLater([done, chosen] { done(chosen); });
    });
    ShowDialog(*open);
}

bool HasType(const QUrl& url, const std::vector<std::string>& types) {
    const QString suffix = QFileInfo(url.toLocalFile()).suffix();
    for (const std::string& type : types)
        if (suffix.compare(QString::fromStdString(type), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void RunChooseApplicationSheet(QWidget* window, const std::string& message,
                               std::function<void(const Utilities::FileRef& application)> chosen) {
    std::unique_ptr<QFileDialog> panel = MakePanel(window, "chooseApplicationPanel", message);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QFileDialog::tr("Applications (*.desktop)"));
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& folder : folders)
        if (QDir(folder).exists()) {
            panel->setDirectory(folder);
            break;
        }
    OpenPanel(std::move(panel), [chosen](const boost::optional<Utilities::FileRef>& application) {
        if (application && chosen)
            chosen(*application);
    });
}

void RunChooseFolderSheet(QWidget* window, const std::string& message,
                          const boost::optional<std::string>& prompt,
                          std::function<void(const Utilities::FileRef& folder)> ok,
                          std::function<void()> cancel) {
    std::unique_ptr<QFileDialog> panel = MakePanel(window, "chooseFolderPanel", message);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    if (prompt)
        panel->setLabelText(QFileDialog::Accept, QString::fromStdString(*prompt));
    OpenPanel(std::move(panel), [ok, cancel](const boost::optional<Utilities::FileRef>& folder) {
        if (folder && ok)
            ok(*folder);
        else if (!folder && cancel)
            cancel();
    });
}

std::vector<QUrl> RunOpenFilesPanel(const std::vector<std::string>& types) {
    std::unique_ptr<QFileDialog> panel = MakePanel(nullptr, "openFilesPanel", std::string());
    panel->setFileMode(QFileDialog::ExistingFiles);
    if (!types.empty()) {
        QStringList patterns;
        for (const std::string& type : types)
            patterns.append(QStringLiteral("*.") + QString::fromStdString(type));
        panel->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    panel->setWindowModality(Qt::ApplicationModal);
    std::vector<QUrl> urls;
    if (RunModalDialog(*panel) != QDialog::Accepted)
        return urls;
    // The filter only hides other files; a name typed in the panel may still name one.
    for (const QUrl& url : panel->selectedUrls())
        if (types.empty() || HasType(url, types))
            urls.push_back(url);
    return urls;
}

} // namespace AppKit
