/*
 * Builds Qt file dialogs and runs them either as sheets that answer through handlers or, for
 * opening several files, as one blocking modal call. Each dialog comes from MakePanel; the
 * application and folder choosers then share OpenPanel, which turns the dialog's end into an
 * optional file reference. The save sheet wires its own ending, because its file may not exist yet
 * and may need a replace question first. Sheet results are copied out of the dialog and handed to
 * a queued task, so the handlers need nothing from it. The only state kept between calls is the
 * last shortcut folder.
 */
#include "AppKit/OpenPanels.h"

#include <memory>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/RunLoopBridge.h"
#include "Utilities/Alerts.h"
#include "Utilities/Localize.h"

namespace AppKit {

namespace {

// The panel's filter of files with those extensions.
QString NameFilter(const std::vector<std::string>& types) {
    // The list {"txt", "html"} becomes "*.txt *.html". An empty list would give an empty filter,
    // so the callers test for one before they set it.
    QStringList patterns;
    for (const std::string& type : types)
        patterns.append(QStringLiteral("*.") + QString::fromStdString(type));
    return patterns.join(QLatin1Char(' '));
}

// While a panel is being set up the unique_ptr owns it, so an exception frees it. A sheet must
// release the pointer before the function returns, or the panel would be destroyed as soon as it
// is shown.
std::unique_ptr<QFileDialog> MakePanel(QWidget* window, const char* name, const std::string& message) {
    auto panel = std::make_unique<QFileDialog>(window);
    PreparePanel(*panel, name, message);
    return panel;
}

// The first chosen item, symbolic links resolved; none when it no longer exists.
boost::optional<Utilities::FileRef> FirstChosen(const QFileDialog& panel) {
    const QStringList files = panel.selectedFiles();
    if (files.isEmpty())
        return boost::none;
    // Any exception becomes none here, because this runs in a slot of the finished signal and Qt
    // does not support exceptions leaving a slot.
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
    // From here the panel is freed by its finished slot, or by its parent window should that go
    // first.
    QFileDialog* open = panel.release();
    QObject::connect(open, &QDialog::finished, open, [open, done](int result) {
        boost::optional<Utilities::FileRef> chosen;
        if (result == QDialog::Accepted)
            chosen = FirstChosen(*open);
        // The panel is still emitting its signal, so it cannot be deleted on the spot. The choice
        // has been read by now, and the queued task captures only copies.
        open->deleteLater();
        RunLater([done, chosen] { done(chosen); });
    });
    ShowDialog(*open);
}

std::string& LastShortcutFolder() {
    // Built on first use and shared by ShortcutSaveFolder and NoteShortcutSavedIn, which assigns
    // through the reference.
    static std::string folder;
    return folder;
}

bool HasType(const QUrl& url, const std::vector<std::string>& types) {
    // The suffix is what follows the last dot, so "a.tar.gz" matches "gz" but not "tar.gz". A URL
    // that is no local file yields an empty path and with it an empty suffix.
    const QString suffix = QFileInfo(url.toLocalFile()).suffix();
    for (const std::string& type : types)
        if (suffix.compare(QString::fromStdString(type), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void PreparePanel(QFileDialog& panel, const char* name, const std::string& message) {
    panel.setObjectName(QString::fromLatin1(name));
    // Qt wants this option set before the other properties of the dialog and before it is shown.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setWindowTitle(QString::fromStdString(message));
    panel.setLabelText(QFileDialog::LookIn, QString::fromStdString(message));
}

void RunChooseApplicationSheet(QWidget* window, const std::string& message,
                               std::function<void(const Utilities::FileRef& application)> chosen) {
    std::unique_ptr<QFileDialog> panel = MakePanel(window, "chooseApplicationPanel", message);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QFileDialog::tr("Applications (*.desktop)"));
    // The user's own folder comes first in this list and the system's follow, so the first one
    // that exists wins. With none, the dialog keeps its own starting folder.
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
    // Both handlers may be empty. The second test asks for a missing folder again, so that a
    // chosen folder with an empty ok does not end up in cancel.
    OpenPanel(std::move(panel), [ok, cancel](const boost::optional<Utilities::FileRef>& folder) {
        if (folder && ok)
            ok(*folder);
        else if (!folder && cancel)
            cancel();
    });
}

void RunSavePanelSheet(QWidget* window, const std::string& message, const std::string& proposedName,
                       std::function<void(const std::string& path)> ok, std::function<void()> cancel,
                       const std::vector<std::string>& types, QWidget* accessory) {
    std::unique_ptr<QFileDialog> panel = MakePanel(window, "savePanel", message);
    // Overrides the open mode that PreparePanel has set.
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    if (!types.empty()) {
        panel->setNameFilter(NameFilter(types));
        panel->setDefaultSuffix(QString::fromStdString(types.front()));
    }
    // Qt's own panel lays its fields out in a grid: the accessory takes a row of its own below.
    if (accessory) {
        // Adding the accessory to the grid also makes the panel its parent. Without a grid only
        // the parent is set, so the accessory is still deleted along with the panel.
        if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        else
            accessory->setParent(panel.get());
    }
    // The panel's own question would be a box that bypasses the alert helper: ours asks instead.
    panel->setOption(QFileDialog::DontConfirmOverwrite);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    panel->setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
    panel->selectFile(QString::fromStdString(proposedName));
    // Released only after the set-up, so that an exception before this point still frees the
    // panel.
    QFileDialog* open = panel.release();
    const QPointer<QWidget> guard(window); // the window may close before the task runs
    QObject::connect(open, &QDialog::finished, open, [open, guard, ok, cancel](int result) {
        const QStringList files = open->selectedFiles();
        // OpenPanel is no use here: it reports an item that does not exist as none, while a save
        // usually names a new file. From here on an empty path stands for a cancel.
        const std::string path =
            result == QDialog::Accepted && !files.isEmpty() ? files.first().toStdString() : std::string();
        open->deleteLater();
        RunLater([guard, ok, cancel, path] {
            if (path.empty()) {
                if (cancel)
                    cancel();
                return;
            }
            // Tested in the queued task, so it sees the disk as it is then and not as it was when
            // OK was pressed. A path that is free goes to ok without a question.
            if (!QFileInfo::exists(QString::fromStdString(path))) {
                if (ok)
                    ok(path);
                return;
            }
            const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
            Utilities::RunConfirmAlertSheet(
                AlertWindowOf(guard.data()),
                LocalizedFormat(Unlocalized("“%1%” already exists. Do you want to replace it?",
                                            "Save panel: replace question; %1% = file name"),
                                name)
                    .str(),
                Localize("A file with the same name already exists. Replacing it will overwrite its current "
                         "contents.",
                         "Save panel: replace explanation"),
                Localize("Replace", "Save panel: replace button"), boost::none, boost::none,
                [ok, cancel, path](int response) {
                    // Only the first button, Replace, lets the save go ahead; every other response
                    // counts as a cancel.
                    if (response == Utilities::kAlertFirstButtonReturn) {
                        if (ok)
                            ok(path);
                    } else if (cancel) {
                        cancel();
                    }
                });
        });
    });
    ShowDialog(*open);
}

std::string ShortcutSaveFolder() {
    // Checked anew on each call. A folder that is missing is passed over but not forgotten, so it
    // is offered again once it is back.
    if (!LastShortcutFolder().empty() && QFileInfo(QString::fromStdString(LastShortcutFolder())).isDir())
        return LastShortcutFolder();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return (QFileInfo(desktop).isDir() ? desktop : QDir::homePath()).toStdString();
}

void NoteShortcutSavedIn(const std::string& folder) {
    LastShortcutFolder() = folder;
}

std::vector<QUrl> RunOpenFilesPanel(const std::vector<std::string>& types) {
    std::unique_ptr<QFileDialog> panel = MakePanel(nullptr, "openFilesPanel", std::string());
    panel->setFileMode(QFileDialog::ExistingFiles);
    if (!types.empty())
        panel->setNameFilter(NameFilter(types));
    panel->setWindowModality(Qt::ApplicationModal);
    std::vector<QUrl> urls;
    // The unique_ptr keeps the panel alive after its modal loop, so the selection can still be
    // read below; the panel is deleted on return.
    if (RunModalDialog(*panel) != QDialog::Accepted)
        return urls;
    // The filter only hides other files; a name typed in the panel may still name one.
    for (const QUrl& url : panel->selectedUrls())
        if (types.empty() || HasType(url, types))
            urls.push_back(url);
    return urls;
}

} // namespace AppKit
