#include "AppKit/TransferWindowSaveShortcut.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "AppKit/DropletSheet.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"

namespace AppKit {

namespace {

constexpr OSType kShortcutFileType = MakeFourCharCode("AURL");
constexpr OSType kShortcutFileCreator = MakeFourCharCode("QRNh");

} // namespace

std::string DefaultShortcutFileName(TransferWindow* w, const std::set<int>& items) {
    if (items.size() == 1)
        if (const ShortcutPtr item = ShortcutForWindowItem(w, *items.begin()))
            return Format1("%1% shortcut",
                           "Transfer window: default Save Shortcut file name; %1% = file or folder name",
                           item->Name());
    return Format1("%1% shortcut", "Transfer window: default Save Shortcut file name; %1% = hostname",
                   w->connection.hostname);
}

OSStatus SaveShortcutFile(TransferWindow* w, const std::set<int>& items, const Utilities::FileRef& folder,
                          const std::string& name, bool overwrite) {
    const std::vector<ShortcutPtr> shortcuts = ShortcutsForCopy(w, items, items.empty());
    if (shortcuts.empty())
        return paramErr;
    Utilities::Handle list;
    Deprecated::ShortcutsToURLBuffer(shortcuts, true, RemoteItemSpec::kNoBrackets, Utilities::encodingUTF8,
                                     true, false, list.Get());
    FSRef made;
    if (const OSErr status = create_file_in_folder(folder.Get(), name.c_str(), kShortcutFileCreator,
                                                   kShortcutFileType, overwrite, &made))
        return status;
    const std::string path = Utilities::FileRef(made, false).GetPath();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(*list.Get(), std::streamsize(list.GetSize()));
    out.flush();
    if (!out) {
        out.close();
        std::remove(path.c_str());
        return ioErr;
    }
    return noErr;
}

void BeginSaveShortcutSheet(TransferWindowController& controller, const std::set<int>& items) {
    TransferWindow* w = controller.Record();
    if (!w)
        return;
    // No selection, or one folder: a droplet that uploads into that folder (or the window's).
    if (SelectionAllowsShortcut(w)) {
        const std::vector<ShortcutPtr> shortcuts = ShortcutsForCopy(w, items, items.empty());
        if (shortcuts.empty())
            return;
        BeginSaveDropletSheet(
            controller.Window(),
            shortcuts.front()->AccessSpec()->GetLocation()->GetURL(
                Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets),
            DefaultShortcutFileName(w, items), int(GetUploadFormat(w)));
        return;
    }
    auto* panel = new QFileDialog(controller.Window());
    panel->setObjectName("saveShortcutPanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // Qt's own panel: its widgets are the program's, under Xvfb as on a desktop.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowTitle(QString::fromStdString(LocalizeString("Save shortcut as:")));
    panel->setLabelText(QFileDialog::FileName, panel->windowTitle());
    panel->setDirectory(QString::fromStdString(ShortcutSaveFolder()));
    panel->selectFile(QString::fromStdString(DefaultShortcutFileName(w, items)));
    const QPointer<TransferWindowController> window(&controller);
    QObject::connect(panel, &QFileDialog::fileSelected, panel, [window, items](const QString& chosen) {
        if (!window || !window->Record())
            return;
        const QFileInfo file(chosen);
        OSStatus status = noErr;
        try {
            status = SaveShortcutFile(window->Record(), items,
                                      Utilities::FileRef(file.absolutePath().toStdString(), true),
                                      file.fileName().toStdString(), true);
        } catch (const OSError& error) {
            status = error.GetNumber();
        }
        if (status == noErr)
            NoteShortcutSavedIn(file.absolutePath().toStdString());
        else
            // After the panel has closed, so that the alert is a sheet of the window itself.
            QTimer::singleShot(0, window, [window, status] {
                if (window)
                    RunCommandWithPolling(window->Record(), SInt16(status), nullptr);
            });
    });
    panel->open();
}

} // namespace AppKit
