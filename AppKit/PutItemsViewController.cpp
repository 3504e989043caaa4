#include "AppKit/PutItemsViewController.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>

#include "AppKit/OpenPanels.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/TextFormatters.h"
#include "Application/Coders/Uploader.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/SecurityOptions.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"
#include "ui_PutItemsViewController.h"

namespace AppKit {

namespace {

constexpr int kReplaceTag = 1;
constexpr int kUniqueNameTag = 2;
constexpr int kResumeTag = 3;
constexpr int kAutomaticTag = 9;

QAction* ItemWithTag(const PopUpButton& button, int tag) {
    for (QAction* item : button.Menu()->actions())
        if (item->data().toInt() == tag)
            return item;
    return nullptr;
}

void SelectTag(PopUpButton& button, int tag) {
    if (QAction* item = ItemWithTag(button, tag))
        button.SelectItem(int(button.Menu()->actions().indexOf(item)));
}

int SelectedTag(const PopUpButton& button) {
    const QAction* item = button.SelectedItem();
    return item ? item->data().toInt() : 0;
}

// The items the interface file gives the button become its menu's, with their tags as their data.
void TakeItems(PopUpButton& button) {
    for (QAction* item : button.actions()) {
        if (!item->property("tag").isValid())
            continue;
        button.removeAction(item);
        item->setData(item->property("tag"));
        button.Menu()->addAction(item);
    }
}

// What the format sends the file as: automatic mode's own choice for the file, else the format's.
AbstractType EncodedType(const Utilities::FileRef& file, int code) {
    return code == AUTOMATIC_FORMAT ? UploadAbstractTypeForFile(file) : FormatCodeToAbstractType(code);
}

// What the panel's views select, folders too; with nothing selected, what is typed in its name
// field (which may name nothing).
QStringList SelectedInPanel(const QFileDialog& panel) {
    QStringList paths;
    const QString shown = panel.directory().absolutePath();
    // Only what the list shows: the selection may keep an item of the folder left.
    if (const QListView* list = panel.findChild<QListView*>(QStringLiteral("listView")))
        for (const QModelIndex& row : list->selectionModel()->selectedRows())
            if (row.parent() == list->rootIndex())
                paths.append(row.data(QFileSystemModel::FilePathRole).toString());
    const QLineEdit* name = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (paths.isEmpty() && name && !name->text().isEmpty()) {
        // The dialog's reading of the typed names, without the folder it offers for none.
        for (const QString& typed : panel.selectedFiles())
            if (QDir(typed).absolutePath() != shown)
                paths.append(typed);
    }
    return paths;
}

// The file dialog of the Put panel: its views choose folders as well as files, and its own buttons
// (Put and Cancel) sit below the accessory.
class PutPanel : public QFileDialog {
public:
    explicit PutPanel(QWidget* window) : QFileDialog(window) {
        setFileMode(QFileDialog::ExistingFiles);
        setDirectory(QDir::homePath());
    }

    const std::vector<std::string>& Chosen() const { return mChosen; }
    // The server the put-as name goes to, whose separators it may not hold.
    void SetServerType(ServerType type) { mServerType = type; }

    // Below the list and the name field: the accessory, then Cancel and Put.
    void AddAccessory(QWidget* accessory) {
        // No filters here, and the dialog's own button would refuse folders.
        for (const char* name : {"buttonBox", "fileTypeLabel", "fileTypeCombo"})
            if (QWidget* widget = findChild<QWidget*>(QString::fromLatin1(name)))
                widget->hide();
        auto* buttons = new QDialogButtonBox(this);
        buttons->setObjectName(QStringLiteral("putButtonBox"));
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("putCancelButton"));
        cancel->setText(QString::fromStdString(Localize("Cancel", "Put sheet: Cancel button")));
        QPushButton* put = buttons->addButton(
            QStringLiteral("&") + QString::fromStdString(Localize("Put", "Put sheet: Put button")),
            QDialogButtonBox::AcceptRole);
        put->setObjectName(QStringLiteral("putButton"));
        put->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QFileDialog::reject);
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            const int row = grid->rowCount();
            grid->addWidget(accessory, row, 0, 1, grid->columnCount());
            grid->addWidget(buttons, row + 1, 0, 1, grid->columnCount());
        } else if (layout()) {
            layout()->addWidget(accessory);
            layout()->addWidget(buttons);
        }
        // The name field lists the folders chosen too, which the dialog leaves out of it.
        if (QListView* list = findChild<QListView*>(QStringLiteral("listView")))
            connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    [this, list] { ShowChosenNames(*list); });
        // Sizes, dates and kinds whole, once a folder's items are known.
        QTreeView* details = findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* model = details ? qobject_cast<QFileSystemModel*>(details->model()) : nullptr;
        if (model)
            connect(model, &QFileSystemModel::directoryLoaded, details, [details] {
                for (int column = 1; column < details->model()->columnCount(); ++column)
                    details->resizeColumnToContents(column);
            });
        FitToScreen();
    }

    void accept() override {
        const QStringList files = SelectedInPanel(*this);
        QLineEdit* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Return on a folder's name or path in the name field opens it, as in any file dialog.
        if (name && name->hasFocus() && files.size() == 1 && QFileInfo(files.first()).isDir()) {
            setDirectory(files.first());
            name->clear();
            // The path typed is done with: its completion, which comes back once the folder has
            // been listed, would take the keys meant for the folder's items.
            if (QCompleter* completion = name->completer()) {
                completion->setCompletionPrefix(QString());
                if (completion->popup())
                    completion->popup()->hide();
            }
            AwaitListing();
            return;
        }
        std::vector<std::string> chosen;
        for (const QString& file : files) {
            if (!QFileInfo::exists(file)) {
                QApplication::beep();
                return;
            }
            chosen.push_back(file.toStdString());
        }
        if (chosen.empty())
            chosen.push_back(directory().absolutePath().toStdString());
        // A single file's put-as name is the name of one file, never a path.
        QLineEdit* putAs = findChild<QLineEdit*>(QStringLiteral("putAsTextField"));
        if (putAs && putAs->isEnabled() && chosen.size() == 1 && QFileInfo(files.value(0)).isFile() &&
            RefuseTypedName(putAs, putAs->text().toStdString(), mServerType))
            return;
        mChosen = chosen;
        QDialog::accept();
    }

private:
    // The keys typed after Return opened a folder (a name to choose in its list, Return to put it)
    // are for the folder's items: they wait until the folder is listed, for at most ten seconds.
    // Typed into a list still empty, the name would choose nothing and Return put the folder.
    void AwaitListing() {
        const QListView* list = findChild<QListView*>(QStringLiteral("listView"));
        auto* model = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
        if (!model || model->rowCount(list->rootIndex()) > 0)
            return;
        const QDir folder = directory();
        // A folder with nothing to show may have been listed before, and is not listed again.
        if (folder.entryList(model->filter() | QDir::NoDotAndDotDot).isEmpty())
            return;
        QEventLoop listing;
        connect(model, &QFileSystemModel::directoryLoaded, &listing,
                [&listing, &folder](const QString& path) {
                    if (QDir(path) == folder)
                        listing.quit();
                });
        QTimer::singleShot(10000, &listing, &QEventLoop::quit);
        // Input waits in the queue meanwhile, in its order; all else goes on.
        listing.exec(QEventLoop::ExcludeUserInputEvents);
    }

    // Room for the places' names and the items' columns, within the screen of the window.
    void FitToScreen() {
        if (auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter")))
            if (auto* places = findChild<QListView*>(QStringLiteral("sidebar"))) {
                const int width = places->sizeHintForColumn(0) + places->frameWidth() * 2 +
                                  places->verticalScrollBar()->sizeHint().width();
                const QList<int> sizes = splitter->sizes();
                if (sizes.size() == 2)
                    splitter->setSizes({width, std::max(sizes[0] + sizes[1] - width, width)});
            }
        QSize size = sizeHint().expandedTo(QSize(820, 580));
        if (const QScreen* screen =
                parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen()) {
            // The window manager's frame comes on top of the panel's own size.
            const QSize room = screen->availableGeometry().size() - QSize(16, 48);
            size = size.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
        }
        resize(size);
    }

    void ShowChosenNames(const QListView& list) {
        QLineEdit* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name || name->hasFocus())
            return;
        const QModelIndexList rows = list.selectionModel()->selectedRows();
        QStringList names;
        for (const QModelIndex& row : rows)
            names.append(row.data().toString());
        if (names.size() > 1)
            for (QString& each : names)
                each = QLatin1Char('"') + each + QLatin1Char('"');
        // Nothing selected: no name left over from an earlier selection to be taken for one typed.
        name->setText(names.join(QLatin1Char(' ')));
    }

    std::vector<std::string> mChosen;
    ServerType mServerType = ServerType::Unclassified;
};

} // namespace

PutItemsViewController::PutItemsViewController(QWidget* parent)
    : QWidget(parent), mUi(std::make_unique<Ui::PutItemsViewController>()) {
    mUi->setupUi(this);
    setObjectName(QStringLiteral("putItemsView"));
    TakeItems(*mUi->formatPopUpButton);
    TakeItems(*mUi->ifAFileAlreadyExistsPopUpButton);
    // After the pop-ups have selected the item chosen.
    connect(mUi->formatPopUpButton->Menu(), &QMenu::triggered, this, &PutItemsViewController::FormatChosen);
    connect(mUi->showHiddenFilesCheckBox, &QCheckBox::toggled, this,
            &PutItemsViewController::ToggleShowHiddenFiles);
}

PutItemsViewController::~PutItemsViewController() = default;

void PutItemsViewController::Seed(QFileDialog* panel, bool storeUniqueSupported, bool, bool,
                                  ServerType serverType, OSType formatCommand) {
    mPanel = panel;
    mStoreUniqueSupported = storeUniqueSupported;
    mServerType = serverType;

    SelectTag(*mUi->formatPopUpButton, TagFromFormatCode(CommandToFormatCode(formatCommand)));
    ItemWithTag(*mUi->ifAFileAlreadyExistsPopUpButton, kUniqueNameTag)->setEnabled(storeUniqueSupported);
    SelectTag(*mUi->ifAFileAlreadyExistsPopUpButton,
              storeUniqueSupported && UseStouByDefault.Get() ? kUniqueNameTag : kReplaceTag);

    {
        const QSignalBlocker quiet(mUi->showHiddenFilesCheckBox);
        mUi->showHiddenFilesCheckBox->setChecked(UploadShowHidden.Get());
    }
    ToggleShowHiddenFiles();

    if (panel) {
        if (QListView* list = panel->findChild<QListView*>(QStringLiteral("listView")))
            connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    &PutItemsViewController::PanelSelectionDidChange);
        connect(panel, &QFileDialog::directoryEntered, this,
                &PutItemsViewController::PanelSelectionDidChange);
        if (QLineEdit* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(name, &QLineEdit::textChanged, this, &PutItemsViewController::PanelSelectionDidChange);
    }
    PanelSelectionDidChange();
}

void PutItemsViewController::PanelSelectionDidChange() {
    const int code = FormatCodeFromTag(SelectedFormatTag());
    if (SingleFileSelected()) {
        const Utilities::FileRef file = *SelectedItem();
        std::string name;
        try {
            name = NameForFormat(file, make_remote_name(file.GetName(), mServerType), code);
        } catch (...) {
            LogCurrentException();
        }
        ShowName(name, true);
    } else {
        ShowName(NameOfNonFile(PanelPaths()), false);
        mLastExtensionFromFormat = boost::none;
    }
    UpdateFormatMenu();
    UpdateIfAFileAlreadyExistsMenu();
}

void PutItemsViewController::FormatChosen() {
    std::string text = mUi->putAsTextField->text().toStdString();
    const int code = FormatCodeFromTag(SelectedFormatTag());
    if (SingleFileSelected()) {
        if (mLastExtensionFromFormat)
            text = StripSpecificExtension(text, *mLastExtensionFromFormat);
        mLastExtensionFromFormat = boost::none;
        try {
            text = NameForFormat(*SelectedItem(), text, code);
        } catch (...) {
            LogCurrentException();
        }
        ShowName(text, true);
    } else {
        ShowName(NameOfNonFile(PanelPaths()), false);
    }
    UpdateIfAFileAlreadyExistsMenu();
}

void PutItemsViewController::ToggleShowHiddenFiles() {
    if (!mPanel)
        return;
    const QDir::Filters filters = mPanel->filter();
    mPanel->setFilter(mUi->showHiddenFilesCheckBox->isChecked() ? filters | QDir::Hidden
                                                                : filters & ~QDir::Filters(QDir::Hidden));
}

std::vector<std::string> PutItemsViewController::PanelPaths() const {
    std::vector<std::string> paths;
    if (!mPanel)
        return paths;
    for (const QString& file : SelectedInPanel(*mPanel))
        if (QFileInfo::exists(file))
            paths.push_back(file.toStdString());
    return paths;
}

bool PutItemsViewController::SingleFileSelected() const {
    const std::vector<std::string> paths = PanelPaths();
    if (paths.size() != 1)
        return false;
    const boost::optional<Utilities::FileRef> item = SelectedItem();
    try {
        return item && item->IsFile();
    } catch (...) {
        return false;
    }
}

boost::optional<Utilities::FileRef> PutItemsViewController::SelectedItem() const {
    const std::vector<std::string> paths = PanelPaths();
    if (paths.empty())
        return boost::none;
    try {
        return Utilities::FileRef(paths.front(), true);
    } catch (...) {
        return boost::none;
    }
}

int PutItemsViewController::FormatCodeFromTag(int tag) {
    switch (tag) {
    case TEXT_FORMAT:
    case MACBINARY_FORMAT:
    case BINARY_FORMAT:
    case BINHEX_FORMAT:
    case APPLESINGLE_FORMAT:
        return tag;
    default:
        return AUTOMATIC_FORMAT;
    }
}

int PutItemsViewController::TagFromFormatCode(int code) {
    // The menu's tags are the codes of the formats it offers.
    return FormatCodeFromTag(code);
}

void PutItemsViewController::UpdateFormatMenu() {
    const bool single = SingleFileSelected();
    const boost::optional<Utilities::FileRef> file = single ? SelectedItem() : boost::none;
    bool selectedDisabled = false;
    for (QAction* item : mUi->formatPopUpButton->Menu()->actions()) {
        bool enabled = true;
        if (file) {
            const int code = EffectiveFormatCode(*file, FormatCodeFromTag(item->data().toInt()));
            enabled = UploadForksFitFormat(file->Get(), short(code)) &&
                      UploadNameFitsFormat(file->Get(), short(code));
        }
        item->setEnabled(enabled);
        if (!enabled && item->isChecked())
            selectedDisabled = true;
    }
    if (selectedDisabled) {
        SelectTag(*mUi->formatPopUpButton, kAutomaticTag);
        // The name then follows the format the file goes in.
        FormatChosen();
    }
}

void PutItemsViewController::UpdateIfAFileAlreadyExistsMenu() {
    bool raw = false;
    if (SingleFileSelected()) {
        const int tag = SelectedFormatTag();
        raw =
            tag == BINARY_FORMAT ||
            (tag == kAutomaticTag && EffectiveFormatCode(*SelectedItem(), AUTOMATIC_FORMAT) == BINARY_FORMAT);
    }
    PopUpButton& existing = *mUi->ifAFileAlreadyExistsPopUpButton;
    ItemWithTag(existing, kResumeTag)->setEnabled(raw);
    if (!raw && SelectedTag(existing) == kResumeTag)
        SelectTag(existing, kReplaceTag);
}

PutSheetResult PutItemsViewController::Result(const std::vector<std::string>& chosen,
                                              const SecurityOptionsOptionalPtr& security) const {
    PutSheetResult result;
    if (mStoreUniqueSupported) {
        result.useStou = SelectedExistingTag() == kUniqueNameTag;
        if (UseStouByDefault.Get() != result.useStou)
            UseStouByDefault.Set(result.useStou);
    }
    result.resume = SelectedExistingTag() == kResumeTag;

    std::vector<Utilities::FileRef> refs;
    for (const std::string& path : chosen)
        try {
            refs.push_back(Utilities::FileRef(path, true));
        } catch (...) {
            // Gone since it was chosen: the others still go.
            LogCurrentException();
        }
    bool single = false;
    try {
        single = refs.size() == 1 && refs.front().IsFile();
    } catch (...) {
        LogCurrentException();
    }
    result.files = FSRefsInUploadOrder(TopLevelFileRefs(refs));

    const int code = FormatCodeFromTag(SelectedFormatTag());
    if (security)
        Deprecated::LegacyAuthForSecurityOptions(SecurityOptionsPtr(security), result.name.authentication,
                                                 result.name.encrypt);
    if (single) {
        const Utilities::FileRef& file = refs.front();
        std::string name = mUi->putAsTextField->text().toStdString();
        try {
            if (name.empty())
                name = file.GetName();
            FSCatalogInfo info{};
            file.GetCatalogInfo(info, kFSCatInfoContentMod);
            result.name.ldate = UTCDateTimeToMacSeconds(info.contentModDate);
        } catch (...) {
            LogCurrentException();
        }
        copy_cstring(result.name.name, name.c_str(), sizeof result.name.name);
        result.name.code = kCodedFile;
        result.name.size =
            SInt64(UploadSizeEstimate(file.Get(), short(EffectiveFormatCode(file, code)),
                                      mServerType == ServerType::SFTP ? kLineEndsUnchanged : kLineEndsCRLF));
    }
    result.asOneName = single;
    result.textFormat = short(code);
    result.binaryFormat = short(code);
    return result;
}

int PutItemsViewController::SelectedFormatTag() const {
    return SelectedTag(*mUi->formatPopUpButton);
}

int PutItemsViewController::SelectedExistingTag() const {
    return SelectedTag(*mUi->ifAFileAlreadyExistsPopUpButton);
}

int PutItemsViewController::EffectiveFormatCode(const Utilities::FileRef& file, int code) {
    if (code != AUTOMATIC_FORMAT)
        return code;
    short automatic = BINARY_FORMAT;
    AutomaticUploadFormatCode(file.Get(), &automatic);
    return automatic;
}

std::string PutItemsViewController::NameOfNonFile(const std::vector<std::string>& paths) const {
    try {
        if (paths.size() == 1)
            return make_remote_name(Utilities::FileRef(paths.front(), true).GetName(), mServerType);
        if (paths.empty() && mPanel)
            return make_remote_name(
                Utilities::FileRef(mPanel->directory().absolutePath().toStdString(), true).GetName(),
                mServerType);
    } catch (...) {
        LogCurrentException();
    }
    return std::string();
}

std::string PutItemsViewController::NameForFormat(const Utilities::FileRef& file, const std::string& name,
                                                  int code) {
    std::string extension;
    const std::string named =
        UploadNameForFormat(name, EncodedType(file, code), AbstractType::ForFile(file, kDataType), extension);
    mLastExtensionFromFormat = extension.empty() ? boost::none : boost::optional<std::string>(extension);
    return named;
}

void PutItemsViewController::ShowName(const std::string& name, bool editable) {
    mUi->putAsTextField->setText(QString::fromStdString(name));
    mUi->putAsTextField->setEnabled(editable);
}

void RunPutPanel(QWidget* window, const PutSheetRequest& request, SessionInterface::PutHandler done,
                 SessionInterface::Handler cancel) {
    auto* panel = new PutPanel(window);
    PreparePanel(
        *panel, "putPanel",
        Format1("Choose items to put on %1%:", "Put sheet: prompt text; %1% = hostname", request.host));
    panel->SetServerType(request.serverType);
    auto* accessory = new PutItemsViewController(panel);
    panel->AddAccessory(accessory);
    accessory->Seed(panel, request.storeUniqueSupported, request.serverAcceptsMacBinary,
                    request.serverTypeIs9, request.serverType, request.uploadFormat);
    const SecurityOptionsOptionalPtr security = request.security;
    QObject::connect(panel, &QDialog::finished, panel, [panel, accessory, security, done, cancel](int code) {
        boost::optional<PutSheetResult> result;
        if (code == QDialog::Accepted) {
            try {
                result = accessory->Result(panel->Chosen(), security);
            } catch (...) {
                HandleCurrentException();
            }
        }
        panel->deleteLater();
        RunLater([result, done, cancel] {
            if (result) {
                if (done)
                    done(*result);
            } else if (cancel) {
                cancel();
            }
        });
    });
    ShowDialog(*panel);
}

} // namespace AppKit
