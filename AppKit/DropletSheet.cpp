#include "AppKit/DropletSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include "AppKit/OpenPanels.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/QtAlertPresenter.h"
#include "Application/Documents/Droplets.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/Localize.h"

namespace AppKit {

namespace {

// The accessory below the panel's folder view: the format pop-up and the quit check box.
struct Accessory {
    PopUpButton* format = nullptr;
    QCheckBox* quit = nullptr;
};

Accessory AddAccessory(QFileDialog& panel, int formatCode) {
    auto* box = new QWidget(&panel);
    box->setObjectName(QStringLiteral("saveDropletAccessory"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label =
        new QLabel(QStringLiteral("&") +
                       QString::fromStdString(Localize("Upload format:", "Save droplet sheet: format label")),
                   box);
    Accessory accessory;
    accessory.format = new PopUpButton(box);
    accessory.format->setObjectName(QStringLiteral("formatPopUpButton"));
    accessory.format->setAccessibleName(
        QString::fromStdString(Localize("Upload format", "Save droplet sheet: format pop-up")));
    label->setBuddy(accessory.format);
    int selected = 0;
    for (int code : kUploadFormatCodes) {
        QAction* item = accessory.format->Menu()->addAction(
            QString::fromStdString(UploadFormatName(FormatCodeToCommand(code))));
        item->setData(code);
        if (code == formatCode)
            selected = accessory.format->Menu()->actions().size() - 1;
    }
    accessory.format->SelectItem(selected);
    const QString quitTitle =
        QString::fromStdString(Localize("Quit Quarn after uploading", "Save droplet sheet: quit check box"));
    accessory.quit = new QCheckBox(QStringLiteral("&") + quitTitle, box);
    accessory.quit->setObjectName(QStringLiteral("quitAfterUploadingCheckbox"));
    accessory.quit->setAccessibleName(quitTitle);
    row->addWidget(label);
    row->addWidget(accessory.format);
    row->addSpacing(12);
    row->addWidget(accessory.quit);
    row->addStretch(1);
    // The toolkit's own panel lays itself out in a grid: the accessory takes a row of its own.
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout()))
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    return accessory;
}

// Tab goes down the fields (the panel's own, then the accessory's), then to the buttons, as the
// eye reads the panel; the toolkit would reach the accessory only after Cancel.
void OrderTabs(QFileDialog& panel, const Accessory& accessory) {
    auto* type = panel.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    auto* buttons = panel.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!type || !buttons)
        return;
    QWidget::setTabOrder(type, accessory.format);
    QWidget::setTabOrder(accessory.format, accessory.quit);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    if (save && cancel) {
        QWidget::setTabOrder(accessory.quit, save);
        QWidget::setTabOrder(save, cancel);
    }
}

} // namespace

void BeginSaveDropletSheet(QWidget* window, const std::string& urlText, const std::string& name,
                           int formatCode) {
    auto* panel = new QFileDialog(
        window, QString::fromStdString(
                    Localize("Save droplet shortcut as:", "Save Droplet Shortcut: save sheet caption")));
    panel->setObjectName(QStringLiteral("saveDropletPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(QStringLiteral("*.") + QLatin1String(kDropletExtension));
    panel->setDefaultSuffix(QLatin1String(kDropletExtension));
    panel->setDirectory(QString::fromStdString(ShortcutSaveFolder()));
    panel->selectFile(QString::fromStdString(name));
    panel->setWindowModality(Qt::WindowModal);
    const Accessory accessory = AddAccessory(*panel, formatCode);
    OrderTabs(*panel, accessory);
    // On the screen whole at any scale (the toolkit's own size for it is not), the window manager's
    // frame on top.
    if (const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        panel->resize(panel->sizeHint().boundedTo(room).expandedTo(panel->minimumSizeHint().boundedTo(room)));
    }
    QObject::connect(panel, &QFileDialog::accepted, panel, [panel, window, accessory, urlText] {
        if (panel->selectedFiles().isEmpty())
            return;
        const QFileInfo chosen(panel->selectedFiles().front());
        const QAction* format = accessory.format->SelectedItem();
        try {
            create_droplet(chosen.fileName().toStdString(), true, urlText,
                           format ? format->data().toInt() : AUTOMATIC_FORMAT, accessory.quit->isChecked(),
                           chosen.absolutePath().toStdString());
            NoteShortcutSavedIn(chosen.absolutePath().toStdString());
        } catch (...) {
            exception_alert_for_window(AlertWindowOf(window));
        }
    });
    panel->open();
}

} // namespace AppKit
