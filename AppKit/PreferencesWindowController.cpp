/*
 * Builds the preferences window, fills its controls from the stored preferences and stores what
 * the user changes, recording a property change for most settings. The constructor wires the
 * menus, fields and buttons; Seed then loads the values, with mSeeding set so that signals raised
 * by the filling write nothing back. Several menus are rebuilt after a choice, so that they show
 * what was really stored. Most check boxes work through binding objects that live as long as they
 * stay in mBindings. ShowPreferencesWindow creates the one window on demand, and closing it clears
 * sInstance before the object is gone.
 */
#include "AppKit/PreferencesWindowController.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <boost/format.hpp>
#include <dirent.h>
#include <glib.h>

#include "AppKit/MenuExtensions.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QuarnController.h"
#include "AppKit/WebViewSheetController.h"
#include "Application/Documents/AppleEventHandlers.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Application/TransferWindows/NearestShortcut.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/SystemFolders.h"
#include "Protocols/HostAndPort.h"
#include "Utilities/Alias.h"
#include "Utilities/DefaultURLHandlers.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Keychain.h"
#include "Utilities/Localize.h"
#include "Utilities/MCFObject.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "ui_PreferencesWindowController.h"

namespace AppKit {

namespace {

// The open window, or null. It is cleared only by the window it names, because a new window may
// already exist while a closed one still waits for its deletion.
PreferencesWindowController* sInstance = nullptr;

// Packs four characters with the first in the highest byte: "pPSV" is 0x70, 0x50, 0x53, 0x56 and
// gives 0x70505356. The array of five includes the closing null, so a literal of another length
// does not compile. The casts to UInt8 keep a character above 0x7F from spreading its sign into
// the higher bytes.
constexpr OSType Code(const char (&text)[5]) {
    return (OSType(UInt8(text[0])) << 24) | (OSType(UInt8(text[1])) << 16) | (OSType(UInt8(text[2])) << 8) |
           OSType(UInt8(text[3]));
}

// The window writes each change through to the domain's file at once, so that nothing the user
// set is lost should the program end without its usual save.
template <typename T> void Store(Preference<T>& preference, const T& value) {
    // The value and the preference must have exactly the same type, since T is deduced from both
    // arguments; hence the casts such as short(1) at the calls.
    preference.Set(value);
    preference.Save();
    CFPreferencesAppSynchronize(Utilities::MakeCFString(kApplicationID).get());
}

// Items of the fixed parts of the menus carry their tag as data; the items made for files and
// applications carry their URL instead.
QAction* AddTagged(QMenu& menu, const std::string& title, int tag, QObject* target, ItemAction action) {
    QAction* item = AppendItemWithTitle(menu, title, target, std::move(action));
    // The tag is how the seeding code finds the item again; titles are translated and cannot serve
    // for that.
    item->setData(tag);
    return item;
}

// Returns the first item with the tag, or null. The type is tested as well as the value, because
// QVariant would otherwise try to turn the text carried by other items into a number.
QAction* ItemWithTag(QMenu& menu, int tag) {
    for (QAction* item : menu.actions())
        if (!item->isSeparator() && item->data().typeId() == QMetaType::Int && item->data().toInt() == tag)
            return item;
    return nullptr;
}

// An item that is null or not in the menu has the index -1, which leaves the pop-up without a
// selection and with a blank caption. Selecting this way emits no triggered signal, so seeding
// does not look like a choice by the user.
void SelectItem(PopUpButton& popUp, QAction* item) {
    const QList<QAction*> items = popUp.Menu()->actions();
    popUp.SelectItem(int(items.indexOf(item)));
}

void SelectTag(PopUpButton& popUp, int tag) {
    SelectItem(popUp, ItemWithTag(*popUp.Menu(), tag));
}

// Removes the items from index on, keeping the last keep items.
void RemoveItemsBetween(QMenu& menu, int from, int keep) {
    // The following items move up after each removal, so the index stays the same. With 9 items,
    // from 2 and keep 2, five are removed, and the first two and last two stay. A menu of 4 or
    // fewer would lose nothing.
    while (menu.actions().size() > from + keep) {
        QAction* item = menu.actions().at(from);
        menu.removeAction(item);
        // Deletion is put off because a menu may be rebuilt from within the action of one of the
        // items removed, as SoundChosen does.
        item->deleteLater();
    }
}

// The leading decimal number of the text (after leading blanks, with a sign); none without one.
boost::optional<long> LeadingNumber(const std::string& text) {
    // Conversion stops at the first character that is no digit: " 12s" gives 12, while "abc"
    // leaves end at start and gives none. A number too large for long comes back as its limit, so
    // callers must check the range they need.
    const char* start = text.c_str();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    if (end == start)
        return boost::none;
    return value;
}

std::string Trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

// Shows "Other…" last in the menus that end with a chooser.
std::string OtherTitle() {
    return Localize("Other…", "Preferences window pop-up item that opens a chooser");
}

// --- The encodings of the Misc pane: (tag, encoding value, title).
struct EncodingRow {
    // Links the row to its menu item only; it is not stored.
    int tag;
    // The value that is stored and that SeedPreferredEncodingMenu looks for.
    UInt32 encoding;
    // Goes into the menu as it stands, without a translation.
    const char* title;
};
// The rows are listed in menu order. Tags and encodings must each stay unique: the lookup by tag
// takes the first match and the lookup by encoding the last. Tag 2 must remain, as it is the
// fallback for a stored encoding without a row.
const EncodingRow kEncodings[] = {
    {1, 0x201, "ISO Latin 1"},
    {2, 0x0, "Mac Roman"},
    {3, 0x500, "Windows Latin 1"},
    {4, 0x20F, "ISO Latin 9"},
    {5, 0x8000100, "UTF-8"},
    {6, 0xA01, "Shift JIS"},
    {7, 0x820, "ISO-2022-JP"},
    {8, 0x920, "EUC-JP"},
    {9, 0x628, "Shift JIS X0213"},
    {10, 0xA03, "Big5"},
    {11, 0xA06, "Big5 HKSCS 1999"},
    {12, 0x423, "DOS Chinese Traditional"},
    {13, 0x840, "ISO-2022-KR"},
    {14, 0x3, "Mac Korean"},
    {15, 0x422, "DOS Korean"},
    {16, 0x206, "ISO Latin/Arabic"},
    {17, 0x506, "Windows Arabic"},
    {18, 0x208, "ISO Latin/Hebrew"},
    {19, 0x505, "Windows Hebrew"},
    {20, 0x207, "ISO Latin/Greek"},
    {21, 0x503, "Windows Greek"},
    {22, 0x205, "ISO Latin/Cyrillic"},
    {23, 0x7, "Mac Cyrillic"},
    {24, 0xA02, "KOI8-R"},
    {25, 0x502, "Windows Cyrillic"},
    {26, 0xA08, "KOI8-U"},
    {27, 0x20B, "ISO Latin/Thai"},
    {28, 0x41D, "DOS Thai"},
    {29, 0x930, "EUC-CN"},
    {30, 0xA05, "HZ GB 2312"},
    {31, 0x632, "GB 18030"},
    {32, 0x202, "ISO Latin 2"},
    {33, 0x1D, "Mac Central European Roman"},
    {34, 0x501, "Windows Latin 2"},
    {35, 0x508, "Windows Vietnamese"},
    {36, 0x209, "ISO Latin 5"},
    {37, 0x504, "Windows Latin 5"},
    {38, 0x204, "ISO Latin 4"},
    {39, 0x507, "Windows Baltic Rim"},
    {40, 0x20D, "ISO Latin 7"},
    {41, 0x203, "ISO Latin 3"},
    {42, 0x20A, "ISO Latin 6"},
    {43, 0x20E, "ISO Latin 8"},
};

// --- Sounds: the freedesktop sound theme's, by event id, system folders before the user's.
const char kBuiltInSound[] = "complete";

// Quarn's own desktop entry, as the install step names it.
const char kQuarnDesktopID[] = "quarn.desktop";

// Returns file names without their extension, sorted within each folder but not across folders. A
// name found again is dropped, so "bell.oga" and "bell.wav" give one "bell", at the place where it
// was first met.
std::vector<std::string> ThemeSounds() {
    std::vector<std::string> folders;
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.push_back(std::string(*dir) + "/sounds/freedesktop/stereo");
    folders.push_back(std::string(g_get_user_data_dir()) + "/sounds/freedesktop/stereo");
    std::vector<std::string> names;
    for (const std::string& folder : folders) {
        DIR* listing = opendir(folder.c_str());
        // A folder that is missing or unreadable is passed over without an error.
        if (!listing)
            continue;
        std::vector<std::string> inFolder;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            const std::string::size_type dot = name.rfind('.');
            // The test for a leading dot drops hidden files as well as the entries "." and "..".
            if (name[0] == '.' || dot == std::string::npos)
                continue;
            const std::string extension = name.substr(dot + 1);
            if (extension != "oga" && extension != "ogg" && extension != "wav")
                continue;
            inFolder.push_back(name.substr(0, dot));
        }
        closedir(listing);
        std::sort(inFolder.begin(), inFolder.end());
        // The built-in sound is left out because SeedNotificationSoundMenu adds it by itself,
        // ahead of the others.
        for (const std::string& name : inFolder)
            if (name != kBuiltInSound && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    }
    return names;
}

// --- Download folders: the folders chosen in this run that are none of the standard ones.
std::vector<Utilities::FileRef>& OtherDownloadFolders() {
    // Static, so the folders outlast the window and are offered again when it is reopened.
    // SeedDownloadFolderMenu adds to the list, and nothing takes entries out.
    static std::vector<Utilities::FileRef> folders;
    return folders;
}

// --- Handlers: the applications made a handler in this run that do not declare the scheme.
std::vector<Utilities::ApplicationRef>& OtherHelpers(const std::string& scheme) {
    // Any scheme other than "ftp" gets the second list, the same split as in CurrentHandler and
    // ChangeHelper.
    static std::vector<Utilities::ApplicationRef> ftp, sftp;
    return scheme == "ftp" ? ftp : sftp;
}

boost::optional<Utilities::ApplicationRef> CurrentHandler(const std::string& scheme) {
    return scheme == "ftp" ? Utilities::DefaultFTPHandler() : Utilities::DefaultSFTPHandler();
}

// Whether a written proxy password reaches the keyring, or lasts only for the run.
bool KeyringAvailable() {
    // Called only to see whether it throws. An OSError means there is no keyring; any other
    // exception passes on to the caller.
    try {
        Utilities::KeychainItemRef::DefaultKeychain();
        return true;
    } catch (const OSError&) {
        return false;
    }
}

} // namespace

// --- Check-box bindings

class CheckBoxPreferenceBinding {
public:
    // Ties a check box to a stored flag. The other constructor ties one to a file type's setting
    // for appending its extension to outgoing files; both share Toggled, which tells them apart by
    // whether mPreference is set.
    CheckBoxPreferenceBinding(QCheckBox* checkbox, Preference<bool>& preference, OSType propertyCode)
        : mCheckbox(checkbox), mPreference(&preference), mPropertyCode(propertyCode) {
        Connect();
        mCheckbox->setChecked(preference.Get());
    }
    // Leaves mPreference null, which sends Toggled to the file type instead.
    CheckBoxPreferenceBinding(QCheckBox* checkbox, const std::string& typeIdentifier, OSType propertyCode)
        : mCheckbox(checkbox), mTypeIdentifier(typeIdentifier), mPropertyCode(propertyCode) {
        Connect();
        mCheckbox->setChecked(LazyType(typeIdentifier)->GetAppendOutgoingExtension());
    }

    ~CheckBoxPreferenceBinding() { QObject::disconnect(mConnection); }
    // The connected slot holds this object's address, so a copy would not receive clicks, and its
    // destructor would cut the connection of the original.
    CheckBoxPreferenceBinding(const CheckBoxPreferenceBinding&) = delete;
    CheckBoxPreferenceBinding& operator=(const CheckBoxPreferenceBinding&) = delete;

private:
    // Undone with the binding, so that a check box outliving it reaches nothing.
    void Connect() {
        // The clicked signal comes from the user only, not from setChecked, so filling the box in
        // the constructors stores nothing.
        mConnection = QObject::connect(mCheckbox, &QCheckBox::clicked, mCheckbox, [this] { Toggled(); });
    }
    void Toggled() {
        // Exceptions are handled inside the slot. One thrown while storing also skips the
        // recording and the follow-up work, so no change is recorded that was not made.
        try {
            const bool on = mCheckbox->checkState() == Qt::Checked;
            if (mPreference)
                Store(*mPreference, on);
            else
                LazyType(mTypeIdentifier)->SetAppendOutgoingExtension(on);
            RecordPropertyChange(mPropertyCode, Boolean(on));
            // Passive and active mode learn afresh which of them works with each server.
            if (mPropertyCode == Code("pPSV"))
                ResetDataConnectionStatistics();
            // The open windows take the new name order at once, without reading their folders.
            if (mPropertyCode == Code("pFFS"))
                ResortAllListings();
        } catch (...) {
            HandleCurrentException();
        }
    }

    QPointer<QCheckBox> mCheckbox;
    // Not owned. Null means that the binding works on the type named by mTypeIdentifier.
    Preference<bool>* mPreference = nullptr;
    std::string mTypeIdentifier;
    // Besides naming the change when it is recorded, the code selects the extra work at the end of
    // Toggled.
    OSType mPropertyCode;
    QMetaObject::Connection mConnection;
};

// --- The pop-ups that take drops

DropPopUpButton::DropPopUpButton(QWidget* parent, std::function<bool(const QString& path)> accepts)
    : PopUpButton(parent), mAccepts(std::move(accepts)) {
    setAcceptDrops(true);
}

// Gives the path of a single local file or folder that mAccepts agrees to, and an empty string for
// anything else: two files at once, a web address, plain text. Both events treat the empty string
// as a refusal.
QString DropPopUpButton::DroppedPath(const QDropEvent& event) const {
    const QMimeData* data = event.mimeData();
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return QString();
    const QString path = data->urls().first().toLocalFile();
    return mAccepts(path) ? path : QString();
}

void DropPopUpButton::dragEnterEvent(QDragEnterEvent* event) {
    // Refusing here already shows the user, before the button is released, that the item cannot be
    // dropped.
    if (!DroppedPath(*event).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropPopUpButton::dropEvent(QDropEvent* event) {
    const QString path = DroppedPath(*event);
    // The path is worked out again from the drop's own data. A button that has not been given a
    // handler takes no drops.
    if (path.isEmpty() || !mDropHandler) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    mDropHandler(path.toStdString());
}

FolderPopUpButton::FolderPopUpButton(QWidget* parent)
    : DropPopUpButton(parent, [](const QString& path) { return QFileInfo(path).isDir(); }) {}

ProtocolHelperPopUpButton::ProtocolHelperPopUpButton(QWidget* parent)
    : DropPopUpButton(parent, [](const QString& path) {
          const QFileInfo file(path);
          // The suffix is compared with its case, so "app.DESKTOP" is refused; a folder named
          // "app.desktop" fails the first test.
          return file.isFile() && file.suffix() == QStringLiteral("desktop");
      }) {}

// --- The window

PreferencesWindowController* PreferencesWindowController::Instance() {
    return sInstance;
}

PreferencesWindowController::PreferencesWindowController()
    : QDialog(nullptr), mUi(std::make_unique<Ui::PreferencesWindowController>()) {
    // Creates the widgets, so it must come before any use of them through mUi below. Most of their
    // values are filled in later by Seed.
    mUi->setupUi(this);
    // The window's size follows the pane shown (FitToSelectedPane), not the tallest pane.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    // Every pane's name stays in sight.
    mUi->tabView->setUsesScrollButtons(false);
    SetControlledWindow(this);
    // The window deletes itself once closed, which is why ShowPreferencesWindow keeps a plain
    // pointer and no code here deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(Localize("Quarn Preferences", "Preferences window title")));

    const std::pair<QToolButton*, const char*> helps[] = {
        {mUi->generalPaneHelp, "Preferences:GeneralPreferences"},
        {mUi->downloadPaneHelp, "Preferences:DownloadPreferences"},
        {mUi->uploadPaneHelp, "Preferences:UploadPreferences"},
        {mUi->webviewPaneHelp, "Preferences:WebViewPreferences"},
        {mUi->proxyPaneHelp, "Preferences:ProxyPreferences"},
        {mUi->securityPaneHelp, "Preferences:SecurityPreferences"},
        {mUi->miscellaneousPaneHelp, "Preferences:MiscPreferences"},
        {mUi->obscurePaneHelp, "Preferences:ObscurePreferences"},
    };
    for (const auto& help : helps) {
        // The slot captures the pointer to the literal, which lives as long as the program, and
        // not the row, which is gone after the constructor.
        const char* anchor = help.second;
        connect(help.first, &QToolButton::clicked, this, [this, anchor] { Help(anchor); });
    }

    // No updater: updates come with the system's packages.
    mUi->checkForUpdatesCheckbox->setEnabled(false);
    mUi->checkForUpdatesCheckbox->setToolTip(QString::fromStdString(Localize(
        "Updates come with your system's packages.", "Preferences window, update check box tool tip")));

    // The fixed items of the menus.
    QMenu& modes = *mUi->defaultDownloadModePopUpButton->Menu();
    // In this menu the tags equal the stored values 1 to 3, which SeedDownloadModeMenu relies on.
    AddTagged(modes, Localize("Automatic", "Download mode"), 1, this, [this](QAction*) {
        Store(DefaultDownloadMode, short(1));
        RecordPropertyChange(Code("pDDM"), short(1));
    });
    AddTagged(modes, Localize("Text", "Download mode"), 2, this, [this](QAction*) {
        Store(DefaultDownloadMode, short(2));
        RecordPropertyChange(Code("pDDM"), short(2));
    });
    AddTagged(modes, Localize("Binary", "Download mode"), 3, this, [this](QAction*) {
        Store(DefaultDownloadMode, short(3));
        RecordPropertyChange(Code("pDDM"), short(3));
    });

    QMenu& endings = *mUi->downloadLineEndingsPopUpButton->Menu();
    const std::pair<int, const char*> endingItems[] = {
        {1, "LF (Unix, macOS)"}, {2, "CR (classic Mac OS)"}, {3, "CR LF (Windows)"}};
    for (const auto& ending : endingItems) {
        const int tag = ending.first;
        AddTagged(endings, Localize(ending.second, "Line endings of downloaded text"), tag, this,
                  [tag](QAction*) {
                      // Tags and stored values differ here: tag 1 stores 2, tag 2 stores 1 and tag
                      // 3 stores 3. SeedLineEndingStyleMenu holds the reverse mapping, and the two
                      // must be changed together.
                      const short style = tag == 3 ? 3 : tag == 2 ? 1 : 2;
                      Store(NewLineStyle, style);
                      RecordPropertyChange(Code("pESt"), style);
                  });
    }

    QMenu& formats = *mUi->defaultUploadFormatPopUpButton->Menu();
    // The tag is the stored value itself, so the numbers follow no order in the menu. A format
    // added here must also be added to the test in SeedUploadFormatMenu, or it will be shown as
    // Automatic after a reopening.
    const std::pair<int, const char*> formatItems[] = {{9, "Automatic"}, {1, "Text"},   {4, "Raw Data"},
                                                       {3, "MacBinary"}, {5, "BinHex"}, {6, "AppleSingle"}};
    for (const auto& format : formatItems) {
        const int tag = format.first;
        AddTagged(formats, Localize(format.second, "Upload format"), tag, this, [tag](QAction*) {
            Store(DefaultBinaryUploadFormat, short(tag));
            RecordPropertyChange(Code("pUBF"), short(tag));
        });
    }

    QMenu& encodings = *mUi->preferredEncodingPopUpButton->Menu();
    for (const EncodingRow& row : kEncodings) {
        const UInt32 encoding = row.encoding;
        AddTagged(encodings, row.title, row.tag, this, [encoding](QAction*) {
            Store(PreferredEncoding, (unsigned int)encoding);
            RecordPropertyChange(0, &encoding);
        });
    }

    QMenu& proxies = *mUi->proxyTypePopUpButton->Menu();
    // A title's position is its tag less one, and the order carries meaning: tag 1 is no proxy, 2
    // to 4 are the SOCKS kinds, and 5 to 12 are the FTP proxy types 1 to 8. ProxyTypeChosen and
    // SeedProxyPane calculate with these ranges, so a title cannot simply be inserted.
    const char* const proxyTitles[] = {"None",
                                       "SOCKS 4 gateway",
                                       "SOCKS 4.3 gateway",
                                       "SOCKS 5 gateway",
                                       "FTP proxy: SITE hostname",
                                       "FTP proxy: USER after logon",
                                       "FTP proxy: Proxy OPEN",
                                       "FTP proxy: Transparent",
                                       "FTP proxy: USER user@host",
                                       "FTP proxy: USER fireID@remoteHost",
                                       "FTP proxy: USER remoteID@remoteHost fireID",
                                       "FTP proxy: USER remoteID@fireID@remoteHost"};
    for (int tag = 1; tag <= 12; ++tag) {
        AddTagged(proxies, Localize(proxyTitles[tag - 1], "Proxy kind"), tag, this,
                  [this, tag](QAction*) { ProxyTypeChosen(tag); });
        // Separators set the three groups apart. Items are looked up by tag and not by position,
        // so the separators do not upset the numbering.
        if (tag == 1 || tag == 4)
            InsertSeparator(proxies, int(proxies.actions().size()));
    }

    QMenu& shortcuts = *mUi->defaultShortcutPopUpButton->Menu();
    AddTagged(shortcuts, Localize("None", "Default shortcut pop-up: no default shortcut"), 1, this,
              [this](QAction*) {
                  SetDefaultShortcut(ShortcutPtr());
                  RecordPropertyChange(Code("pDSh"), "");
                  SeedDefaultShortcutMenu();
              });
    InsertSeparator(shortcuts, 1);
    // The menu now holds None and a separator, the two entries that the 2 passed here corresponds
    // to.
    mShortcutsMenuController = std::make_unique<ShortcutsMenuController>(
        &shortcuts, mUi->defaultShortcutPopUpButton, 2, false, static_cast<ShortcutMenuItemHandler*>(this));

    QMenu& sounds = *mUi->backgroundNotificationPopUpButton->Menu();
    AddTagged(sounds, Localize("Do nothing", "Notification pop-up"), 1, this, [this](QAction*) {
        // The stored options are not the tags: tag 1 stores 0, tag 2 stores 1, tag 3 stores 3, and
        // a chosen sound stores 4 (SoundChosen). SeedNotificationSoundMenu translates them back.
        Store(NotifyOptions, 0);
        RecordPropertyChange(Code("pNfO"), 0);
        SeedNotificationSoundMenu();
    });
    AddTagged(sounds, Localize("Play the alert sound", "Notification pop-up"), 2, this, [this](QAction*) {
        Store(NotifyOptions, 1);
        RecordPropertyChange(Code("pNfO"), 1);
        // Lets the user hear the choice at once, as Speak and the sounds do too.
        QApplication::beep();
        SeedNotificationSoundMenu();
    });
    AddTagged(sounds, Localize("Speak", "Notification pop-up"), 3, this, [this](QAction*) {
        Store(NotifyOptions, 3);
        RecordPropertyChange(Code("pNfO"), 3);
        GetTaskNotificationBackend().Speak(Localize("Quarn task complete", "Spoken task-end notice"));
        SeedNotificationSoundMenu();
    });
    // Completes the four fixed entries at the top, which SeedNotificationSoundMenu counts on when
    // it replaces everything after them.
    InsertSeparator(sounds, 3);

    QMenu& folders = *mUi->saveDownloadedFilesToPopUpButton->Menu();
    AddTagged(folders, Localize("Ask each time", "Download folder pop-up: no download folder"), 1, this,
              [this](QAction*) {
                  Store(UseDownloadFolder, false);
                  RecordPropertyChange(Code("pUDF"), Boolean(false));
                  SeedDownloadFolderMenu();
              });
    // The fixed layout is Ask each time, separator, separator, Other. The folders go in between
    // the separators, and SeedDownloadFolderMenu keeps two entries on either side when it rebuilds
    // them.
    InsertSeparator(folders, 1);
    InsertSeparator(folders, 2);
    AppendItemWithTitle(folders, OtherTitle(), this, [this](QAction*) { ChooseOtherDownloadFolder(); });
    mUi->saveDownloadedFilesToPopUpButton->SetDropHandler(
        [this](const std::string& path) { SetOtherDownloadFolder(path); });

    for (const char* scheme : {"ftp", "sftp"}) {
        PopUpButton& popUp = std::string(scheme) == "ftp" ? *mUi->defaultFTPApplicationPopUpButton
                                                          : *mUi->defaultSFTPApplicationPopUpButton;
        // This separator and Other are the two last entries that SeedHelperMenu keeps; it rebuilds
        // everything above them.
        InsertSeparator(*popUp.Menu(), 0);
        // The slot captures this string as a copy of its own, so ChooseOtherHelper gets the right
        // scheme long after the loop has ended.
        const std::string name = scheme;
        AppendItemWithTitle(*popUp.Menu(), OtherTitle(), this,
                            [this, name](QAction*) { ChooseOtherHelper(name); });
    }

    // Radio buttons, text fields, the WebView table.
    for (QRadioButton* radio :
         {mUi->displayMessagesOnlyInTranscriptRadioButton, mUi->displayMessagesSeparatelyAlsoRadioButton})
        connect(radio, &QRadioButton::toggled, this, [this](bool) {
            // The toggled signal also follows from setChecked, unlike clicked, so the flag has to
            // stop SeedRadioButtons from storing. One click toggles both buttons and runs this
            // twice; the state is read from one fixed button, not from the argument.
            if (mSeeding)
                return;
            const bool separately = mUi->displayMessagesSeparatelyAlsoRadioButton->isChecked();
            Store(DisplayMessages, separately);
            RecordPropertyChange(Code("pMgs"), Boolean(separately));
        });
    // Not among the bindings, because this box sets whether the type is decoded automatically,
    // while a type's binding sets whether its extension is appended.
    connect(mUi->decodeAppleSingleCheckbox, &QCheckBox::clicked, this, [this] {
        try {
            const bool on = mUi->decodeAppleSingleCheckbox->isChecked();
            LazyType("com.ostrel.applesingle")->SetAutoDecode(on);
            RecordPropertyChange(Code("pASg"), Boolean(on));
        } catch (...) {
            HandleCurrentException();
        }
    });
    // The textEdited signal reports typing but not setText, and it comes with each keystroke. The
    // handlers therefore see half-typed values and must leave the stored value alone when the text
    // makes no sense yet.
    const auto onEdit = [this](QLineEdit* field, std::function<void()> changed) {
        connect(field, &QLineEdit::textEdited, this, [this, changed](const QString&) {
            if (mSeeding)
                return;
            try {
                changed();
            } catch (...) {
                HandleCurrentException();
            }
        });
    };
    onEdit(mUi->proxyHostnameTextField, [this] { ProxyHostnameChanged(); });
    onEdit(mUi->proxyPortTextField, [this] { ProxyPortChanged(); });
    onEdit(mUi->proxyUsernameTextField, [this] { ProxyUsernameChanged(); });
    onEdit(mUi->proxyPasswordTextField, [this] {
        // The recorded change carries an empty string in place of the password, so the password
        // does not get into the record.
        const std::string password = mUi->proxyPasswordTextField->text().toStdString();
        ProxyPassword.Set(password);
        ProxyPassword.Save();
        RecordPropertyChange(Code("pPPw"), "");
    });
    onEdit(mUi->proxyDontProxyTextField, [this] {
        const std::string hosts = mUi->proxyDontProxyTextField->text().toStdString();
        Store(DontProxyList, hosts);
        RecordPropertyChange(Code("pDPD"), hosts.c_str());
    });
    onEdit(mUi->waitSecondsBetweenConnectionRetriesTextField, [this] { RetryDelayChanged(); });
    // Asked once, while the window is built, so the note stays the same for as long as this window
    // is open.
    mUi->proxyPasswordKeptLabel->setText(QString::fromStdString(
        KeyringAvailable() ? Localize("The password is kept in your keyring.", "Proxy pane, password note")
                           : Localize("There is no keyring: the password lasts until Quarn quits.",
                                      "Proxy pane, password note without a keyring")));

    QTableWidget& table = *mUi->webViewTableView;
    table.setColumnCount(1);
    connect(&table, &QTableWidget::itemSelectionChanged, this, [this] { UpdateWebViewButtons(); });
    connect(&table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { EditWebViewMapping(); });
    connect(mUi->webViewAddButton, &QPushButton::clicked, this, [this] { AddWebViewMapping(); });
    connect(mUi->webViewEditButton, &QPushButton::clicked, this, [this] { EditWebViewMapping(); });
    connect(mUi->webViewDeleteButton, &QPushButton::clicked, this, [this] { DeleteWebViewMapping(); });
    RefreshWebViewMappings();
    // Starts with the first mapping selected, so that Edit and Delete have something to work on at
    // once.
    if (table.rowCount() > 0)
        table.selectRow(0);
    UpdateWebViewButtons();

    // Must be connected before Seed runs, since Seed switches tabs and leaves it to this slot to
    // call TabSelected.
    connect(mUi->tabView, &QTabWidget::currentChanged, this, [this](int index) { TabSelected(index); });
}

PreferencesWindowController::~PreferencesWindowController() {
    if (sInstance == this)
        sInstance = nullptr;
}

void PreferencesWindowController::closeEvent(QCloseEvent* event) {
    // Cleared here as well as in the destructor, because the deletion after a close waits for the
    // event loop. A call of ShowPreferencesWindow in between must build a new window and not raise
    // the one that is going away.
    if (sInstance == this)
        sInstance = nullptr;
    QDialog::closeEvent(event);
}

void PreferencesWindowController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitToSelectedPane();
}

// Escape, and QDialog's closing of a visible window (which a close asks through here), hide the
// window; the close that follows deletes it.
void PreferencesWindowController::reject() {
    if (sInstance == this)
        sInstance = nullptr;
    QDialog::reject();
}

void PreferencesWindowController::Help(const char* anchor) {
    QuarnController::Shared().DisplayHelpAnchor(anchor);
}

void PreferencesWindowController::FitToSelectedPane() {
    // The tab widget is as tall as its tallest page: the other panes' containers (each page's first
    // item) are hidden, so that only the pane shown counts.
    for (int i = 0; i < mUi->tabView->count(); ++i)
        if (QLayout* pane = mUi->tabView->widget(i)->layout())
            if (QWidget* container = pane->itemAt(0)->widget())
                container->setVisible(i == mUi->tabView->currentIndex());
    // Then, once the panes' layouts have taken that in, the window takes the pane's height, its top
    // edge staying where it is. The smaller minimum goes to the window manager before the resize,
    // which it would otherwise refuse.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The size hints read next are current only after the layout has been worked out again for the
    // pane now visible.
    layout()->activate();
    setMinimumSize(minimumSizeHint());
    // The width only grows: 700 stays 700 with a hint of 640, but becomes 760 with a hint of 760.
    // The height follows the hint in both directions.
    resize(std::max(width(), sizeHint().width()), sizeHint().height());
}

void PreferencesWindowController::TabSelected(int index) {
    // Tabs count from 0 and the preference from 1, so the first tab is stored as 1 and Seed
    // subtracts it again. This is only Set, without the immediate write that Store makes.
    PreferencesWindowTab.Set((unsigned int)(index + 1));
    FitToSelectedPane();
}

void PreferencesWindowController::Seed() {
    // Stays set until all controls are filled, so that the slots which look at it do not store
    // values that are just being loaded.
    mSeeding = true;
    // With eight tabs, a stored 9 or 0 becomes 1. Without this, the index below could name no tab,
    // or wrap around when 1 is subtracted.
    if (PreferencesWindowTab.Get() > (unsigned int)mUi->tabView->count() || PreferencesWindowTab.Get() == 0)
        PreferencesWindowTab.Set(1);
    const int index = int(PreferencesWindowTab.Get()) - 1;
    // Setting the index that is already current emits no signal, so in that case the work of the
    // slot has to be called directly.
    if (mUi->tabView->currentIndex() == index)
        TabSelected(index);
    else
        mUi->tabView->setCurrentIndex(index);
    // An exception from the menus is handled here, so the check boxes, proxy fields and retry
    // delay are still filled.
    try {
        SeedMenus();
    } catch (...) {
        HandleCurrentException();
    }
    SeedCheckboxes();
    SeedRadioButtons();
    SeedProxyPane();
    SeedObscurePane();
    mSeeding = false;
}

void PreferencesWindowController::SeedMenus() {
    SeedHelperMenu(*mUi->defaultFTPApplicationPopUpButton, "ftp");
    SeedHelperMenu(*mUi->defaultSFTPApplicationPopUpButton, "sftp");
    SeedNotificationSoundMenu();
    SeedDefaultShortcutMenu();
    SeedDownloadModeMenu();
    SeedDownloadFolderMenu();
    SeedLineEndingStyleMenu();
    SeedUploadFormatMenu();
    SeedPreferredEncodingMenu();
}

// --- Handlers

void PreferencesWindowController::SeedHelperMenu(PopUpButton& popUp, const std::string& scheme) {
    // Rebuilds the menu from the bottom up by inserting at the top. The result is, from above, the
    // handlers remembered in this run, Quarn, a separator, the candidates by name, then the kept
    // separator and Other. The order of the steps below is therefore the reverse of the order on
    // screen.
    QMenu& menu = *popUp.Menu();
    const boost::optional<Utilities::ApplicationRef> current = CurrentHandler(scheme);
    const OSType quarnSignature = Code("QRNh");
    // Desktop entries carry no signatures: an application is its entry, Quarn the entry of its own
    // id, and the candidates are listed by name.
    const auto isQuarn = [](const Utilities::ApplicationRef& application) {
        return application.GetBundleID() == kQuarnDesktopID;
    };
    // Quarn is kept out because it gets a place of its own above, and an application reported
    // twice is added once.
    std::vector<Utilities::ApplicationRef> candidates;
    for (const Utilities::ApplicationRef& application :
         Utilities::ApplicationsForURL(scheme + "://", Platform::kRolesViewer))
        if (!isQuarn(application) &&
            std::find(candidates.begin(), candidates.end(), application) == candidates.end())
            candidates.push_back(application);
    // Applications with the same name keep the order in which they were reported.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Utilities::ApplicationRef& a, const Utilities::ApplicationRef& b) {
                         return a.GetName() < b.GetName();
                     });
    RemoveItemsBetween(menu, 0, 2);
    QAction* selected = nullptr;
    const ItemAction chosen = [this, scheme](QAction* item) {
        ChangeHelper(QUrl(QString::fromStdString(ItemURLString(*item))).toLocalFile().toStdString(), scheme);
    };
    int index = 0;
    for (const Utilities::ApplicationRef& application : candidates) {
        QAction* item = InsertItemForApplication(menu, application, this, chosen, index++);
        const bool sameName =
            std::count_if(candidates.begin(), candidates.end(), [&](const Utilities::ApplicationRef& other) {
                return other.GetName() == application.GetName();
            }) > 1;
        // Only names that occur more than once get the version added, so two entries called
        // "Files" might read "Files (1.2)" and "Files (2.0)", while a name that stands alone stays
        // plain.
        if (sameName)
            item->setText(
                QString::fromStdString((boost::format(Localize("%1% (%2%)", "Application name and version")) %
                                        application.GetName() % application.GetVersion())
                                           .str()));
        if (current && *current == application)
            selected = item;
    }
    InsertSeparator(menu, 0);
    // Without a result, Quarn simply has no item in the menu.
    boost::optional<Utilities::ApplicationRef> quarn =
        Utilities::LazyApplicationRef(quarnSignature).Resolve();
    if (quarn) {
        QAction* item = InsertItemForApplication(menu, *quarn, this, chosen, 0);
        // Compared by id and not as a whole, so the item is also selected when the current handler
        // is another copy of Quarn's entry.
        if (current && isQuarn(*current))
            selected = item;
    }
    std::vector<Utilities::ApplicationRef>& others = OtherHelpers(scheme);
    // The current handler has no item yet. Remembering it gives it one now, and keeps it on offer
    // after the user has switched to another.
    if (current && !selected && std::find(others.begin(), others.end(), *current) == others.end())
        others.push_back(*current);
    for (const Utilities::ApplicationRef& application : others) {
        QAction* item = InsertItemForApplication(menu, application, this, chosen, 0);
        if (current && *current == application)
            selected = item;
    }
    if (selected) {
        SelectItem(popUp, selected);
    } else {
        // Reached only without a current handler, since the step above gives an item to any that
        // lacked one. The disabled item serves as the caption and cannot be chosen.
        InsertSeparator(menu, 0);
        QAction* none = InsertItemWithTitle(
            menu, Localize("None Selected", "Handler pop-up without a handler"), this, ItemAction(), 0);
        none->setEnabled(false);
        // Condensing can change positions, so it comes before the selection by index; the new item
        // is at 0 either way.
        CondenseSeparators(menu);
        popUp.SelectItem(0);
        return;
    }
    CondenseSeparators(menu);
    SelectItem(popUp, selected);
}

void PreferencesWindowController::ChangeHelper(const std::string& desktopFilePath,
                                               const std::string& scheme) {
    try {
        // The entry is resolved before anything is changed, so a path that cannot be resolved
        // leaves the handler as it was and goes straight to the rebuilding below.
        const Utilities::ApplicationRef application(*Utilities::FileRef(desktopFilePath, true).Get());
        if (scheme == "ftp") {
            Utilities::SetDefaultFTPHandler(application);
            RecordPropertyChange(Code("pFHp"), application.GetFile().Get());
        } else {
            Utilities::SetDefaultSFTPHandler(application);
            RecordPropertyChange(Code("pSHp"), application.GetFile().Get());
        }
    } catch (...) {
        HandleCurrentException();
    }
    // The desktop's actual state, whatever it made of the request.
    try {
        SeedHelperMenu(scheme == "ftp" ? *mUi->defaultFTPApplicationPopUpButton
                                       : *mUi->defaultSFTPApplicationPopUpButton,
                       scheme);
    } catch (...) {
        HandleCurrentException();
    }
}

void PreferencesWindowController::ChooseOtherHelper(const std::string& scheme) {
    // The window is the chooser's parent, and the chooser deletes itself when closed, so no
    // pointer to it needs to be kept.
    auto* chooser = new QFileDialog(this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setNameFilter(
        QString::fromStdString(Localize("Applications (*.desktop)", "Application chooser filter")));
    const QStringList places = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // The user's own folder heads this list, so the last entry is normally one of the system's,
    // where most applications are found.
    if (!places.isEmpty())
        chooser->setDirectory(places.last());
    chooser->setWindowTitle(
        QString::fromStdString((boost::format(Localize("Choose an application for %1%:",
                                                       "Choose protocol helper sheet: sheet caption; %1% "
                                                       "= protocol name")) %
                                (scheme == "ftp" ? "FTP" : "SFTP"))
                                   .str()));
    chooser->setAccessibleName(chooser->windowTitle());
    // A cancel has to rebuild the menu too: by being clicked, Other has become the pop-up's
    // selection, and only seeding puts the actual handler back.
    connect(chooser, &QFileDialog::finished, this, [this, chooser, scheme](int result) {
        const QStringList files = chooser->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            ChangeHelper(files.first().toStdString(), scheme);
        else
            SeedHelperMenu(scheme == "ftp" ? *mUi->defaultFTPApplicationPopUpButton
                                           : *mUi->defaultSFTPApplicationPopUpButton,
                           scheme);
    });
    chooser->open();
}

// --- Sounds

void PreferencesWindowController::SeedNotificationSoundMenu() {
    QMenu& menu = *mUi->backgroundNotificationPopUpButton->Menu();
    // Spares the four fixed entries made in the constructor and drops all the sounds after them.
    RemoveItemsBetween(menu, 4, 0);
    // The stored name counts only while option 4 is set, so a sound chosen earlier is not marked
    // when the user has since picked Speak or the alert sound.
    const std::string current = NotifyOptions.Get() == 4 ? NotifySound.Get() : std::string();
    QAction* selected = nullptr;
    const auto add = [&](const std::string& name) {
        QAction* item = AppendItemWithTitle(menu, name, this, [this, name](QAction*) { SoundChosen(name); });
        if (!selected && name == current)
            selected = item;
    };
    add(kBuiltInSound);
    // The built-in sound has just gone in at index 4, behind the fixed entries, so the separator
    // at 5 divides it from the theme's sounds.
    InsertSeparator(menu, 5);
    for (const std::string& name : ThemeSounds())
        add(name);
    CondenseSeparators(menu);
    // Turns the stored option back into a tag: 1 becomes tag 2, 3 becomes tag 3, and 4 selects the
    // sound's own item. Everything else, 0 included, shows as Do nothing.
    switch (NotifyOptions.Get()) {
    case 1:
        SelectTag(*mUi->backgroundNotificationPopUpButton, 2);
        break;
    case 3:
        SelectTag(*mUi->backgroundNotificationPopUpButton, 3);
        break;
    case 4:
        // A stored sound that is no longer installed has no item and falls through to Do nothing.
        // The stored option is not changed, so the sound is selected again once it is back.
        if (selected) {
            SelectItem(*mUi->backgroundNotificationPopUpButton, selected);
            break;
        }
        [[fallthrough]];
    default:
        SelectTag(*mUi->backgroundNotificationPopUpButton, 1);
    }
}

void PreferencesWindowController::SoundChosen(const std::string& sound) {
    // The option and the name are separate preferences. Both must be stored before the menu is
    // rebuilt below, because the rebuilding reads the two together.
    Store(NotifyOptions, 4);
    Store(NotifySound, sound);
    RecordPropertyChange(Code("pNfO"), 4);
    RecordPropertyChange(Code("pNfS"), sound.c_str());
    // Where no sound server runs this plays nothing and says nothing.
    GetTaskNotificationBackend().PlayThemeSound(sound);
    SeedNotificationSoundMenu();
}

// --- Value menus

void PreferencesWindowController::SeedDefaultShortcutMenu() {
    // The menu is brought up to date before the lookup, so that the item found belongs to the menu
    // as it is now shown.
    mShortcutsMenuController->MenuNeedsUpdate();
    const ShortcutPtr shortcut = GetDefaultShortcut();
    QAction* item = shortcut ? mShortcutsMenuController->ItemForShortcut(shortcut) : nullptr;
    // A default shortcut without an item in the menu is shown as None, though the setting itself
    // is left alone.
    if (item)
        SelectItem(*mUi->defaultShortcutPopUpButton, item);
    else
        SelectTag(*mUi->defaultShortcutPopUpButton, 1);
}

void PreferencesWindowController::ShortcutChosen(const ShortcutPtr& shortcut, bool) {
    SetDefaultShortcut(shortcut);
    RecordPropertyChange(Code("pDSh"), shortcut ? shortcut->Name().c_str() : "");
    SeedDefaultShortcutMenu();
}

void PreferencesWindowController::SeedDownloadModeMenu() {
    // A value other than 2 or 3 is shown as Automatic but not written back.
    const short mode = DefaultDownloadMode.Get();
    SelectTag(*mUi->defaultDownloadModePopUpButton, mode == 3 ? 3 : mode == 2 ? 2 : 1);
}

void PreferencesWindowController::SeedLineEndingStyleMenu() {
    // The reverse of the mapping in the constructor: 1 becomes tag 2, 3 becomes tag 3, and 2 or
    // any unknown value becomes tag 1.
    const short style = NewLineStyle.Get();
    SelectTag(*mUi->downloadLineEndingsPopUpButton, style == 1 ? 2 : style == 3 ? 3 : 1);
}

void PreferencesWindowController::SeedUploadFormatMenu() {
    const short format = DefaultBinaryUploadFormat.Get();
    // These are the values listed in the constructor. Any other, such as 2, has no item and is
    // shown as Automatic.
    const bool offered =
        format == 1 || format == 3 || format == 4 || format == 5 || format == 6 || format == 9;
    SelectTag(*mUi->defaultUploadFormatPopUpButton, offered ? format : 9);
}

void PreferencesWindowController::SeedPreferredEncodingMenu() {
    // Used when no row matches the stored encoding; without it the pop-up would be blank.
    int tag = 2;
    for (const EncodingRow& row : kEncodings)
        if (row.encoding == PreferredEncoding.Get())
            tag = row.tag;
    SelectTag(*mUi->preferredEncodingPopUpButton, tag);
}

// --- Download folder

void PreferencesWindowController::SeedDownloadFolderMenu() {
    FolderPopUpButton& popUp = *mUi->saveDownloadedFilesToPopUpButton;
    QMenu& menu = *popUp.Menu();
    // Empties the middle of the menu, then fills it from index 2: first the four standard folders,
    // then, in front of them, those remembered in this run.
    RemoveItemsBetween(menu, 2, 2);
    boost::optional<Utilities::FileRef> current;
    // With the option off nothing counts as current, so Ask each time is selected although
    // DownloadFolder still holds the earlier folder.
    if (UseDownloadFolder.Get())
        current = DownloadFolder.Get().Resolve();
    QAction* selected = nullptr;
    const ItemAction chosen = [this](QAction* item) {
        SetOtherDownloadFolder(
            QUrl(QString::fromStdString(ItemURLString(*item))).toLocalFile().toStdString());
    };
    int index = 2;
    // The casts give all four constants one type, which the braced list needs in order to be
    // looped over.
    for (OSType type : {OSType(kDownloadsFolderType), OSType(kDesktopFolderType),
                        OSType(kDocumentsFolderType), OSType(kCurrentUserFolderType)}) {
        const Utilities::FileRef folder = Utilities::FindFolder(kUserDomain, type, true);
        QAction* item = InsertItemWithIconForFile(menu, folder, this, chosen, index++);
        if (current && *current == folder)
            selected = item;
    }
    std::vector<Utilities::FileRef>& others = OtherDownloadFolders();
    // A stored folder that is none of the four standard ones is remembered, so that it has an item
    // to be selected.
    if (!selected && current && std::find(others.begin(), others.end(), *current) == others.end())
        others.push_back(*current);
    index = 2;
    // Walked backwards, so the folder remembered last is at the top.
    for (auto folder = others.rbegin(); folder != others.rend(); ++folder) {
        QAction* item = InsertItemWithIconForFile(menu, *folder, this, chosen, index++);
        if (current && *current == *folder)
            selected = item;
    }
    // The index is now just behind the remembered folders. With none of them it is still 2, right
    // after the separator at 1, so condensing has to come afterwards.
    InsertSeparator(menu, index);
    CondenseSeparators(menu);
    if (selected)
        SelectItem(popUp, selected);
    else
        SelectTag(popUp, 1);
}

void PreferencesWindowController::SetOtherDownloadFolder(const std::string& path) {
    try {
        // If the folder cannot be resolved, the exception skips both stores, and the earlier
        // folder and option remain. The folder is stored before the option, so the option is not
        // turned on for a folder that failed to store.
        const Utilities::FileRef folder(path, true);
        Store(DownloadFolder, Utilities::Alias(folder));
        RecordPropertyChange(Code("pDDr"), folder.Get());
        Store(UseDownloadFolder, true);
        RecordPropertyChange(Code("pUDF"), Boolean(true));
    } catch (...) {
        HandleCurrentException();
    }
    // A block of its own, so that the menu is rebuilt after a failure too and shows the folder
    // really stored.
    try {
        SeedDownloadFolderMenu();
    } catch (...) {
        HandleCurrentException();
    }
}

void PreferencesWindowController::ChooseOtherDownloadFolder() {
    auto* chooser = new QFileDialog(this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setWindowTitle(QString::fromStdString(
        Localize("Choose a download folder:", "Choose download folder sheet: sheet caption")));
    chooser->setAccessibleName(chooser->windowTitle());
    // As with the handlers, a cancel rebuilds the menu, because clicking Other has selected that
    // item.
    connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        const QStringList folders = chooser->selectedFiles();
        if (result == QDialog::Accepted && !folders.isEmpty())
            SetOtherDownloadFolder(folders.first().toStdString());
        else
            SeedDownloadFolderMenu();
    });
    chooser->open();
}

// --- Check boxes and radio buttons

void PreferencesWindowController::SeedCheckboxes() {
    // The old bindings go first, taking their connections with them; otherwise a box seeded twice
    // would have two slots and store each click twice.
    mBindings.clear();
    // Each row holds a reference to the preference itself, whose address the binding keeps after
    // this table is gone.
    const struct {
        QCheckBox* checkbox;
        Preference<bool>& preference;
        const char* code;
    } rows[] = {
        {mUi->bounceIconInDockCheckbox, NotifyBlinkIcon, "pBli"},
        {mUi->usePassiveModeTransfersCheckbox, PreferPassiveMode, "pPSV"},
        {mUi->keepConnectionsAliveCheckbox, TickleServer, "pTkl"},
        {mUi->showNewConnectionCheckbox, ShowConnectWindow, "pSSD"},
        {mUi->downloadOverwriteCheckbox, OverwriteFiles, "pOvw"},
        {mUi->downloadSkipPermissionErrorsCheckbox, IgnoreDownloadPermissionErrors, "pDer"},
        {mUi->warnBeforeSendingPasswordCheckbox, WarnInsecurePassword, "pWIP"},
        {mUi->askBeforeAcceptingSSHKeysCheckbox, AskAboutUnknownHosts, "pAAU"},
        {mUi->useListMinusALCheckbox, UnixListDashAL, "pUL-"},
        {mUi->omitDotFilesCheckbox, OmitDotFiles, "pODF"},
        {mUi->useCaseSensitiveSortingCheckbox, CaseSensitiveNames, "pCSN"},
        {mUi->sortFoldersBeforeFilesCheckbox, FoldersFirstSorting, "pFFS"},
        {mUi->treatMysteryItemsAsFilesCheckbox, MysteryItemsAreFiles, "pMIF"},
        {mUi->allowDuplicateConnectionsCheckbox, PowerUserAsync, "pADC"},
        {mUi->ignoreFileListCacheCheckbox, IgnoreCache, "pIgC"},
        {mUi->checkForUpdatesCheckbox, AutoCheckForUpdates, "pACU"},
        {mUi->encodeDecodeNamesCheckbox, EncodedNames, "pEcN"},
        {mUi->useMD5ForSKeyCheckbox, SkeyMD5, "pSM5"},
        {mUi->doNotUseMDTMCheckbox, NoMdtm, "p!MD"},
        {mUi->useTypeICheckbox, UseTypeImage, "pTpI"},
        {mUi->doNotPreserveModificationDatesCheckbox, DontPreserveDates, "p!PD"},
        {mUi->uploadSkipDotFilesCheckbox, DontUploadDotFiles, "pDUD"},
        {mUi->uploadUseDirectServerToServerTransfersCheckbox, FancyTransfers, "pDXf"},
        {mUi->editUseTextModeTransfers, TextModeEditTransfers, "pTMX"},
    };
    for (const auto& row : rows) {
        // In the table the literal is only a pointer and has lost the array type that Code asks
        // for; the cast restores it. Each code in the table must therefore have exactly four
        // characters, as the compiler no longer checks this and a shorter one would be read past
        // its end.
        const char(&code)[5] = *reinterpret_cast<const char(*)[5]>(row.code);
        mBindings.push_back(
            std::make_unique<CheckBoxPreferenceBinding>(row.checkbox, row.preference, Code(code)));
    }
    const struct {
        QCheckBox* checkbox;
        const char* type;
        const char* code;
    } types[] = {
        {mUi->addBinHexExtensionCheckbox, "com.apple.binhex-archive", "pAHS"},
        {mUi->addMacBinaryExtensionCheckbox, "com.apple.macbinary-archive", "pABS"},
        {mUi->addTextExtensionCheckbox, "public.text", "pATS"},
        {mUi->addOtherExtensionCheckbox, "public.data", "pAIS"},
    };
    for (const auto& row : types) {
        // Each row is tried by itself, so a type that fails is reported and the boxes after it are
        // still bound.
        try {
            const char(&code)[5] = *reinterpret_cast<const char(*)[5]>(row.code);
            mBindings.push_back(
                std::make_unique<CheckBoxPreferenceBinding>(row.checkbox, row.type, Code(code)));
        } catch (...) {
            HandleCurrentException();
        }
    }
    try {
        mUi->decodeAppleSingleCheckbox->setChecked(LazyType("com.ostrel.applesingle")->GetAutoDecode());
    } catch (...) {
        HandleCurrentException();
    }
}

void PreferencesWindowController::SeedRadioButtons() {
    // Filling the buttons emits toggled; the slot in the constructor ignores it because Seed has
    // set mSeeding.
    const bool separately = DisplayMessages.Get();
    mUi->displayMessagesSeparatelyAlsoRadioButton->setChecked(separately);
    mUi->displayMessagesOnlyInTranscriptRadioButton->setChecked(!separately);
}

// --- Proxy pane

void PreferencesWindowController::SeedProxyPane() {
    int tag = 1;
    std::string host, port;
    // SOCKS is tested first here, but the proxy server first in UpdateProxyPane, so the two flags
    // must not both be on. ProxyTypeChosen keeps to this by setting both flags with every choice.
    if (UseSocksGateway.Get()) {
        // The version 1024 is tag 2 and 1280 is tag 4. Any other, including the 1072 that
        // ProxyTypeChosen stores, is tag 3.
        tag = SocksVersion.Get() == 1024 ? 2 : SocksVersion.Get() == 1280 ? 4 : 3;
        host = SocksGateway.Get();
        // The port 1080 is shown as an empty field, and ProxyPortChanged turns an empty field back
        // into 1080. A port without a host is not shown either.
        if (!host.empty() && SocksGatewayPort.Get() != 1080)
            port = std::to_string(SocksGatewayPort.Get());
    } else if (UseProxyServer.Get()) {
        // Host and port of an FTP proxy are stored as one string and have to be split. Here 21 is
        // the port shown as an empty field.
        const HostAndPort split(IProtocol::WithScheme("ftp"), ProxyServer.Get());
        // The types 1 to 8 become the tags 5 to 12, so type 3 selects tag 7. Any other type is
        // shown as tag 9, the item of type 5.
        tag = ProxyType.Get() >= 1 && ProxyType.Get() <= 8 ? ProxyType.Get() + 4 : 9;
        host = split.Host();
        if (!host.empty() && split.Port() != 21)
            port = std::to_string(split.Port());
    }
    SelectTag(*mUi->proxyTypePopUpButton, tag);
    mUi->proxyHostnameTextField->setText(QString::fromStdString(host));
    mUi->proxyUsernameTextField->setText(QString::fromStdString(ProxyUsername.Get()));
    mUi->proxyPortTextField->setText(QString::fromStdString(port));
    mUi->proxyPasswordTextField->setText(QString::fromStdString(ProxyPassword.Get()));
    mUi->proxyDontProxyTextField->setText(QString::fromStdString(DontProxyList.Get()));
    // Comes last because it clears the fields that do not apply to the chosen kind, which have
    // just been filled.
    UpdateProxyPane();
}

void PreferencesWindowController::ProxyTypeChosen(int tag) {
    try {
        std::string host, port;
        // The reverse of the mapping in SeedProxyPane: tag 7 stores type 3. In each branch one
        // flag goes on and the other off, or both go off.
        if (tag >= 5 && tag <= 12) {
            Store(UseProxyServer, true);
            Store(UseSocksGateway, false);
            Store(ProxyType, short(tag - 4));
            RecordPropertyChange(Code("pPxy"), Boolean(true));
            RecordPropertyChange(Code("pSks"), Boolean(false));
            RecordPropertyChange(Code("pPTy"), short(tag - 4));
            const HostAndPort split(IProtocol::WithScheme("ftp"), ProxyServer.Get());
            host = split.Host();
            if (!host.empty() && split.Port() != 21)
                port = std::to_string(split.Port());
        } else if (tag >= 2 && tag <= 4) {
            // Tag 2 stores 1024, tag 3 stores 1072 and tag 4 stores 1280, the versions that
            // UpdateProxyPane tests for.
            const UInt16 version = tag == 2 ? 1024 : tag == 3 ? 1072 : 1280;
            Store(UseProxyServer, false);
            Store(UseSocksGateway, true);
            Store(SocksVersion, version);
            RecordPropertyChange(Code("pPxy"), Boolean(false));
            RecordPropertyChange(Code("pSks"), Boolean(true));
            RecordPropertyChange(Code("pSkV"), version);
            host = SocksGateway.Get();
            if (!host.empty() && SocksGatewayPort.Get() != 1080)
                port = std::to_string(SocksGatewayPort.Get());
        } else {
            // Only the flags change. Host, port, type and version stay stored, so choosing a kind
            // again brings its host and port back.
            Store(UseProxyServer, false);
            Store(UseSocksGateway, false);
            RecordPropertyChange(Code("pPxy"), Boolean(false));
            RecordPropertyChange(Code("pSks"), Boolean(false));
        }
        // For None the fields are cleared by UpdateProxyPane. For the other kinds setText emits no
        // textEdited, so showing the stored host and port does not store them again.
        if (tag != 1) {
            mUi->proxyHostnameTextField->setText(QString::fromStdString(host));
            mUi->proxyPortTextField->setText(QString::fromStdString(port));
        }
    } catch (...) {
        HandleCurrentException();
    }
    UpdateProxyPane();
}

void PreferencesWindowController::UpdateProxyPane() {
    // Nothing is enabled unless a branch below asks for it, so an unknown type or version leaves
    // all the fields disabled, as None does.
    bool hostAndPort = false, user = false, password = false, dontProxy = false;
    if (UseProxyServer.Get()) {
        // Types 3 and 5 need a server but no account of their own, type 4 needs an account but no
        // server address, and the others need both.
        switch (ProxyType.Get()) {
        case 1:
        case 2:
        case 6:
        case 7:
        case 8:
            hostAndPort = user = password = dontProxy = true;
            break;
        case 3:
        case 5:
            hostAndPort = dontProxy = true;
            break;
        case 4:
            user = password = dontProxy = true;
            break;
        default:
            break;
        }
    } else if (UseSocksGateway.Get()) {
        const UInt16 version = SocksVersion.Get();
        // The first two versions take a user name but no password; 1280 takes both.
        if (version == 1024 || version == 1072) {
            hostAndPort = user = dontProxy = true;
        } else if (version == 1280) {
            hostAndPort = user = password = dontProxy = true;
        }
    }
    const std::pair<QLineEdit*, QLabel*> fields[] = {
        {mUi->proxyHostnameTextField, mUi->proxyHostnameLabelTextField},
        {mUi->proxyPortTextField, mUi->proxyPortLabelTextField},
        {mUi->proxyUsernameTextField, mUi->proxyUsernameLabelTextField},
        {mUi->proxyPasswordTextField, mUi->proxyPasswordLabelTextField},
        {mUi->proxyDontProxyTextField, mUi->proxyDontProxyLabelTextField},
    };
    // In the order of the table above, with host and port sharing one flag. A field added there
    // needs an entry here and a higher limit in the loop.
    const bool enabled[] = {hostAndPort, hostAndPort, user, password, dontProxy};
    for (size_t i = 0; i < 5; ++i) {
        fields[i].first->setEnabled(enabled[i]);
        // Empties only what is shown: clear emits no textEdited, so the stored preference keeps
        // its value.
        if (!enabled[i])
            fields[i].first->clear();
        // A disabled label is drawn in the palette's disabled text colour, light and dark alike.
        fields[i].second->setEnabled(enabled[i]);
    }
    mUi->proxyPasswordKeptLabel->setEnabled(password);
}

namespace {
// Leaves out the port 21, so "host" with 21 stays "host", while with 2121 it becomes "host:2121".
// SeedProxyPane splits the string again.
std::string JoinHostAndPort(const std::string& host, UInt16 port) {
    return port == 21 ? host : host + ":" + std::to_string(port);
}
} // namespace

void PreferencesWindowController::ProxyHostnameChanged() {
    const std::string host = Trimmed(mUi->proxyHostnameTextField->text());
    if (UseProxyServer.Get()) {
        // The stored port is split off and joined to the new host, so that typing a host does not
        // lose it. With neither kind of proxy on, nothing is stored.
        const HostAndPort split(IProtocol::WithScheme("ftp"), ProxyServer.Get());
        Store(ProxyServer, JoinHostAndPort(host, split.Port()));
        RecordPropertyChange(Code("pPxS"), ProxyServer.Get().c_str());
    } else if (UseSocksGateway.Get()) {
        Store(SocksGateway, host);
        RecordPropertyChange(Code("pSkH"), host.c_str());
    }
}

void PreferencesWindowController::ProxyPortChanged() {
    const std::string text = Trimmed(mUi->proxyPortTextField->text());
    // An empty field keeps this 0, which becomes the usual port of the kind in use below.
    long number = 0;
    if (!text.empty()) {
        // Trailing text is ignored, so "2121x" counts as 2121, while "x" and "-1" change nothing.
        const boost::optional<long> leading = LeadingNumber(text);
        // Text that is no number leaves the stored port alone.
        if (!leading || *leading < 0)
            return;
        number = *leading;
    }
    UInt16 port = UInt16(number & 0xFFFF);
    if (UseProxyServer.Get()) {
        // Zero stands for no port given: 21 for an FTP proxy here and 1080 for SOCKS further down,
        // the same ports that are shown as an empty field.
        if (port == 0)
            port = 21;
        const HostAndPort split(IProtocol::WithScheme("ftp"), ProxyServer.Get());
        Store(ProxyServer, JoinHostAndPort(split.Host(), port));
        RecordPropertyChange(Code("pPxS"), ProxyServer.Get().c_str());
    } else if (UseSocksGateway.Get()) {
        if (port == 0)
            port = 1080;
        Store(SocksGatewayPort, port);
        RecordPropertyChange(Code("pSkP"), port);
    }
}

void PreferencesWindowController::ProxyUsernameChanged() {
    const std::string user = Trimmed(mUi->proxyUsernameTextField->text());
    // Stored whichever kind is selected, because FTP proxies and SOCKS gateways share one user
    // name.
    Store(ProxyUsername, user);
    RecordPropertyChange(Code("pPUs"), user.c_str());
}

// --- Obscure pane

void PreferencesWindowController::SeedObscurePane() {
    mUi->waitSecondsBetweenConnectionRetriesTextField->setText(QString::number(RetryDelay.Get()));
}

void PreferencesWindowController::RetryDelayChanged() {
    const std::string text = mUi->waitSecondsBetweenConnectionRetriesTextField->text().toStdString();
    const boost::optional<long> seconds = LeadingNumber(text);
    // Both 0 and 600 are accepted. An empty field, "-5" or "601" leaves the stored delay alone,
    // and the text stays in the field for the user to go on typing.
    if (!seconds || *seconds < 0 || *seconds > 600)
        return;
    Store(RetryDelay, int(*seconds));
    RecordPropertyChange(Code("pRDy"), int(*seconds));
}

// --- WebView table

void PreferencesWindowController::RefreshWebViewMappings() {
    QTableWidget& table = *mUi->webViewTableView;
    // Read before the table is cleared, since the selected row is found through the items that
    // clearing deletes.
    const int row = SelectedWebViewRow();
    table.clearContents();
    try {
        const auto collection = WebViewMappingsController::Get()->UserMappings()->Collection();
        table.setRowCount(collection->Count());
        // The mappings are taken unsorted, so row i shows item i. EditWebViewMapping and
        // DeleteWebViewMapping use the row as an index into the collection and break if the table
        // is ever sorted.
        for (int i = 0; i < collection->Count(); ++i) {
            const WebViewMappingPtr mapping =
                collection->Item(i, {WebViewMappingCollection::sort_None, false});
            table.setItem(
                i, 0,
                new QTableWidgetItem(QString::fromStdString(mapping->FTPURL() + " -> " + mapping->WebURL())));
        }
    } catch (...) {
        // After a failure the table is emptied rather than left half filled, so a row always
        // stands for a mapping that was read.
        table.setRowCount(0);
        HandleCurrentException();
    }
    // The number of the row is restored, not the mapping, and only if the list is still long
    // enough.
    if (row >= 0 && row < table.rowCount())
        table.selectRow(row);
    UpdateWebViewButtons();
}

int PreferencesWindowController::SelectedWebViewRow() const {
    // The table has a single column, so the first selected item is enough to tell the row; -1
    // means that none is selected.
    const QList<QTableWidgetItem*> items = mUi->webViewTableView->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

void PreferencesWindowController::UpdateWebViewButtons() {
    const bool selected = SelectedWebViewRow() >= 0;
    mUi->webViewEditButton->setEnabled(selected);
    mUi->webViewDeleteButton->setEnabled(selected);
}

void PreferencesWindowController::AddWebViewMapping() {
    // Only describes the sheet. The new entry reaches the table later, through the refresher that
    // ShowPreferencesWindow installs.
    WebViewMappingEditorRequest request;
    request.title = Localize("Add a new WebView entry", "WebView mapping editor sheet new mapping prompt");
    request.explanation = Localize("Before you can use WebView with a server, you need to specify its "
                                   "corresponding Quarn and web addresses once:",
                                   "WebView mapping editor sheet new mapping explanation");
    // False because neither text has a %1% to fill in; the texts of EditWebViewMapping have one
    // and set this to true.
    request.formattedPrompt = false;
    request.webOnly = false;
    request.alwaysReplace = false;
    request.generalize = true;
    RunWebViewSheetOn(this, request);
}

void PreferencesWindowController::EditWebViewMapping() {
    const int row = SelectedWebViewRow();
    if (row < 0)
        return;
    try {
        // Taken in the same unsorted order in which the table was filled, so the row leads to the
        // mapping the user sees.
        const WebViewMappingPtr mapping =
            WebViewMappingsController::Get()->UserMappings()->Collection()->Item(
                row, {WebViewMappingCollection::sort_None, false});
        WebViewMappingEditorRequest request;
        request.title = Localize("Edit the WebView entry for %1%",
                                 "WebView mapping editor sheet edit mapping prompt; %1% == server name");
        request.explanation =
            Localize("You are editing the WebView entry for %1%. Please specify the "
                     "corresponding web address:",
                     "WebView mapping editor sheet edit mapping prompt; %1% == server name or "
                     "the folder folder name on server name");
        request.formattedPrompt = true;
        request.serverURL = mapping->FTPURL();
        request.webURL = mapping->WebURL();
        request.webOnly = false;
        request.mapping = mapping;
        request.alwaysReplace = true;
        request.generalize = false;
        RunWebViewSheetOn(this, request);
    } catch (...) {
        HandleCurrentException();
    }
}

void PreferencesWindowController::DeleteWebViewMapping() {
    const int row = SelectedWebViewRow();
    if (row < 0)
        return;
    try {
        // Held in a variable, so that the entry is erased from and saved through the same object.
        const auto saved = WebViewMappingsController::Get()->UserMappings();
        saved->Collection()->EraseItem(row);
        saved->Save();
    } catch (...) {
        HandleCurrentException();
    }
    // Cleared so that refreshing does not restore the old row by itself. The row that has moved up
    // is selected instead, or the new last one: after deleting row 2 of rows 0 to 2, row 1 is
    // selected.
    mUi->webViewTableView->clearSelection();
    RefreshWebViewMappings();
    const int left = mUi->webViewTableView->rowCount();
    if (row < left)
        mUi->webViewTableView->selectRow(row);
    else if (left > 0)
        mUi->webViewTableView->selectRow(left - 1);
    UpdateWebViewButtons();
}

// --- Entry points

void ShowPreferencesWindow() {
    // The preferences are read only when a window is created. Calling this with one open just
    // brings it to the front, without seeding it again.
    PreferencesWindowController* window = sInstance;
    if (!window) {
        // Mappings changed elsewhere (a transfer window's web view, the editor sheet) show at once.
        SetPreferencesWebViewMappingsRefresher([] {
            // The refresher stays installed after the window has closed, so it must ask each time
            // whether there is one.
            if (sInstance)
                sInstance->RefreshWebViewMappings();
        });
        window = new PreferencesWindowController();
        // Set before seeding, so a refresh or another call to show the window during Seed finds
        // this window and does not create a second.
        sInstance = window;
        window->Seed();
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void InstallPreferencesWindow() {
    // Registers the function only; no window is built until it is called.
    SetShowPreferencesRoutine(ShowPreferencesWindow);
}

} // namespace AppKit
