// The Preferences window on Qt's offscreen platform: every control writes its preference into the
// domain's file the moment it changes (read back with plistutil), and the window opened again
// shows what is stored; the proxy password reaches the keyring and never the file; the sound
// pop-up plays the theme sound chosen; the SFTP pop-up makes the application chosen the handler
// that gio names; one window for the run, on the pane last shown. Every control changed is shown
// as it was left by the window of a new start that reads the file alone.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/Utilities/TestPreferences.h"
#include "tests/support/TestSupport.h"

#include "AppKit/PopUpButton.h"
#include "AppKit/PreferencesWindowController.h"
#include "AppKit/ShortcutListWindowController.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/Shortcuts/WebViewMapping.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"

namespace {

using AppKit::PreferencesWindowController;

// The value stored under the key as plistutil reads the domain's file: the element after the key,
// "absent" without one.
std::string Stored(const std::string& key) {
    const std::string path = Platform::PreferencesDomain::Named(kApplicationID).FilePath();
    if (TestSupport::ReadWholeFile(path).empty())
        return "absent";
    int status = -1;
    std::string xml = TestSupport::RunProgram({"plistutil", "-i", path, "-f", "xml"}, "", &status);
    EXPECT_EQ(status, 0) << "plistutil (package libplist-utils) did not run: " << xml;
    std::string body;
    for (char c : xml)
        if (c != '\n' && c != '\t')
            body += c;
    const std::string::size_type at = body.find("<key>" + key + "</key>");
    if (at == std::string::npos)
        return "absent";
    const std::string::size_type start = at + key.size() + 11;
    const std::string::size_type close = body.find('>', start);
    if (body[close - 1] == '/')
        return body.substr(start, close + 1 - start);
    // To the close of this element, past those of the same tag inside it (a dictionary's).
    const std::string tag = body.substr(start + 1, close - start - 1);
    std::string::size_type end = close;
    for (int depth = 1; depth > 0;) {
        const std::string::size_type open = body.find("<" + tag + ">", end);
        end = body.find("</" + tag + ">", end);
        if (end == std::string::npos)
            return body.substr(start);
        if (open != std::string::npos && open < end) {
            ++depth;
            end = open + tag.size() + 2;
        } else if (--depth > 0) {
            end += tag.size() + 3;
        }
    }
    return body.substr(start, end + tag.size() + 3 - start);
}

std::string Integer(long value) {
    return "<integer>" + std::to_string(value) + "</integer>";
}

class PreferencesWindow : public ::testing::Test {
protected:
    void TearDown() override {
        if (PreferencesWindowController* window = PreferencesWindowController::Instance())
            window->close();
        QApplication::processEvents();
    }
    // What the window's controls stored goes when the test ends.
    ScopedPreferencesDomain mPreferences;
    static PreferencesWindowController& Open() {
        AppKit::ShowPreferencesWindow();
        PreferencesWindowController* window = PreferencesWindowController::Instance();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }
    static PreferencesWindowController& Reopen() {
        PreferencesWindowController::Instance()->close();
        QApplication::processEvents();
        EXPECT_EQ(PreferencesWindowController::Instance(), nullptr);
        return Open();
    }
    template <typename W> static W& Child(const char* name) {
        W* widget = PreferencesWindowController::Instance()->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }
    static AppKit::PopUpButton& PopUp(const char* name) { return Child<AppKit::PopUpButton>(name); }
    // Chooses the item of that title as a click in the open menu does.
    static void Choose(const char* popUp, const std::string& title) {
        for (QAction* item : PopUp(popUp).Menu()->actions())
            if (item->text().toStdString() == title) {
                item->trigger();
                return;
            }
        ADD_FAILURE() << popUp << " has no item " << title;
    }
    static std::string Shown(const char* popUp) {
        const QAction* item = PopUp(popUp).SelectedItem();
        return item ? item->text().toStdString() : std::string("(none)");
    }
    static std::vector<std::string> Titles(const char* popUp) {
        std::vector<std::string> titles;
        for (QAction* item : PopUp(popUp).Menu()->actions())
            titles.push_back(item->isSeparator() ? "-" : item->text().toStdString());
        return titles;
    }
    static void Type(const char* field, const std::string& text) {
        QLineEdit& edit = Child<QLineEdit>(field);
        edit.setFocus();
        edit.selectAll();
        if (text.empty())
            QTest::keyClick(&edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(&edit, QString::fromStdString(text));
    }
};

TEST_F(PreferencesWindow, EachCheckBoxWritesItsPreferenceAtOnceAndTheReopenedWindowShowsIt) {
    const struct {
        const char* checkbox;
        const char* key;
    } rows[] = {
        {"bounceIconInDockCheckbox", "NotifyBlinkIcon"},
        {"usePassiveModeTransfersCheckbox", "PreferPassiveMode"},
        {"keepConnectionsAliveCheckbox", "TickleServer"},
        {"showNewConnectionCheckbox", "ShowConnectWindow"},
        {"downloadOverwriteCheckbox", "OverwriteFiles"},
        {"downloadSkipPermissionErrorsCheckbox", "IgnoreDownloadPermissionErrors"},
        {"warnBeforeSendingPasswordCheckbox", "WarnInsecurePassword"},
        {"askBeforeAcceptingSSHKeysCheckbox", "AskAboutUnknownHosts"},
        {"useListMinusALCheckbox", "UnixListDashAL"},
        {"omitDotFilesCheckbox", "OmitDotFiles"},
        {"useCaseSensitiveSortingCheckbox", "CaseSensitiveNames"},
        {"sortFoldersBeforeFilesCheckbox", "FoldersFirstSorting"},
        {"treatMysteryItemsAsFilesCheckbox", "MysteryItemsAreFiles"},
        {"allowDuplicateConnectionsCheckbox", "PowerUserAsync"},
        {"ignoreFileListCacheCheckbox", "IgnoreCache"},
        {"encodeDecodeNamesCheckbox", "EncodedNames"},
        {"useMD5ForSKeyCheckbox", "SkeyMD5"},
        {"doNotUseMDTMCheckbox", "NoMdtm"},
        {"useTypeICheckbox", "UseTypeImage"},
        {"doNotPreserveModificationDatesCheckbox", "DontPreserveDates"},
        {"uploadSkipDotFilesCheckbox", "DontUploadDotFiles"},
        {"uploadUseDirectServerToServerTransfersCheckbox", "FancyTransfers"},
        {"editUseTextModeTransfers", "TextModeEditTransfers"},
    };
    PreferencesWindowController& window = Open();
    QTabWidget& tabs = Child<QTabWidget>("tabView");
    std::vector<bool> before;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.checkbox);
        QCheckBox& box = Child<QCheckBox>(row.checkbox);
        // The pane that holds it is shown, as the person goes there first.
        for (int i = 0; i < tabs.count(); ++i)
            if (tabs.widget(i)->isAncestorOf(&box))
                tabs.setCurrentIndex(i);
        before.push_back(box.isChecked());
        QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box.height() / 2));
        EXPECT_NE(box.isChecked(), before.back());
        EXPECT_EQ(Stored(row.key), box.isChecked() ? "<true/>" : "<false/>");
    }
    (void)window;
    Reopen();
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_NE(Child<QCheckBox>(rows[i].checkbox).isChecked(), before[i]) << rows[i].checkbox;
    // There is no updater: the check box says so and cannot be changed.
    EXPECT_FALSE(Child<QCheckBox>("checkForUpdatesCheckbox").isEnabled());
    EXPECT_EQ(Child<QCheckBox>("checkForUpdatesCheckbox").toolTip().toStdString(),
              "Updates come with your system's packages.");
}

class RecordingBackend : public TaskNotificationBackend {
public:
    Playing PlayThemeSound(const std::string& name) override {
        played.push_back(name);
        return Playing::started;
    }
    Playing PlaySoundFile(const std::string& path) override {
        played.push_back(path);
        return Playing::started;
    }
    void Speak(const std::string& text) override { spoken.push_back(text); }
    std::vector<std::string> played, spoken;
};

// The preferences of a start in a configuration folder of the test's own. Restart is a new start
// of the program: the folder copied to another, the values in memory and the file types forgotten,
// and the preferences, the types and the shortcuts read from that copy alone.
class PreferencesRestart : public PreferencesWindow {
protected:
    void SetUp() override {
        mFolder =
            std::make_unique<ScopedEnvironment>(std::initializer_list<std::pair<const char*, const char*>>{
                {"XDG_CONFIG_HOME", TestSupport::MakeTemporaryFolder("preferences-first").c_str()}});
        Start();
    }
    void TearDown() override {
        PreferencesWindow::TearDown();
        AppKit::DestroyShortcutsBookmarkWindow();
        mFolder.reset();
        PreferenceBase::ForgetAll();
        AbstractType::Registry::Refresh();
    }
    void Restart() {
        PreferencesWindowController::Instance()->close();
        QApplication::processEvents();
        const std::string next = TestSupport::MakeTemporaryFolder("preferences-next");
        int status = -1;
        const std::string said = TestSupport::RunProgram(
            {"cp", "-a", std::string(getenv("XDG_CONFIG_HOME")) + "/.", next}, "", &status);
        ASSERT_EQ(status, 0) << said;
        mFolder.reset();
        mFolder = std::make_unique<ScopedEnvironment>(
            std::initializer_list<std::pair<const char*, const char*>>{{"XDG_CONFIG_HOME", next.c_str()}});
        Start();
    }
    // As the program's start does: the preferences, the file types and the default shortcuts
    // window, each read from the domains' files.
    static void Start() {
        AppKit::DestroyShortcutsBookmarkWindow();
        PreferenceBase::ForgetAll();
        InstallFileTypeRegistry();
        AppKit::CreateShortcutsBookmarkWindow();
    }
    // What a person sees of the control: on or off, the text, the item shown.
    static std::string State(const char* name) {
        QWidget& widget = Child<QWidget>(name);
        if (dynamic_cast<AppKit::PopUpButton*>(&widget))
            return Shown(name);
        if (auto* field = qobject_cast<QLineEdit*>(&widget))
            return field->text().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(&widget))
            return button->isChecked() ? "on" : "off";
        ADD_FAILURE() << name << " is no control the test knows";
        return "";
    }
    // As a person does: the pane first, then a click on a box or a button, the item of a pop-up, or
    // the text typed into a field.
    static void Change(const char* name, const char* value) {
        QWidget& widget = Child<QWidget>(name);
        QTabWidget& tabs = Child<QTabWidget>("tabView");
        for (int i = 0; i < tabs.count(); ++i)
            if (tabs.widget(i)->isAncestorOf(&widget))
                tabs.setCurrentIndex(i);
        if (dynamic_cast<AppKit::PopUpButton*>(&widget))
            Choose(name, value);
        else if (qobject_cast<QLineEdit*>(&widget))
            Type(name, value);
        else
            QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(8, widget.height() / 2));
    }
    std::unique_ptr<ScopedEnvironment> mFolder;
};

// Every control of every pane that holds a preference of Quarn's, changed as a person changes it:
// its key is in the file at once, and after a new start the control shows what was left. (The FTP
// and SFTP pop-ups hold the desktop's handlers, which ChoosingAnSftpHandlerMakesItTheOneGioNames
// shows; the update check cannot be changed; the WebView table's mappings are a list of their own.)
TEST_F(PreferencesRestart, EveryControlIsInTheFileAtOnceAndShowsWhatWasLeftAfterANewStart) {
    const bool keyring = TestSupport::SharedSecretService().IsRunning();
    const auto backend = std::make_shared<RecordingBackend>();
    SetTaskNotificationBackend(backend);
    const struct {
        const char* control;
        const char* value; // the item chosen or the text typed; none for a click
        const char* key;   // where the file holds it; none for the keyring's password
        const char* holds; // what the key's value holds besides, when the key holds more
    } cases[] = {
        // General
        {"showNewConnectionCheckbox", nullptr, "ShowConnectWindow", nullptr},
        {"defaultShortcutPopUpButton", "Beta", "DefaultShortcut", nullptr},
        {"backgroundNotificationPopUpButton", "Speak", "NotifyOptions", nullptr},
        {"bounceIconInDockCheckbox", nullptr, "NotifyBlinkIcon", nullptr},
        {"displayMessagesSeparatelyAlsoRadioButton", nullptr, "DisplayMessages", nullptr},
        {"usePassiveModeTransfersCheckbox", nullptr, "PreferPassiveMode", nullptr},
        {"keepConnectionsAliveCheckbox", nullptr, "TickleServer", nullptr},
        // Download
        {"defaultDownloadModePopUpButton", "Binary", "DefaultDownloadMode", nullptr},
        {"saveDownloadedFilesToPopUpButton", "Documents", "DownloadFolder", nullptr},
        {"downloadOverwriteCheckbox", nullptr, "OverwriteFiles", nullptr},
        {"downloadLineEndingsPopUpButton", "CR LF (Windows)", "NewLineStyle", nullptr},
        {"downloadSkipPermissionErrorsCheckbox", nullptr, "IgnoreDownloadPermissionErrors", nullptr},
        // Upload
        {"defaultUploadFormatPopUpButton", "MacBinary", "DefaultBinaryUploadFormat", nullptr},
        {"addBinHexExtensionCheckbox", nullptr, "Types v2", "com.apple.binhex-archive"},
        {"addMacBinaryExtensionCheckbox", nullptr, "Types v2", "com.apple.macbinary-archive"},
        {"addTextExtensionCheckbox", nullptr, "Types v2", "public.text"},
        {"addOtherExtensionCheckbox", nullptr, "Types v2", "public.data"},
        // Proxy: the kind first, as the fields it enables follow it
        {"proxyTypePopUpButton", "SOCKS 5 gateway", "UseSocksGateway", nullptr},
        {"proxyHostnameTextField", "socks.example.net", "SocksGateway", nullptr},
        {"proxyPortTextField", "1081", "SocksGatewayPort", nullptr},
        {"proxyUsernameTextField", "fire", "ProxyUsername", nullptr},
        {"proxyPasswordTextField", "secret words", nullptr, nullptr},
        {"proxyDontProxyTextField", "*.local, 10.0.0.0/8", "DontProxyList", nullptr},
        // Security
        {"warnBeforeSendingPasswordCheckbox", nullptr, "WarnInsecurePassword", nullptr},
        {"askBeforeAcceptingSSHKeysCheckbox", nullptr, "AskAboutUnknownHosts", nullptr},
        // Misc
        {"allowDuplicateConnectionsCheckbox", nullptr, "PowerUserAsync", nullptr},
        {"ignoreFileListCacheCheckbox", nullptr, "IgnoreCache", nullptr},
        {"omitDotFilesCheckbox", nullptr, "OmitDotFiles", nullptr},
        {"useCaseSensitiveSortingCheckbox", nullptr, "CaseSensitiveNames", nullptr},
        {"sortFoldersBeforeFilesCheckbox", nullptr, "FoldersFirstSorting", nullptr},
        {"treatMysteryItemsAsFilesCheckbox", nullptr, "MysteryItemsAreFiles", nullptr},
        {"useListMinusALCheckbox", nullptr, "UnixListDashAL", nullptr},
        {"encodeDecodeNamesCheckbox", nullptr, "EncodedNames", nullptr},
        {"preferredEncodingPopUpButton", "ISO Latin 1", "PreferredEncoding", nullptr},
        // Obscure
        {"useMD5ForSKeyCheckbox", nullptr, "SkeyMD5", nullptr},
        {"doNotUseMDTMCheckbox", nullptr, "NoMdtm", nullptr},
        {"useTypeICheckbox", nullptr, "UseTypeImage", nullptr},
        {"doNotPreserveModificationDatesCheckbox", nullptr, "DontPreserveDates", nullptr},
        {"decodeAppleSingleCheckbox", nullptr, "Types v2", "com.ostrel.applesingle"},
        {"uploadSkipDotFilesCheckbox", nullptr, "DontUploadDotFiles", nullptr},
        {"uploadUseDirectServerToServerTransfersCheckbox", nullptr, "FancyTransfers", nullptr},
        {"waitSecondsBetweenConnectionRetriesTextField", "30", "RetryDelay", nullptr},
        {"editUseTextModeTransfers", nullptr, "TextModeEditTransfers", nullptr},
    };
    // Shortcuts for the default-shortcut pop-up to offer, stored as they are added.
    for (const char* name : {"Alpha", "Beta"})
        AppKit::BookmarkWindowAddShortcut(
            MakeShortcut(name, std::string("ftp://") + name + ".example.org/", NewShortcutID()),
            AppKit::GetShortcutsBookmarkWindow());
    Open();
    std::vector<std::string> left;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        const std::string before = State(c.control);
        Change(c.control, c.value);
        left.push_back(State(c.control));
        EXPECT_NE(left.back(), before);
        if (c.key) {
            const std::string stored = Stored(c.key);
            EXPECT_NE(stored, "absent");
            if (c.holds) {
                EXPECT_NE(stored.find(c.holds), std::string::npos) << stored;
            }
        }
    }
    const std::string path = Platform::PreferencesDomain::Named(kApplicationID).FilePath();
    EXPECT_EQ(TestSupport::ReadWholeFile(path).find("secret words"), std::string::npos);

    Restart();
    Open();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].control);
        // Without a keyring the proxy password lasts until Quarn quits.
        const bool lasts = cases[i].key || keyring;
        EXPECT_EQ(State(cases[i].control), lasts ? left[i] : std::string());
    }
    SetTaskNotificationBackend(nullptr);
}

TEST_F(PreferencesWindow, TheValueMenusAndRadioButtonsStoreTheirValuesAndShowThemAgain) {
    Open();
    Choose("defaultDownloadModePopUpButton", "Binary");
    EXPECT_EQ(Stored("DefaultDownloadMode"), Integer(3));
    Choose("downloadLineEndingsPopUpButton", "CR (classic Mac OS)");
    EXPECT_EQ(Stored("NewLineStyle"), Integer(1));
    Choose("defaultUploadFormatPopUpButton", "BinHex");
    EXPECT_EQ(Stored("DefaultBinaryUploadFormat"), Integer(5));
    Choose("preferredEncodingPopUpButton", "ISO Latin 1");
    EXPECT_EQ(Stored("PreferredEncoding"), Integer(0x201));
    QRadioButton& separately = Child<QRadioButton>("displayMessagesSeparatelyAlsoRadioButton");
    Child<QTabWidget>("tabView").setCurrentIndex(0);
    QTest::mouseClick(&separately, Qt::LeftButton, Qt::NoModifier, QPoint(8, separately.height() / 2));
    EXPECT_EQ(Stored("DisplayMessages"), "<true/>");

    Reopen();
    EXPECT_EQ(Shown("defaultDownloadModePopUpButton"), "Binary");
    EXPECT_EQ(Shown("downloadLineEndingsPopUpButton"), "CR (classic Mac OS)");
    EXPECT_EQ(Shown("defaultUploadFormatPopUpButton"), "BinHex");
    EXPECT_EQ(Shown("preferredEncodingPopUpButton"), "ISO Latin 1");
    EXPECT_TRUE(Child<QRadioButton>("displayMessagesSeparatelyAlsoRadioButton").isChecked());
    EXPECT_FALSE(Child<QRadioButton>("displayMessagesOnlyInTranscriptRadioButton").isChecked());

    // A value set elsewhere that no item offers shows the fallback item and stays stored.
    DefaultBinaryUploadFormat.Set(12);
    PreferredEncoding.Set(0x12345);
    Reopen();
    EXPECT_EQ(Shown("defaultUploadFormatPopUpButton"), "Automatic");
    EXPECT_EQ(Shown("preferredEncodingPopUpButton"), "Mac Roman");
    EXPECT_EQ(DefaultBinaryUploadFormat.Get(), 12);
    EXPECT_EQ(PreferredEncoding.Get(), 0x12345u);
}

TEST_F(PreferencesWindow, TheProxyPaneStoresWhatIsTypedAndKeepsThePasswordOutOfTheFile) {
    Open();
    Child<QTabWidget>("tabView").setCurrentIndex(4);
    Choose("proxyTypePopUpButton", "FTP proxy: USER after logon");
    EXPECT_EQ(Stored("UseProxyServer"), "<true/>");
    EXPECT_EQ(Stored("ProxyType"), Integer(2));
    Type("proxyHostnameTextField", " proxy.example.net ");
    EXPECT_EQ(Stored("ProxyServer"), "<string>proxy.example.net</string>");
    Type("proxyPortTextField", "2121");
    EXPECT_EQ(Stored("ProxyServer"), "<string>proxy.example.net:2121</string>");
    Type("proxyPortTextField", "port");
    EXPECT_EQ(Stored("ProxyServer"), "<string>proxy.example.net:2121</string>");
    Type("proxyUsernameTextField", " fire ");
    EXPECT_EQ(Stored("ProxyUsername"), "<string>fire</string>");
    Type("proxyPasswordTextField", " secret words ");
    EXPECT_EQ(ProxyPassword.Get(), " secret words ");
    EXPECT_EQ(Stored("ProxyPassword"), "absent");
    const std::string file =
        TestSupport::ReadWholeFile(Platform::PreferencesDomain::Named(kApplicationID).FilePath());
    EXPECT_EQ(file.find("secret words"), std::string::npos);
    Type("proxyDontProxyTextField", "*.local, 10.0.0.0/8 ");
    EXPECT_EQ(Stored("DontProxyList"), "<string>*.local, 10.0.0.0/8 </string>");
    // The note under the password says where it lives.
    EXPECT_FALSE(Child<QLabel>("proxyPasswordKeptLabel").text().isEmpty());

    // SOCKS 4 takes no password: the field is disabled and emptied, the stored one stays.
    Choose("proxyTypePopUpButton", "SOCKS 4 gateway");
    EXPECT_EQ(Stored("UseProxyServer"), "<false/>");
    EXPECT_EQ(Stored("UseSocksGateway"), "<true/>");
    EXPECT_EQ(Stored("SocksVersion"), Integer(1024));
    EXPECT_FALSE(Child<QLineEdit>("proxyPasswordTextField").isEnabled());
    EXPECT_TRUE(Child<QLineEdit>("proxyPasswordTextField").text().isEmpty());
    EXPECT_FALSE(Child<QLabel>("proxyPasswordLabelTextField").isEnabled());
    EXPECT_EQ(ProxyPassword.Get(), " secret words ");
    Type("proxyHostnameTextField", "socks.example.net");
    Type("proxyPortTextField", "1081");
    EXPECT_EQ(Stored("SocksGateway"), "<string>socks.example.net</string>");
    EXPECT_EQ(Stored("SocksGatewayPort"), Integer(1081));
    Type("proxyPortTextField", "");
    EXPECT_EQ(Stored("SocksGatewayPort"), Integer(1080));

    // Back to the FTP proxy: its host and port come back.
    Choose("proxyTypePopUpButton", "FTP proxy: USER after logon");
    EXPECT_EQ(Child<QLineEdit>("proxyHostnameTextField").text().toStdString(), "proxy.example.net");
    EXPECT_EQ(Child<QLineEdit>("proxyPortTextField").text().toStdString(), "2121");
    Reopen();
    EXPECT_EQ(Shown("proxyTypePopUpButton"), "FTP proxy: USER after logon");
    EXPECT_EQ(Child<QLineEdit>("proxyHostnameTextField").text().toStdString(), "proxy.example.net");
    EXPECT_EQ(Child<QLineEdit>("proxyUsernameTextField").text().toStdString(), "fire");
    EXPECT_EQ(Child<QLineEdit>("proxyPasswordTextField").text().toStdString(), " secret words ");
    Choose("proxyTypePopUpButton", "None");
    EXPECT_EQ(Stored("UseProxyServer"), "<false/>");
    EXPECT_EQ(Stored("UseSocksGateway"), "<false/>");
    EXPECT_FALSE(Child<QLineEdit>("proxyHostnameTextField").isEnabled());
}

// The note under the proxy password says where it lives; with the desktop's keyring it is kept
// there, where any program of the user's finds it, and never in the preferences file.
TEST_F(PreferencesWindow, TheProxyPasswordGoesToTheKeyringWhereThereIsOne) {
    // GIO keeps the first session bus a process reached, which is the tests' Secret Service's once
    // a test has started it: without a keyring is seen in a fresh run of the program.
    EXPECT_IN_CHILD([]() -> std::string {
        const ScopedEnvironment noBus({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarn-bus"}});
        Open();
        const std::string note = Child<QLabel>("proxyPasswordKeptLabel").text().toStdString();
        return note == "There is no keyring: the password lasts until Quarn quits."
                   ? std::string()
                   : "the note says: " + note;
    });
    const TestSupport::SecretServiceSession& keyring = TestSupport::SharedSecretService();
    if (!keyring.IsRunning())
        GTEST_SKIP() << keyring.Problem();
    Open();
    EXPECT_EQ(Child<QLabel>("proxyPasswordKeptLabel").text().toStdString(),
              "The password is kept in your keyring.");
    Child<QTabWidget>("tabView").setCurrentIndex(4);
    Choose("proxyTypePopUpButton", "FTP proxy: USER after logon");
    Type("proxyPasswordTextField", "kept in the keyring");
    int status = -1;
    EXPECT_EQ(keyring.Run({"secret-tool", "lookup", "server", "com.ostrel.Quarn", "account", "ProxyPassword"},
                          "", &status),
              "kept in the keyring")
        << status;
    EXPECT_EQ(TestSupport::ReadWholeFile(Platform::PreferencesDomain::Named(kApplicationID).FilePath())
                  .find("kept in the keyring"),
              std::string::npos);
    // Emptied, it leaves the keyring.
    Type("proxyPasswordTextField", "");
    EXPECT_EQ(keyring.Run({"secret-tool", "lookup", "server", "com.ostrel.Quarn", "account", "ProxyPassword"},
                          "", &status),
              "");
}

TEST_F(PreferencesWindow, TheRetryDelayTakesZeroToSixHundredSeconds) {
    Open();
    Child<QTabWidget>("tabView").setCurrentIndex(7);
    // Every keystroke is stored: 6, then 60; the 1 that makes 601 is not.
    Type("waitSecondsBetweenConnectionRetriesTextField", "60");
    EXPECT_EQ(Stored("RetryDelay"), Integer(60));
    QTest::keyClick(&Child<QLineEdit>("waitSecondsBetweenConnectionRetriesTextField"), Qt::Key_1);
    EXPECT_EQ(Stored("RetryDelay"), Integer(60));
    EXPECT_EQ(Child<QLineEdit>("waitSecondsBetweenConnectionRetriesTextField").text().toStdString(), "601");
    Type("waitSecondsBetweenConnectionRetriesTextField", "");
    EXPECT_EQ(Stored("RetryDelay"), Integer(60));
    Type("waitSecondsBetweenConnectionRetriesTextField", "0");
    EXPECT_EQ(Stored("RetryDelay"), Integer(0));
    Reopen();
    EXPECT_EQ(Child<QLineEdit>("waitSecondsBetweenConnectionRetriesTextField").text().toStdString(), "0");
}

TEST_F(PreferencesWindow, TheDownloadFolderPopUpOffersTheXdgFoldersAndRemembersOthersChosen) {
    Open();
    Child<QTabWidget>("tabView").setCurrentIndex(1);
    // The default is the Desktop.
    EXPECT_EQ(Shown("saveDownloadedFilesToPopUpButton"), "Desktop");
    Choose("saveDownloadedFilesToPopUpButton", "Ask each time");
    EXPECT_EQ(Stored("UseDownloadFolder"), "<false/>");
    Choose("saveDownloadedFilesToPopUpButton", "Downloads");
    EXPECT_EQ(Stored("UseDownloadFolder"), "<true/>");
    EXPECT_NE(Stored("DownloadFolder"), "absent");
    ASSERT_TRUE(DownloadFolder.Get().Resolve());
    EXPECT_EQ(DownloadFolder.Get().Resolve()->GetName(), "Downloads");

    // Other… opens a folder chooser; the folder chosen is listed above the standard ones.
    const std::string other = TestSupport::MakeTemporaryFolder("elsewhere");
    Choose("saveDownloadedFilesToPopUpButton", "Other…");
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (chooser = PreferencesWindowController::Instance()->findChild<QFileDialog*>()) != nullptr;
        },
        10000));
    EXPECT_EQ(chooser->windowTitle().toStdString(), "Choose a download folder:");
    chooser->setDirectory(QString::fromStdString(other));
    chooser->selectFile(QString::fromStdString(other));
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(QTest::qWaitFor([&] { return DownloadFolder.Get().Resolve()->GetPath() == other; }, 10000));
    const std::string name = DownloadFolder.Get().Resolve()->GetDisplayName();
    EXPECT_EQ(Shown("saveDownloadedFilesToPopUpButton"), name);
    const std::vector<std::string> titles = Titles("saveDownloadedFilesToPopUpButton");
    ASSERT_EQ(titles.size(), 10u) << ::testing::PrintToString(titles);
    EXPECT_EQ(
        std::vector<std::string>(titles.begin(), titles.begin() + 7),
        (std::vector<std::string>{"Ask each time", "-", name, "-", "Downloads", "Desktop", "Documents"}));
    EXPECT_EQ(std::vector<std::string>(titles.end() - 2, titles.end()),
              (std::vector<std::string>{"-", "Other…"}));
    Choose("saveDownloadedFilesToPopUpButton", "Documents");
    Reopen();
    EXPECT_EQ(Shown("saveDownloadedFilesToPopUpButton"), "Documents");
    // Still listed for the rest of the run.
    EXPECT_EQ(Titles("saveDownloadedFilesToPopUpButton")[2], name);
}

TEST_F(PreferencesWindow, ChoosingASoundStoresItAndPlaysItsThemeEvent) {
    const auto backend = std::make_shared<RecordingBackend>();
    SetTaskNotificationBackend(backend);
    Open();
    EXPECT_EQ(Shown("backgroundNotificationPopUpButton"), "Do nothing");
    Choose("backgroundNotificationPopUpButton", "complete");
    EXPECT_EQ(Stored("NotifyOptions"), Integer(4));
    EXPECT_EQ(Stored("NotifySound"), "<string>complete</string>");
    EXPECT_EQ(backend->played, std::vector<std::string>{"complete"});
    EXPECT_EQ(Shown("backgroundNotificationPopUpButton"), "complete");
    Choose("backgroundNotificationPopUpButton", "Speak");
    EXPECT_EQ(Stored("NotifyOptions"), Integer(3));
    EXPECT_EQ(backend->spoken, std::vector<std::string>{"Quarn task complete"});
    Reopen();
    EXPECT_EQ(Shown("backgroundNotificationPopUpButton"), "Speak");
    SetTaskNotificationBackend(nullptr);
}

TEST_F(PreferencesWindow, TheSoundPopUpListsTheSoundThemesSoundsAfterTheBuiltInOne) {
    const std::string theme = std::string(getenv("XDG_DATA_HOME")) + "/sounds/freedesktop/stereo";
    ASSERT_EQ(std::system(("mkdir -p '" + theme + "'").c_str()), 0);
    // The user's theme alone, not the system's.
    const std::string noSystemData = TestSupport::MakeTemporaryFolder("no-system-data");
    const ScopedEnvironment systemData({{"XDG_DATA_DIRS", noSystemData.c_str()}});
    for (const char* name : {"bell.oga", "message.oga", "complete.oga", "notes.txt"})
        TestSupport::WriteWholeFile(theme + "/" + name, "not really a sound");
    NotifyOptions.Set(4);
    NotifySound.Set("message");
    Open();
    EXPECT_EQ(Titles("backgroundNotificationPopUpButton"),
              (std::vector<std::string>{"Do nothing", "Play the alert sound", "Speak", "-", "complete", "-",
                                        "bell", "message"}));
    EXPECT_EQ(Shown("backgroundNotificationPopUpButton"), "message");
    // A stored sound the theme no longer has shows the first item and stays stored.
    NotifySound.Set("gone");
    Reopen();
    EXPECT_EQ(Shown("backgroundNotificationPopUpButton"), "Do nothing");
    EXPECT_EQ(NotifyOptions.Get(), 4);
}

TEST_F(PreferencesWindow, WithoutASoundServerChoosingASoundIsSilentAndReportsNothing) {
    // The system's backend: no sound server (and no libcanberra) here.
    Open();
    Choose("backgroundNotificationPopUpButton", "complete");
    EXPECT_EQ(Stored("NotifyOptions"), Integer(4));
    EXPECT_EQ(PreferencesWindowController::Instance()->findChildren<QDialog*>().size(), 0);
    EXPECT_EQ(Shown("backgroundNotificationPopUpButton"), "complete");
}

TEST_F(PreferencesWindow, ThePaneLastShownComesBackAndAWindowIsMadeOnce) {
    PreferencesWindowController& first = Open();
    // A short pane shrinks the window, a tall one grows it again.
    const int general = first.height();
    Child<QTabWidget>("tabView").setCurrentIndex(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.height() < general; }, 5000))
        << first.height() << " " << general;
    Child<QTabWidget>("tabView").setCurrentIndex(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.height() == general; }, 5000))
        << first.height() << " " << general;
    AppKit::ShowPreferencesWindow();
    EXPECT_EQ(PreferencesWindowController::Instance(), &first);
    Child<QTabWidget>("tabView").setCurrentIndex(4);
    EXPECT_EQ(PreferencesWindowTab.Get(), 5u);
    // Escape closes it.
    QTest::keyClick(&first, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(PreferencesWindowController::Instance(), nullptr);
    Open();
    EXPECT_EQ(Child<QTabWidget>("tabView").currentIndex(), 4);
    PreferencesWindowTab.Set(9);
    Reopen();
    EXPECT_EQ(Child<QTabWidget>("tabView").currentIndex(), 0);
    EXPECT_EQ(PreferencesWindowTab.Get(), 1u);
    // Every control has an accessible name.
    for (QWidget* widget : PreferencesWindowController::Instance()->findChildren<QWidget*>())
        if (widget->focusPolicy() != Qt::NoFocus && !qobject_cast<QLabel*>(widget) &&
            !widget->objectName().startsWith("qt_") && !widget->objectName().isEmpty()) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
        }
}

// Escape, and a close (as the title bar's close button asks), each take the window off the screen
// and end it, so that Preferences opens the one window again.
TEST_F(PreferencesWindow, EscapeAndClosingTakeTheWindowOffTheScreen) {
    const struct {
        const char* name;
        void (*close)(PreferencesWindowController&);
    } cases[] = {
        {"Escape", [](PreferencesWindowController& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
        {"close", [](PreferencesWindowController& window) { window.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<PreferencesWindowController> window = &Open();
        c.close(*window);
        QApplication::processEvents();
        EXPECT_EQ(PreferencesWindowController::Instance(), nullptr);
        EXPECT_TRUE(window.isNull() || !window->isVisible());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        for (QWidget* shown : QApplication::topLevelWidgets())
            EXPECT_FALSE(shown->isVisible() && dynamic_cast<PreferencesWindowController*>(shown));
    }
}

TEST_F(PreferencesWindow, TheWebViewTableListsTheUsersMappingsAndDeletesThem) {
    // Closed, the window is not made by a change of the mappings.
    RefreshPreferencesWebViewMappings();
    EXPECT_EQ(PreferencesWindowController::Instance(), nullptr);
    Open();
    QTableWidget& table = Child<QTableWidget>("webViewTableView");
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_FALSE(Child<QPushButton>("webViewEditButton").isEnabled());
    EXPECT_FALSE(Child<QPushButton>("webViewDeleteButton").isEnabled());
    // Mappings stored elsewhere show at once, in their stored order.
    const auto controller = WebViewMappingsController::Get();
    const Utilities::TextEncodingList utf8(Utilities::encodingUTF8);
    for (const char* host : {"a", "b", "c"})
        controller->AddMapping(Utilities::required_ptr<WebViewMapping>(
            new WebViewMapping(std::string("ftp://") + host + ".example.org/www/",
                               std::string("http://") + host + ".example.org/", utf8, false)));
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.item(1, 0)->text().toStdString(), "ftp://b.example.org/www/ -> http://b.example.org");
    // Deleting a middle row selects the row that moved up; the last, the new last.
    table.selectRow(1);
    EXPECT_TRUE(Child<QPushButton>("webViewDeleteButton").isEnabled());
    QTest::mouseClick(&Child<QPushButton>("webViewDeleteButton"), Qt::LeftButton);
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.item(1, 0)->text().toStdString(), "ftp://c.example.org/www/ -> http://c.example.org");
    EXPECT_EQ(table.selectedItems().value(0)->row(), 1);
    QTest::mouseClick(&Child<QPushButton>("webViewDeleteButton"), Qt::LeftButton);
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.selectedItems().value(0)->row(), 0);
    // What is left is what the domain's file holds.
    const std::string stored = Stored("WebViewMappings");
    EXPECT_NE(stored.find("a.example.org"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("b.example.org"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("c.example.org"), std::string::npos) << stored;
    QTest::mouseClick(&Child<QPushButton>("webViewDeleteButton"), Qt::LeftButton);
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_FALSE(Child<QPushButton>("webViewEditButton").isEnabled());
}

TEST_F(PreferencesWindow, TabGoesThroughTheControlsAsTheEyeReadsThem) {
    PreferencesWindowController& window = Open();
    Child<QTabWidget>("tabView").setCurrentIndex(4);
    QApplication::setActiveWindow(&window);
    Child<AppKit::PopUpButton>("proxyTypePopUpButton").setFocus();
    Choose("proxyTypePopUpButton", "SOCKS 5 gateway");
    std::vector<std::string> order;
    for (int step = 0; step < 5; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"proxyHostnameTextField", "proxyPortTextField",
                                               "proxyUsernameTextField", "proxyPasswordTextField",
                                               "proxyDontProxyTextField"}));
}

// Two SFTP handlers of the test's own desktop folders.
class PreferencesHandlers : public PreferencesWindow {
protected:
    void SetUp() override {
        // Before anything asks GIO, which reads the folders once per process.
        ASSERT_TRUE(MakeDesktopFolders(TestSupport::MakeTemporaryFolder("handlers"), mFolders));
        for (const char* name : {"alpha", "beta"})
            TestSupport::WriteWholeFile(mFolders.data + "/applications/" + name + "-sftp.desktop",
                                        std::string("[Desktop Entry]\nType=Application\nName=") + name +
                                            " SFTP\nExec=/bin/true %u\nMimeType=x-scheme-handler/sftp;\n");
        if (!TestSupport::FindProgram("update-desktop-database").empty()) {
            int status = -1;
            const std::string out = TestSupport::RunProgram(
                {"update-desktop-database", mFolders.data + "/applications"}, "", &status);
            ASSERT_EQ(status, 0) << out;
        }
    }
    static std::string GioDefault() {
        int status = -1;
        const std::string out =
            TestSupport::RunProgram({"gio", "mime", "x-scheme-handler/sftp"}, "", &status);
        return out;
    }
    DesktopFolders mFolders;
};

TEST_F(PreferencesHandlers, ChoosingAnSftpHandlerMakesItTheOneGioNames) {
    if (TestSupport::FindProgram("gio").empty())
        GTEST_SKIP() << "gio (package libglib2.0-bin) is not installed";
    Open();
    const std::vector<std::string> titles = Titles("defaultSFTPApplicationPopUpButton");
    ASSERT_NE(std::find(titles.begin(), titles.end(), "alpha SFTP"), titles.end()) << titles.size();
    ASSERT_NE(std::find(titles.begin(), titles.end(), "beta SFTP"), titles.end());
    Choose("defaultSFTPApplicationPopUpButton", "beta SFTP");
    EXPECT_NE(GioDefault().find("Default application for “x-scheme-handler/sftp”: beta-sftp.desktop"),
              std::string::npos)
        << GioDefault();
    EXPECT_EQ(Shown("defaultSFTPApplicationPopUpButton"), "beta SFTP");
    Choose("defaultSFTPApplicationPopUpButton", "alpha SFTP");
    EXPECT_NE(GioDefault().find(": alpha-sftp.desktop"), std::string::npos) << GioDefault();
    Reopen();
    EXPECT_EQ(Shown("defaultSFTPApplicationPopUpButton"), "alpha SFTP");

    // The pop-up takes one application's entry dragged on it, and refuses a folder or two entries.
    AppKit::PopUpButton& popUp = PopUp("defaultSFTPApplicationPopUpButton");
    const auto accepts = [&](const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
        data.setUrls(urls);
        QDragEnterEvent enter(popUp.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&popUp, &enter);
        return enter.isAccepted();
    };
    const std::string beta = mFolders.data + "/applications/beta-sftp.desktop";
    EXPECT_TRUE(accepts({beta}));
    EXPECT_FALSE(accepts({mFolders.data + "/applications"}));
    EXPECT_FALSE(accepts({beta, mFolders.data + "/applications/alpha-sftp.desktop"}));
}

} // namespace
