// The shortcuts window's commands as a person gives them: New Shortcut and Edit Shortcut run the
// shortcut editor (its password goes to the keyring, never into the list), Duplicate and Delete do
// what they say, copy and paste carry shortcuts between the default window and a list document's
// window without their passwords, a drag offers a desktop link to the shortcut's URL, a shortcut
// list file opens in a window of its own that saves back to its file, and a damaged one is refused
// with its error and nothing else lost. Every command is enabled exactly when it can run.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/ShortcutEditorWatch.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

#include "AppKit/PopUpButton.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "AppKit/ShortcutEditorWindowController.h"
#include "AppKit/ShortcutListWindowController.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Utilities/Keychain.h"
#include "Utilities/Preferences.h"

namespace {

using AppKit::ShortcutListCommand;
using AppKit::ShortcutListWindowController;
using AppKit::ShortcutSelectionFacts;

constexpr FourCharCode kDefault = MakeFourCharCode("dflt");

std::vector<std::string> Names(const ShortcutListWindowController& window) {
    std::vector<std::string> names;
    for (const ShortcutPtr& shortcut : window.ShortcutsInRowOrder())
        names.push_back(shortcut->Name());
    return names;
}

// Runs the action once the shortcut editor is the modal window, then whatever started it goes on.
// The application owns the watch: whatever started the editor need not keep it.
void WhenTheEditorOpens(std::function<void(AppKit::ShortcutEditorWindowController&)> action) {
    WatchForTheShortcutEditor(std::move(action)).release()->setParent(QCoreApplication::instance());
}

template <typename T> T* Field(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void SetText(QWidget& window, const char* name, const std::string& text) {
    QLineEdit* field = Field<QLineEdit>(window, name);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(text));
}

class ShortcutWindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        mList =
            WriteShortcutList("Team.quarnShortcuts",
                              {MakeShortcut("Releases", "ftp://ftp.example.org/pub/releases/", "ID-1"),
                               MakeShortcut("notes.txt", "sftp://bob@b.example.net/srv/notes.txt", "ID-2"),
                               MakeShortcut("Web", "ftps://deploy@www.example.com/www/", "ID-3")});
        const auto saved = ShortcutCollectionSavedData::FromFile(Utilities::FileRef(mList, true));
        mWindow = AppKit::OpenShortcutListDocument(saved);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWindow));
        mTable = mWindow->findChild<QTableView*>("shortcutsTableView");
        ASSERT_NE(mTable, nullptr);
    }
    void TearDown() override {
        delete mWindow;
        QGuiApplication::clipboard()->clear();
    }
    // The row of the shortcut of that name.
    int Row(const std::string& name) const {
        const std::vector<std::string> names = Names(*mWindow);
        for (size_t row = 0; row < names.size(); ++row)
            if (names[row] == name)
                return int(row);
        return -1;
    }
    // The list as its file holds it now.
    std::vector<std::string> Stored() const {
        std::vector<std::string> names;
        const auto saved = ShortcutCollectionSavedData::FromFile(Utilities::FileRef(mList, true));
        for (const ShortcutPtr& shortcut : saved->Collection()->Shortcuts())
            names.push_back(shortcut->Name());
        return names;
    }

    std::string mList;
    ShortcutListWindowController* mWindow = nullptr;
    QTableView* mTable = nullptr;
};

TEST_F(ShortcutWindowCommands, AListFileOpensInAWindowOfItsOwnSortedByNameAndTitledAfterItsFile) {
    EXPECT_EQ(QFileInfo(mWindow->windowFilePath()).fileName().toStdString(), "Team.quarnShortcuts");
    EXPECT_NE(mWindow->windowTitle().toStdString().find("Team.quarnShortcuts"), std::string::npos);
    EXPECT_FALSE(mWindow->IsDefaultWindow());
    EXPECT_EQ(Names(*mWindow), (std::vector<std::string>{"notes.txt", "Releases", "Web"}));
}

// The Edit menu's and the context menu's enabling over the selections a person makes.
TEST(ShortcutListCommandEnabling, EachCommandIsEnabledExactlyWhenItCanRun) {
    using C = ShortcutListCommand;
    ShortcutSelectionFacts none;
    none.count = 3;
    ShortcutSelectionFacts folder = none;
    folder.any = true;
    folder.anyFolder = true;
    ShortcutSelectionFacts file = none;
    file.any = true;
    file.anyFile = true;
    ShortcutSelectionFacts several = folder;
    several.several = true;
    ShortcutSelectionFacts emptyList;
    ShortcutSelectionFacts defaultList = none;
    defaultList.defaultWithSavedData = true;
    ShortcutSelectionFacts clipboard = none;
    clipboard.canPaste = true;
    const struct {
        const char* selection;
        ShortcutSelectionFacts facts;
        std::vector<C> enabled;
    } kCases[] = {
        {"none in a document", none, {C::Get, C::NewShortcut, C::Duplicate, C::SelectAll, C::Help}},
        {"one folder",
         folder,
         {C::Open, C::Get, C::OpenFolder, C::NewShortcut, C::EditShortcut, C::Duplicate, C::Delete, C::Cut,
          C::Copy, C::CopyQuarnAddress, C::SelectAll, C::SaveDroplet, C::Help}},
        {"one file",
         file,
         {C::Open, C::Get, C::NewShortcut, C::EditShortcut, C::Duplicate, C::Delete, C::Cut, C::Copy,
          C::CopyQuarnAddress, C::SelectAll, C::Help}},
        {"several",
         several,
         {C::Open, C::Get, C::NewShortcut, C::EditShortcut, C::Duplicate, C::Delete, C::Cut, C::Copy,
          C::CopyQuarnAddress, C::SelectAll, C::Help}},
        {"an empty list", emptyList, {C::Get, C::NewShortcut, C::Duplicate, C::Help}},
        {"none in the default list",
         defaultList,
         {C::Get, C::NewShortcut, C::Duplicate, C::SelectAll, C::SaveACopyAs, C::Help}},
        {"shortcuts on the clipboard",
         clipboard,
         {C::Get, C::NewShortcut, C::Duplicate, C::Paste, C::SelectAll, C::Help}},
    };
    const C kAll[] = {C::Open,      C::Get,       C::OpenFolder,  C::NewShortcut, C::EditShortcut,
                      C::Duplicate, C::Delete,    C::Cut,         C::Copy,        C::CopyQuarnAddress,
                      C::Paste,     C::SelectAll, C::SaveACopyAs, C::SaveDroplet, C::Help};
    for (const auto& c : kCases)
        for (C command : kAll) {
            const bool expected = std::find(c.enabled.begin(), c.enabled.end(), command) != c.enabled.end();
            EXPECT_EQ(AppKit::ShortcutListCommandEnabled(command, c.facts), expected)
                << c.selection << ", command " << int(command);
        }
}

// Save Droplet Shortcut: the save panel on the window proposes the shortcut's name and the default
// upload format; the droplet it saves uploads to the shortcut's folder in the format chosen there.
TEST_F(ShortcutWindowCommands, SaveDropletShortcutSavesADropletForTheShortcutsFolder) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const ScopedPreference<short> format(DefaultBinaryUploadFormat, short(4));
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-sheet");
    mWindow->Run(ShortcutListCommand::SaveDroplet, {Row("Web")});
    QFileDialog* panel = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = mWindow->findChild<QFileDialog*>("saveDropletPanel")) && panel->isVisible(), 20000);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), mWindow);
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), "Web");
    auto* formats = panel->findChild<AppKit::PopUpButton*>("formatPopUpButton");
    ASSERT_NE(formats, nullptr);
    ASSERT_NE(formats->SelectedItem(), nullptr);
    EXPECT_EQ(formats->SelectedItem()->data().toInt(), 4) << "the default upload format";
    EXPECT_FALSE(formats->accessibleName().isEmpty());
    for (QAction* item : formats->Menu()->actions())
        if (item->data().toInt() == 5)
            item->trigger();
    EXPECT_EQ(formats->SelectedItem()->data().toInt(), 5);
    auto* quit = panel->findChild<QCheckBox*>("quitAfterUploadingCheckbox");
    ASSERT_NE(quit, nullptr);
    EXPECT_FALSE(quit->accessibleName().isEmpty());
    quit->setChecked(true);
    panel->setDirectory(QString::fromStdString(folder));
    const std::string artifacts = std::string(QUARN_ARTIFACTS_DIR) + "/droplet-sheet";
    ASSERT_EQ(std::system(("mkdir -p '" + artifacts + "'").c_str()), 0);
    QTest::qWait(200);
    EXPECT_TRUE(panel->grab().save(QString::fromStdString(artifacts + "/save-droplet-panel.png")));
    name->setText(QStringLiteral("Deploy"));
    QTest::keyClick(name, Qt::Key_Return);

    const std::string path = folder + "/Deploy.desktop";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QString::fromStdString(path)), 20000);
    const std::string text = TestSupport::ReadWholeFile(path);
    EXPECT_NE(text.find("\nX-Quarn-Destination=ftps://deploy@www.example.com/www/\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nX-Quarn-UploadFormat=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-Quarn-QuitAfterUpload=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Deploy\n"), std::string::npos) << text;

    // Cancel saves nothing.
    mWindow->Run(ShortcutListCommand::SaveDroplet, {Row("Releases")});
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = mWindow->findChild<QFileDialog*>("saveDropletPanel")) && panel->isVisible(), 20000);
    panel->setDirectory(QString::fromStdString(folder));
    QTest::keyClick(panel, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!mWindow->findChild<QFileDialog*>("saveDropletPanel"), 20000);
    EXPECT_EQ(TestSupport::FolderEntries(folder), std::vector<std::string>{"Deploy.desktop"});
}

TEST_F(ShortcutWindowCommands, TheWindowsFactsFollowItsSelectionItsKindAndTheClipboard) {
    EXPECT_FALSE(mWindow->FactsFor({}).any);
    const ShortcutSelectionFacts file = mWindow->FactsFor({Row("notes.txt")});
    EXPECT_TRUE(file.any);
    EXPECT_FALSE(file.several);
    const ShortcutSelectionFacts both = mWindow->FactsFor({Row("Releases"), Row("Web")});
    EXPECT_TRUE(both.several);
    EXPECT_TRUE(both.anyFolder);
    EXPECT_EQ(both.count, 3);
    // A document has no Save a Copy; the clipboard's text of a server URL can be pasted.
    EXPECT_FALSE(both.defaultWithSavedData);
    EXPECT_FALSE(mWindow->IsEnabled(ShortcutListCommand::Paste, {}));
    QGuiApplication::clipboard()->setText(QStringLiteral("ftp://ftp.example.com/pub/"));
    EXPECT_TRUE(mWindow->IsEnabled(ShortcutListCommand::Paste, {}));
    // The Edit menu's items follow the selection.
    mTable->clearSelection();
    EXPECT_FALSE(mWindow->Action(ShortcutListCommand::Delete)->isEnabled());
    // Get asks for an item when none is selected; Duplicate of nothing adds nothing.
    EXPECT_TRUE(mWindow->Action(ShortcutListCommand::Get)->isEnabled());
    EXPECT_EQ(mWindow->Action(ShortcutListCommand::Get)->text().toStdString(), "Get…");
    const std::vector<std::string> before = Names(*mWindow);
    mWindow->Action(ShortcutListCommand::Duplicate)->trigger();
    EXPECT_EQ(Names(*mWindow), before);
    mTable->selectRow(Row("Web"));
    EXPECT_TRUE(mWindow->Action(ShortcutListCommand::Delete)->isEnabled());
    EXPECT_EQ(mWindow->Action(ShortcutListCommand::Get)->text().toStdString(), "Get");
    EXPECT_FALSE(mWindow->Action(ShortcutListCommand::SaveACopyAs)->isEnabled());
}

TEST_F(ShortcutWindowCommands, TheContextMenuOffersWhatCanRunForItsRows) {
    const auto titles = [&](const std::set<int>& rows) {
        std::vector<std::string> seen;
        const std::unique_ptr<QMenu> menu = mWindow->ContextMenuFor(rows);
        for (QAction* item : menu->actions())
            seen.push_back(item->isSeparator() ? "-" : item->text().toStdString());
        return seen;
    };
    EXPECT_EQ(titles({}), (std::vector<std::string>{"Shortcut List Help", "-", "Paste", "-", "New Shortcut…",
                                                    "-", "Get…"}));
    EXPECT_EQ(titles({Row("Releases")}),
              (std::vector<std::string>{"Shortcut List Help", "-", "Cut", "Copy", "Copy With Quarn Address",
                                        "Paste", "Delete…", "Duplicate", "-", "New Shortcut…",
                                        "Edit Shortcut…", "-", "Get", "Open Folder"}));
    EXPECT_EQ(titles({Row("Releases"), Row("Web")}),
              (std::vector<std::string>{"Shortcut List Help", "-", "Cut", "Copy", "Copy With Quarn Address",
                                        "Paste", "Delete…", "Duplicate", "-", "New Shortcut…", "-", "Get"}));
    // An item acts on the rows it was made for, not on the selection.
    mTable->selectRow(Row("Web"));
    const std::unique_ptr<QMenu> menu = mWindow->ContextMenuFor({Row("Releases")});
    for (QAction* item : menu->actions())
        if (item->text() == QStringLiteral("Duplicate"))
            item->trigger();
    EXPECT_EQ(Names(*mWindow), (std::vector<std::string>{"notes.txt", "Releases", "Releases", "Web"}));
}

TEST_F(ShortcutWindowCommands,
       DuplicateAddsTheSameShortcutsAndDeleteRemovesThemAfterAskingBothSavedToTheFile) {
    mWindow->Run(ShortcutListCommand::Duplicate, {Row("Web"), Row("notes.txt")});
    EXPECT_EQ(Names(*mWindow),
              (std::vector<std::string>{"notes.txt", "notes.txt", "Releases", "Web", "Web"}));
    const std::vector<ShortcutPtr> rows = mWindow->ShortcutsInRowOrder();
    EXPECT_EQ(rows[0]->ID(), rows[1]->ID());
    // Added at the end of the stored order, in row order.
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Releases", "notes.txt", "Web", "notes.txt", "Web"}));
    EXPECT_FALSE(mWindow->isWindowModified());

    MessageBoxRecorder boxes;
    boxes.answers = {1}; // Cancel
    mWindow->Run(ShortcutListCommand::Delete, {Row("Releases")});
    QTRY_COMPARE_WITH_TIMEOUT(int(boxes.seen.size()), 1, 10000);
    EXPECT_EQ(boxes.seen[0].text, "Are you sure you want to delete the shortcut \"Releases\"?");
    EXPECT_EQ(boxes.seen[0].informative, "This action cannot be undone.");
    EXPECT_EQ(boxes.seen[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_EQ(Names(*mWindow).size(), 5u);

    boxes.answers = {0}; // Delete
    mWindow->Run(ShortcutListCommand::Delete, {0, 1, 2});
    QTRY_COMPARE_WITH_TIMEOUT(int(boxes.seen.size()), 2, 10000);
    EXPECT_EQ(boxes.seen[1].text, "Are you sure you want to delete the selected shortcuts?");
    QTRY_COMPARE_WITH_TIMEOUT(Names(*mWindow).size(), size_t(2), 10000);
    EXPECT_EQ(Names(*mWindow), (std::vector<std::string>{"Web", "Web"}));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Web", "Web"}));
}

// The editor against the tests' own Secret Service.
class ShortcutEditorKeyring : public ShortcutWindowCommands {
protected:
    void SetUp() override {
        if (!mSession.IsRunning())
            GTEST_SKIP() << mSession.Problem();
        ShortcutWindowCommands::SetUp();
    }
    static boost::optional<std::string> Stored(const std::string& host, const std::string& user,
                                               UInt16 port) {
        const auto found = Utilities::KeychainItemRef::FindInternetPassword(
            host, user, "", port, MakeFourCharCode("ftp "), kDefault);
        return found ? found->GetPassword() : boost::none;
    }
    const TestSupport::SecretServiceSession& mSession = TestSupport::SharedSecretService();
};

TEST_F(ShortcutEditorKeyring, NewShortcutMadeInTheEditorKeepsItsPasswordInTheKeyringOnly) {
    WhenTheEditorOpens([](AppKit::ShortcutEditorWindowController& editor) {
        EXPECT_EQ(editor.windowTitle().toStdString(), "Quarn: New Shortcut");
        EXPECT_FALSE(Field<QPushButton>(editor, "okButton")->isEnabled());
        SetText(editor, "nameTextField", "Build server");
        SetText(editor, "hostnameTextField", "build.example.org");
        EXPECT_TRUE(Field<QPushButton>(editor, "okButton")->isEnabled());
        SetText(editor, "usernameTextField", "ci");
        SetText(editor, "passwordTextField", "s3cret-pw");
        SetText(editor, "pathTextField", "/artifacts/");
        SetText(editor, "portTextField", "2121x");
        // Return presses OK.
        QTest::keyClick(Field<QLineEdit>(editor, "portTextField"), Qt::Key_Return);
    });
    mWindow->Run(ShortcutListCommand::NewShortcut, {});
    ASSERT_EQ(Row("Build server"), 0);
    const ShortcutPtr made = mWindow->ShortcutsInRowOrder()[0];
    const RemoteItemSpec& location = *made->AccessSpec()->GetLocation();
    EXPECT_EQ(location.GetHost(), "build.example.org");
    EXPECT_EQ(location.GetUser(), "ci");
    EXPECT_EQ(location.GetPort(), 2121);
    EXPECT_EQ(location.GetPath(), "/artifacts/");
    EXPECT_TRUE(bool(location.GetConstInfo()->IsFolder()));
    EXPECT_FALSE(location.GetPassword() && !location.GetPassword()->empty());
    EXPECT_EQ(Stored("build.example.org", "ci", 2121), boost::optional<std::string>("s3cret-pw"));
    const std::string file = TestSupport::ReadWholeFile(mList);
    EXPECT_NE(file.find("Build server"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);

    // Edit: the keyring's password is shown; cleared, it leaves the keyring; the name changes and the
    // identifier stays.
    WhenTheEditorOpens([](AppKit::ShortcutEditorWindowController& editor) {
        EXPECT_EQ(editor.windowTitle().toStdString(), "Quarn: Edit Shortcut: Build server");
        EXPECT_EQ(Field<QLineEdit>(editor, "nameTextField")->selectedText().toStdString(), "Build server");
        EXPECT_EQ(Field<QLineEdit>(editor, "passwordTextField")->text().toStdString(), "s3cret-pw");
        SetText(editor, "nameTextField", "Builds");
        Field<QLineEdit>(editor, "passwordTextField")->clear();
        Field<QPushButton>(editor, "okButton")->click();
    });
    mWindow->Run(ShortcutListCommand::EditShortcut, {Row("Build server")});
    ASSERT_EQ(Row("Builds"), 0);
    EXPECT_EQ(mWindow->ShortcutsInRowOrder()[0]->ID(), made->ID());
    EXPECT_EQ(Row("Build server"), -1);
    EXPECT_EQ(Stored("build.example.org", "ci", 2121), boost::none);

    // Cancel changes nothing.
    WhenTheEditorOpens([](AppKit::ShortcutEditorWindowController& editor) {
        SetText(editor, "nameTextField", "Not this");
        QTest::keyClick(&editor, Qt::Key_Escape);
    });
    mWindow->Run(ShortcutListCommand::EditShortcut, {Row("Builds")});
    EXPECT_EQ(Row("Not this"), -1);
    EXPECT_EQ(Row("Builds"), 0);
}

// In the editor too the keyring's password is typed over, not added to: a click into the field
// selects the hidden text.
TEST_F(ShortcutEditorKeyring, AFilledPasswordIsSelectedWhenTheFieldIsClickedSoTypingReplacesIt) {
    ASSERT_TRUE(Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), "fill.example.org", "ci", "", 21,
        MakeFourCharCode("ftp "), kDefault, "from-keyring", true));
    AppKit::ShortcutEditorWindowController editor;
    editor.show();
    QApplication::setActiveWindow(&editor);
    QTRY_VERIFY(editor.isActiveWindow());
    SetText(editor, "nameTextField", "Fill");
    SetText(editor, "hostnameTextField", "fill.example.org");
    SetText(editor, "usernameTextField", "ci");
    Field<QLineEdit>(editor, "nameTextField")->setFocus(); // leaving the user name fills the password
    QLineEdit* password = Field<QLineEdit>(editor, "passwordTextField");
    QTRY_COMPARE(password->text().toStdString(), std::string("from-keyring"));
    QTest::mouseClick(password, Qt::LeftButton, {}, QPoint(password->width() - 4, 5));
    QTRY_VERIFY(password->hasFocus());
    QTRY_COMPARE(password->selectedText().toStdString(), std::string("from-keyring"));
    QTest::keyClicks(password, "typed");
    EXPECT_EQ(password->text().toStdString(), "typed");
}

TEST(ShortcutEditor, AServerURLPastedFillsTheFieldsAndProposesANameAndTheKindMarksTheItem) {
    AppKit::ShortcutEditorWindowController editor;
    SetText(editor, "nameTextField", "typed");
    ASSERT_TRUE(editor.UrlPaste("ftps://anna@files.example.org:990/pub/report.pdf"));
    EXPECT_EQ(Field<QLineEdit>(editor, "nameTextField")->text().toStdString(),
              "report.pdf on files.example.org");
    EXPECT_EQ(Field<QLineEdit>(editor, "hostnameTextField")->text().toStdString(), "files.example.org");
    EXPECT_EQ(Field<QLineEdit>(editor, "usernameTextField")->text().toStdString(), "anna");
    EXPECT_EQ(Field<QLineEdit>(editor, "pathTextField")->text().toStdString(), "pub/report.pdf");
    EXPECT_EQ(editor.SelectedTag(), AppKit::kConnectUsingFTPS);
    EXPECT_TRUE(Field<QCheckBox>(editor, "enableEncryptionCheckbox")->isEnabled());
    // The kind pop-up decides: Unknown leaves every kind flag open.
    AppKit::PopUpButton* kind = Field<AppKit::PopUpButton>(editor, "kindPopUpButton");
    kind->SelectItem(2);
    EXPECT_EQ(editor.SelectedKindTag(), AppKit::kShortcutKindUnknown);
    const ShortcutPtr shortcut = editor.ShortcutForcingPassword(false);
    const RemoteItemInfo& info = *shortcut->AccessSpec()->GetLocation()->GetConstInfo();
    EXPECT_TRUE(boost::logic::indeterminate(info.IsFolder()));
    EXPECT_TRUE(boost::logic::indeterminate(info.IsFile()));
    // A URL typed into the server field is split into the fields once the field is left.
    AppKit::ShortcutEditorWindowController typed;
    SetText(typed, "hostnameTextField", "sftp://bob@host.example.net/srv/");
    EXPECT_EQ(Field<QLineEdit>(typed, "pathTextField")->text().toStdString(), "");
    typed.SeedWithURLInHostname();
    EXPECT_EQ(Field<QLineEdit>(typed, "hostnameTextField")->text().toStdString(), "host.example.net");
    EXPECT_EQ(Field<QLineEdit>(typed, "pathTextField")->text().toStdString(), "srv/");
    EXPECT_EQ(typed.SelectedTag(), AppKit::kConnectUsingSFTP);
    // Every control has a name for those who hear the window.
    for (QWidget* control : editor.findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        }
}

TEST_F(ShortcutWindowCommands, CopyAndPasteCarryShortcutsToTheDefaultWindowWithoutTheirPasswords) {
    ScopedPreference<Utilities::Alias> stored(DefaultShortcutsFile, DefaultShortcutsFile.Get());
    const std::string defaultList = WriteShortcutList("Default.quarnShortcuts", {});
    DefaultShortcutsFile.Set(Utilities::Alias(Utilities::FileRef(defaultList, true)));
    ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    ASSERT_TRUE(shortcuts->IsDefaultWindow());
    // One of them holds a password in memory, as a connection may.
    mWindow->Model().Shortcuts()->Append(
        MakeShortcut("Secret", "ftp://anna:pw-in-memory@h.example.org/", "ID-9"));
    mWindow->SetSortOrder({ShortcutCollectionPreferences::kSortByName, false});

    mWindow->Run(ShortcutListCommand::Copy, {Row("Secret"), Row("Web")});
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->text().toStdString().find("pw-in-memory"), std::string::npos);
    EXPECT_EQ(clipboard->data(AppKit::kShortcutMimeType).toStdString().find("pw-in-memory"),
              std::string::npos);
    EXPECT_TRUE(shortcuts->IsEnabled(ShortcutListCommand::Paste, {}));

    shortcuts->Run(ShortcutListCommand::Paste, {});
    EXPECT_EQ(Names(*shortcuts), (std::vector<std::string>{"Secret", "Web"}));
    for (const ShortcutPtr& pasted : shortcuts->ShortcutsInRowOrder()) {
        EXPECT_NE(pasted->ID(), "ID-9");
        EXPECT_NE(pasted->ID(), "ID-3");
        const boost::optional<std::string> password = pasted->AccessSpec()->GetLocation()->GetPassword();
        EXPECT_FALSE(password && !password->empty());
    }
    // Written to the user's list at once.
    EXPECT_NE(TestSupport::ReadWholeFile(defaultList).find("Secret"), std::string::npos);
    EXPECT_TRUE(shortcuts->IsEnabled(ShortcutListCommand::SaveACopyAs, {}));

    // Cut from the default window, pasted into the document: the same name and location again.
    shortcuts->Run(ShortcutListCommand::Cut, {0});
    EXPECT_EQ(Names(*shortcuts), (std::vector<std::string>{"Web"}));
    mWindow->Run(ShortcutListCommand::Paste, {});
    EXPECT_EQ(Names(*mWindow),
              (std::vector<std::string>{"notes.txt", "Releases", "Secret", "Secret", "Web"}));
    AppKit::DestroyShortcutsBookmarkWindow();
}

TEST_F(ShortcutWindowCommands, PastedTextOfServerURLsGivesAShortcutForEach) {
    QGuiApplication::clipboard()->setText(
        QStringLiteral("ftp://one.example.org/pub/ \n sftp://two.example.org/x/ words"));
    mWindow->Run(ShortcutListCommand::Paste, {});
    EXPECT_EQ(Names(*mWindow).size(), 5u);
    // Each named after its item.
    EXPECT_NE(Row("pub"), -1);
    EXPECT_NE(Row("x"), -1);
}

// Two copied shortcuts are their two URLs with one carriage return between them and none after;
// pasted text takes URLs apart at a carriage return, a line feed or both.
TEST_F(ShortcutWindowCommands, CopiedShortcutsAreSeparatedByACarriageReturnAndPasteTakesAnyLineEnd) {
    mWindow->Run(ShortcutListCommand::CopyQuarnAddress, {Row("Releases"), Row("notes.txt")});
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    const std::string inRowOrder =
        Row("Releases") < Row("notes.txt")
            ? "ftp://ftp.example.org/pub/releases/\rsftp://bob@b.example.net/srv/notes.txt"
            : "sftp://bob@b.example.net/srv/notes.txt\rftp://ftp.example.org/pub/releases/";
    EXPECT_EQ(clipboard->text().toStdString(), inRowOrder);

    const struct {
        const char* name;
        const char* separator;
    } ends[] = {{"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        const std::vector<std::string> before = Names(*mWindow);
        QGuiApplication::clipboard()->setText(
            QStringLiteral("ftp://one.example.org/first-%1/").arg(end.name) +
            QString::fromLatin1(end.separator) +
            QStringLiteral("sftp://two.example.org/second-%1/").arg(end.name));
        mWindow->Run(ShortcutListCommand::Paste, {});
        EXPECT_EQ(Names(*mWindow).size(), before.size() + 2);
        EXPECT_NE(Row(std::string("first-") + end.name), -1);
        EXPECT_NE(Row(std::string("second-") + end.name), -1);
    }
}

TEST_F(ShortcutWindowCommands, ADragOffersADesktopLinkToTheShortcutsURLWithoutItsPassword) {
    mWindow->Model().Shortcuts()->Append(
        MakeShortcut("Anna's\nfiles", "ftp://anna:pw-in-memory@h.example.org/pub/", "ID-9"));
    mWindow->SetSortOrder({ShortcutCollectionPreferences::kSortStored, false});
    const std::unique_ptr<QMimeData> drag(mWindow->MimeDataFor({3}, false, true));
    ASSERT_TRUE(drag->hasUrls());
    EXPECT_TRUE(drag->hasFormat(AppKit::kShortcutMimeType));
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 1);
    const std::string link = TestSupport::ReadWholeFile(urls[0].toLocalFile().toStdString());
    EXPECT_EQ(QFileInfo(urls[0].toLocalFile()).fileName().toStdString(), "Anna's files.desktop");
    EXPECT_EQ(link, "[Desktop Entry]\nType=Link\nName=Anna's files\nIcon=folder-remote\n"
                    "URL=ftp://anna:@h.example.org/pub/\n");
    // Dropped on a transfer window it is the shortcut, not a link file to upload.
    const DropContents dropped = AppKit::DropContentsForMimeData(drag.get(), true);
    EXPECT_TRUE(dropped.fileURLs.empty());
    ASSERT_EQ(dropped.remoteItems.size(), 1u);
    EXPECT_EQ(dropped.remoteItems[0]->Name(), "Anna's\nfiles");
    // The clipboard's form has no links.
    const std::unique_ptr<QMimeData> copied(mWindow->MimeDataFor({3}, false, false));
    EXPECT_FALSE(copied->hasUrls());
}

TEST(ShortcutListDocuments, ADamagedListIsRefusedWithItsErrorAndNothingElseIsLost) {
    AppKit::QuarnAppDelegate delegate;
    const std::string folder = TestSupport::MakeTemporaryFolder("damaged-lists");
    const std::string path = folder + "/Broken.quarnShortcuts";
    TestSupport::WriteWholeFile(path, "<?xml version=\"1.0\"?><plist><dict><key>Shortcuts");
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    MessageBoxRecorder boxes;
    EXPECT_TRUE(delegate.OpenFile(path));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_FALSE(boxes.seen[0].text.empty());
    EXPECT_EQ(TestSupport::ReadWholeFile(path), "<?xml version=\"1.0\"?><plist><dict><key>Shortcuts");
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<ShortcutListWindowController*>(widget) && widget->isVisible(), false);
    EXPECT_LE(int(QApplication::topLevelWidgets().size()), windowsBefore + 1);
}

TEST(ShortcutListDocuments, AListFileOpenedByTheProgramShowsItsShortcutsInAWindowOfItsOwn) {
    AppKit::QuarnAppDelegate delegate;
    const std::string path =
        WriteShortcutList("Mine.quarnShortcuts", {MakeShortcut("Mine", "ftp://m.example.org/", "ID-1")});
    EXPECT_TRUE(delegate.OpenFile(path));
    ShortcutListWindowController* opened = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<ShortcutListWindowController*>(widget))
            if (window->isVisible() && !window->IsDefaultWindow())
                opened = window;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Names(*opened), (std::vector<std::string>{"Mine"}));
    opened->close();
}

} // namespace
