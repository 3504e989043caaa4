// The New Connection sheet as a person uses it: a fresh sheet starts from the stored protocol, a
// seeded one shows the item's server and folder (a file's folder) and the extras when they hold
// something, a URL typed or pasted into it is split into the fields, the keychain fills the
// password for the server named, OK stores what it should and answers the access spec, Make
// Shortcut saves a shortcut only on OK, and a transfer window shows the sheet on itself.
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/Application/Engine/TestDesktop.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

#include "AppKit/ConnectWindowController.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/Shortcuts/WebViewMapping.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/NearestShortcut.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/PreferencesDomain.h"
#include "Protocols/FTP.h"
#include "Utilities/Keychain.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"

using AppKit::ConnectWindowController;

namespace {

constexpr unsigned kSSH = MakeFourCharCode("SSH!");
constexpr unsigned kTLS = MakeFourCharCode("TLS!");
constexpr FourCharCode kDefault = MakeFourCharCode("dflt");
const Utilities::TextEncodingList kUTF8(Utilities::encodingUTF8);

RemoteItemSpecPtr Location(const std::string& url) {
    return RemoteItemSpecPtr(new RemoteItemSpec(url, kUTF8, {}, {}));
}

ItemAccessSpecPtr Spec(const std::string& url, UInt32 retries = 0) {
    SessionOptions options;
    options.SetRetries(retries);
    return boost::make_shared<ItemAccessSpec>(Location(url), options);
}

std::string URLOf(const ItemAccessSpecPtr& spec, bool withPassword = false) {
    if (!spec)
        return "none";
    return spec->GetLocation()->GetURL(Utilities::encodingUTF8,
                                       withPassword ? RemoteItemSpec::kIncludePassword
                                                    : RemoteItemSpec::kOmitPassword,
                                       RemoteItemSpec::kNoBrackets);
}

// The default shortcuts window holds the given shortcuts, stored in the user's (throw-away)
// preferences.
void UseDefaultShortcuts(const std::vector<ShortcutPtr>& shortcuts) {
    const auto collection = boost::make_shared<ShortcutCollection>(std::string());
    for (const ShortcutPtr& shortcut : shortcuts)
        collection->Append(shortcut);
    AppKit::GetShortcutsBookmarkWindow()->Populate(boost::make_shared<ShortcutCollectionSavedData>(
        ShortcutCollectionSavedData::format_CFPreferences, kShortcutsPreferenceKey,
        kShortcutsPreferenceDomain, collection, boost::make_shared<ShortcutCollectionPreferences>(true)));
}

class ConnectSheet : public ::testing::Test {
protected:
    void SetUp() override { UseDefaultShortcuts({}); }
    void TearDown() override { AppKit::DestroyShortcutsBookmarkWindow(); }

    template <class T = QLineEdit> T* Child(const char* name) {
        T* child = mSheet->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
    std::string Text(const char* name) { return Field(name)->text().toStdString(); }
    QCheckBox* EncryptionBox() { return Child<QCheckBox>("enableEncryptionCheckbox"); }
    bool OKEnabled() { return Child<QPushButton>("okButton")->isEnabled(); }
    QAction* MakeShortcutItem() {
        for (QAction* item : Child<QToolButton>("shortcutsPopUpButton")->menu()->actions())
            if (item->data().toInt() == 1)
                return item;
        ADD_FAILURE() << "no Make Shortcut item";
        return nullptr;
    }
    // Types into a field and leaves it, as a person does.
    void Type(const char* name, const std::string& text) {
        QLineEdit* field = Field(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(text));
        emit field->editingFinished();
    }
    void MakeSheet() { mSheet = ConnectWindowController::TransferWindowSheet(nullptr); }

    std::unique_ptr<ConnectWindowController> mSheet;
};

TEST_F(ConnectSheet, AFreshSheetStartsFromTheStoredProtocolWithEmptyFields) {
    const ScopedPreference<unsigned int> type(DefaultConnectionType, kSSH);
    MakeSheet();
    EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingSFTP);
    EXPECT_EQ(Child<AppKit::PopUpButton>("connectUsingPopUpButton")->text().toStdString(), "SFTP");
    EXPECT_FALSE(EncryptionBox()->isEnabled());
    EXPECT_TRUE(EncryptionBox()->isChecked());
    EXPECT_EQ(Field("portTextField")->placeholderText().toStdString(), "22");
    for (const char* name : {"hostnameTextField", "usernameTextField", "passwordTextField", "folderTextField",
                             "portTextField", "retryTextField"})
        EXPECT_EQ(Text(name), "") << name;
    EXPECT_FALSE(OKEnabled());
    EXPECT_EQ(mSheet->focusWidget(), Field("hostnameTextField"));
    EXPECT_FALSE(mSheet->ShowExtras());
    EXPECT_FALSE(mSheet->IsDirty());
    // The password cannot be copied out.
    QLineEdit* password = Field("passwordTextField");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QApplication::clipboard()->setText("before");
    password->setFocus();
    QTest::keyClicks(password, "s3cret");
    password->selectAll();
    QTest::keyClick(password, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(password, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
}

TEST_F(ConnectSheet, TheMirrorSheetAsksForAFolderAndOffersNoMakeShortcut) {
    mSheet = ConnectWindowController::MirrorSheet(nullptr);
    EXPECT_TRUE(mSheet->IsForMirrorWindow());
    EXPECT_EQ(Child<QLabel>("folderLabelTextField")->text().toStdString(), "Folder:");
    EXPECT_EQ(Child<QToolButton>("shortcutsPopUpButton")->menu()->actions().size(), 1);
    EXPECT_EQ(mSheet->ShortcutsMenu().PrefixItemCount(), 1);
    EXPECT_FALSE(OKEnabled());
}

TEST_F(ConnectSheet, AStoredProtocolOutsideTheThreeCodesSelectsFTP) {
    // Stored behind the preference's back, as another version might have.
    Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(kApplicationID);
    const int stored = int(MakeFourCharCode("XYZ!"));
    const Utilities::CFTypeRef number(CFNumberCreate(nullptr, kCFNumberIntType, &stored), false);
    domain.SetValue("DefaultConnectionType", number.get());
    MakeSheet();
    EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingFTP);
    EXPECT_FALSE(EncryptionBox()->isEnabled());
    EXPECT_FALSE(EncryptionBox()->isChecked());
    EXPECT_EQ(Field("portTextField")->placeholderText().toStdString(), "21");
}

TEST_F(ConnectSheet, SeedingShowsTheServerTheFolderAndTheExtrasThatHoldSomething) {
    MakeSheet();
    mSheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mSheet.get()));
    const struct {
        const char* url;
        UInt32 retries;
        const char* folder;
        const char* port;
        const char* retry;
        bool extras;
        int tag;
    } cases[] = {
        {"ftp://anna@ftp.example.org/pub/", 0, "pub/", "", "", true, 1},
        {"ftp://anna@ftp.example.org", 0, "", "", "", false, 1},
        {"ftp://anna@ftp.example.org:21", 0, "", "", "", false, 1},
        {"ftp://anna@ftp.example.org:2121", 0, "", "2121", "", true, 1},
        {"sftp://bob@host.example:22", 0, "", "", "", false, 2},
        {"sftp://bob@host.example", 3, "", "", "3", true, 2},
        {"ftps://bob@host.example:990/www/", 0, "www/", "990", "", true, 3},
    };
    for (const auto& c : cases) {
        mSheet->SetShowExtras(false);
        mSheet->SeedWithAccessSpec(Spec(c.url, c.retries), false);
        EXPECT_EQ(Text("folderTextField"), c.folder) << c.url;
        EXPECT_EQ(Text("portTextField"), c.port) << c.url;
        EXPECT_EQ(Text("retryTextField"), c.retry) << c.url;
        EXPECT_EQ(mSheet->ShowExtras(), c.extras) << c.url;
        EXPECT_EQ(mSheet->SelectedTag(), c.tag) << c.url;
        EXPECT_TRUE(OKEnabled()) << c.url;
        // The user is known: the password is next (once the extras have moved).
        QTRY_COMPARE(mSheet->focusWidget(), static_cast<QWidget*>(Field("passwordTextField")));
        // The same address (no password: to be asked for).
        const ItemAccessSpecPtr spec = mSheet->ItemSpecIncludingPassword(false);
        EXPECT_TRUE(*spec->GetLocation() == *Spec(c.url)->GetLocation()) << c.url << " " << URLOf(spec);
        EXPECT_FALSE(spec->GetLocation()->GetPassword()) << c.url;
        EXPECT_EQ(mSheet->ItemSpecIncludingPassword(false)->GetOptions().GetRetries(), c.retries) << c.url;
    }
}

// With a desktop whose applications open text files.
class ConnectSheetOnADesktop : public ConnectSheet {
protected:
    void SetUp() override {
        std::string problem;
        if (!TestDesktop::Use(&problem))
            GTEST_SKIP() << problem;
        ConnectSheet::SetUp();
    }
};

TEST_F(ConnectSheetOnADesktop, AFileSeedsTheFolderThatHoldsIt) {
    MakeSheet();
    // A text file: an application opens its extension.
    mSheet->SeedWithAccessSpec(Spec("ftp://ftp.example.org/pub/notes/readme.txt"), false);
    EXPECT_EQ(Text("folderTextField"), "pub/notes/");
    // A name no application claims, of unknown kind, may be a folder.
    mSheet->SeedWithAccessSpec(Spec("ftp://ftp.example.org/pub/notes/build.zzqq"), false);
    EXPECT_EQ(Text("folderTextField"), "pub/notes/build.zzqq");
    // Known to be a file, whatever its name.
    const RemoteItemSpecPtr file = Location("ftp://ftp.example.org/pub/notes/build.zzqq");
    file->GetInfo()->SetFile(true);
    mSheet->SeedWithRemoteItem(file, false, true, true);
    EXPECT_EQ(Text("folderTextField"), "pub/notes/");
}

TEST_F(ConnectSheet, AnFTPSItemKeepsItsOwnProtectionAndTheBoxChoosesIt) {
    MakeSheet();
    const struct {
        const char* url;
        bool box;
        SecurityOptions::ProtectionType protection;
    } cases[] = {
        {"ftps://bob@host.example/", true, SecurityOptions::prot_Private},
        {"ftps://bob@host.example/;prot=c", false, SecurityOptions::prot_Clear},
        {"ftps://bob@host.example/;prot=p", true, SecurityOptions::prot_Private},
    };
    for (const auto& c : cases) {
        mSheet->SeedWithAccessSpec(Spec(c.url), false);
        EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingFTPS) << c.url;
        EXPECT_TRUE(EncryptionBox()->isEnabled()) << c.url;
        EXPECT_EQ(EncryptionBox()->isChecked(), c.box) << c.url;
        const ItemAccessSpecPtr spec = mSheet->ItemSpecIncludingPassword(false);
        ASSERT_TRUE(spec) << c.url;
        EXPECT_EQ(spec->GetLocation()->GetSecurityOptions()->GetAuthType(), SecurityOptions::auth_TLS);
        EXPECT_EQ(spec->GetLocation()->GetSecurityOptions()->GetProtectionLevel(), c.protection) << c.url;
    }
    // The box decides for what the user enters.
    for (bool on : {false, true}) {
        EncryptionBox()->setChecked(on);
        EXPECT_EQ(mSheet->ItemSpecIncludingPassword(false)
                      ->GetLocation()
                      ->GetSecurityOptions()
                      ->GetProtectionLevel(),
                  on ? SecurityOptions::prot_Private : SecurityOptions::prot_Clear);
    }
    // Choosing the protocol again starts from protection.
    mSheet->SelectTag(AppKit::kConnectUsingFTP);
    mSheet->ConnectUsing();
    EXPECT_FALSE(EncryptionBox()->isChecked());
    mSheet->SelectTag(AppKit::kConnectUsingFTPS);
    mSheet->ConnectUsing();
    EXPECT_TRUE(EncryptionBox()->isChecked());
}

TEST_F(ConnectSheet, ALoginErrorPutsTheFocusOnWhatTheServerRefused) {
    MakeSheet();
    const ItemAccessSpecPtr spec = Spec("ftp://anna:pw@ftp.example.org/pub/");
    mSheet->SeedWithAccessSpec(spec, false, kFTPUserRefusedError);
    EXPECT_EQ(mSheet->focusWidget(), Field("usernameTextField"));
    EXPECT_EQ(Field("usernameTextField")->selectedText().toStdString(), "anna");
    mSheet->SeedWithAccessSpec(spec, false, kFTPPasswordRefusedError);
    EXPECT_EQ(mSheet->focusWidget(), Field("passwordTextField"));
    Field("passwordTextField")->setEnabled(false);
    mSheet->SeedWithAccessSpec(spec, false, kFTPPasswordRefusedError);
    EXPECT_EQ(mSheet->focusWidget(), Field("usernameTextField"));
    EXPECT_EQ(Field("usernameTextField")->selectedText().toStdString(), "anna");
    // The password travels with the access spec, and only when asked for.
    EXPECT_EQ(URLOf(mSheet->ItemSpecIncludingPassword(true), true), "ftp://anna:pw@ftp.example.org/pub/");
    EXPECT_FALSE(mSheet->ItemSpecIncludingPassword(false)->GetLocation()->GetPassword());
}

TEST_F(ConnectSheet, ASFTPURLInTheHostFieldIsSplitIntoTheFields) {
    MakeSheet();
    // Whole, as a paste without the URL handler would leave it.
    Field("hostnameTextField")->setText("sftp://bob@files.example.net:2222/srv/data/");
    emit Field("hostnameTextField")->editingFinished();
    EXPECT_EQ(Text("hostnameTextField"), "files.example.net");
    EXPECT_EQ(Text("usernameTextField"), "bob");
    EXPECT_EQ(Text("portTextField"), "2222");
    EXPECT_EQ(Text("folderTextField"), "srv/data/");
    EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingSFTP);
    EXPECT_TRUE(mSheet->ShowExtras());
    EXPECT_TRUE(OKEnabled());
}

// What a person sees in the fields after a URL went into "Connect to".
struct SheetFields {
    std::string host, user, password, port, folder;
    int tag;
    bool encrypted;

    bool operator==(const SheetFields& other) const {
        return std::tie(host, user, password, port, folder, tag, encrypted) ==
               std::tie(other.host, other.user, other.password, other.port, other.folder, other.tag,
                        other.encrypted);
    }
};

std::ostream& operator<<(std::ostream& out, const SheetFields& fields) {
    return out << "host \"" << fields.host << "\", user \"" << fields.user << "\", password \""
               << fields.password << "\", port \"" << fields.port << "\", folder \"" << fields.folder
               << "\", tag " << fields.tag << (fields.encrypted ? ", encrypted" : "");
}

// A URL and the fields it fills, under a name for the case.
struct TypedURL {
    const char* name;
    const char* url;
    SheetFields fields;
};

void PrintTo(const TypedURL& typed, std::ostream* out) {
    *out << typed.url << " (" << typed.fields << ")";
}

class ConnectSheetURLs : public ConnectSheet, public ::testing::WithParamInterface<TypedURL> {
protected:
    // A fresh sheet on the screen with the focus in "Connect to".
    QLineEdit* HostFieldOfANewSheet() {
        MakeSheet();
        mSheet->show();
        mSheet->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(mSheet.get()));
        QLineEdit* host = Field("hostnameTextField");
        host->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([host] { return host->hasFocus(); }));
        return host;
    }
    SheetFields Fields() {
        return {Text("hostnameTextField"),   Text("usernameTextField"), Text("passwordTextField"),
                Text("portTextField"),       Text("folderTextField"),   mSheet->SelectedTag(),
                EncryptionBox()->isChecked()};
    }
};

TEST_P(ConnectSheetURLs, TypedKeyByKeyOrPastedAURLFillsTheSameFields) {
    const std::string url = GetParam().url;

    // Typed, then Tab to the next field.
    QLineEdit* host = HostFieldOfANewSheet();
    QTest::keyClicks(host, QString::fromStdString(url));
    // While it is typed it stays whole, and it may already connect.
    EXPECT_EQ(host->text().toStdString(), url);
    EXPECT_TRUE(OKEnabled());
    QTest::keyClick(host, Qt::Key_Tab);
    EXPECT_FALSE(host->hasFocus());
    const SheetFields typed = Fields();
    EXPECT_TRUE(mSheet->IsDirty());
    EXPECT_TRUE(OKEnabled());

    // Pasted with Ctrl+V.
    host = HostFieldOfANewSheet();
    QApplication::clipboard()->setText(QString::fromStdString(url));
    QTest::keyClick(host, Qt::Key_V, Qt::ControlModifier);
    const SheetFields pasted = Fields();

    EXPECT_EQ(typed, GetParam().fields);
    EXPECT_EQ(pasted, GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    EachScheme, ConnectSheetURLs,
    ::testing::Values(
        TypedURL{"FTPWithUserPasswordPortAndFolder", "ftp://anna:s3cret@ftp.example.org:2121/pub/releases/",
                 SheetFields{"ftp.example.org", "anna", "s3cret", "2121", "pub/releases/", 1, false}},
        TypedURL{"FTPHostAlone", "ftp://ftp.example.org/",
                 SheetFields{"ftp.example.org", "", "", "", "", 1, false}},
        TypedURL{"FTPEscapedUserAndPasswordOnAnAddress", "ftp://user%40example.com:p%3As%2Fs@192.0.2.7/",
                 SheetFields{"192.0.2.7", "user@example.com", "p:s/s", "", "", 1, false}},
        TypedURL{"SFTPWithUserPortAndFolder", "sftp://bob@files.example.net:2222/srv/data/",
                 SheetFields{"files.example.net", "bob", "", "2222", "srv/data/", 2, true}},
        TypedURL{"SFTPWithUserAndPassword", "sftp://carol:pw@files.example.net",
                 SheetFields{"files.example.net", "carol", "pw", "", "", 2, true}},
        TypedURL{"FTPSWithUserPasswordPortAndFolder", "ftps://deploy:pw@www.example.com:990/www/",
                 SheetFields{"www.example.com", "deploy", "pw", "990", "www/", 3, true}}),
    [](const ::testing::TestParamInfo<TypedURL>& info) { return std::string(info.param.name); });

TEST_F(ConnectSheet, APastedAddressSeedsTheSheetAndPlainTextIsPasted) {
    WebViewMappingsController::Get()->AddMapping(Utilities::required_ptr<WebViewMapping>(
        new WebViewMapping("ftp://deploy@www.example.com/htdocs/", "http://www.example.com/", kUTF8, false)));
    MakeSheet();
    QApplication::clipboard()->setText("http://www.example.com/docs/\n");
    EXPECT_TRUE(mSheet->UrlPaste(QApplication::clipboard()->text().toStdString()));
    EXPECT_EQ(Text("hostnameTextField"), "www.example.com");
    EXPECT_EQ(Text("usernameTextField"), "deploy");
    EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingFTP);
    EXPECT_EQ(Text("folderTextField"), "htdocs/docs/");

    // Through the field's own paste.
    MakeSheet();
    QApplication::clipboard()->setText("ftp://anna@ftp.example.org/pub/");
    QTest::keyClick(Field("usernameTextField"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text("hostnameTextField"), "ftp.example.org");
    EXPECT_EQ(Text("usernameTextField"), "anna");

    MakeSheet();
    QApplication::clipboard()->setText("ftp.example.org");
    EXPECT_FALSE(mSheet->UrlPaste("ftp.example.org"));
    QTest::keyClick(Field("hostnameTextField"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text("hostnameTextField"), "ftp.example.org");
    EXPECT_EQ(Text("usernameTextField"), "");
}

// With the tests' own Secret Service.
class ConnectSheetKeychain : public ConnectSheet {
protected:
    void SetUp() override {
        if (!mSession.IsRunning())
            GTEST_SKIP() << mSession.Problem();
        ConnectSheet::SetUp();
    }
    static void Store(const std::string& host, const std::string& user, UInt16 port, FourCharCode protocol,
                      const std::string& password) {
        ASSERT_TRUE(Utilities::KeychainItemRef::AddInternetPassword(
            Utilities::KeychainItemRef::DefaultKeychain(), host, user, "", port, protocol, kDefault, password,
            true));
    }
    static boost::optional<std::string> Stored(const std::string& host, const std::string& user, UInt16 port,
                                               FourCharCode protocol) {
        const auto found =
            Utilities::KeychainItemRef::FindInternetPassword(host, user, "", port, protocol, kDefault);
        return found ? found->GetPassword() : boost::none;
    }

    const TestSupport::SecretServiceSession& mSession = TestSupport::SharedSecretService();
};

TEST_F(ConnectSheetKeychain, TheKeychainFillsThePasswordOfTheServerNamedAndKeepsAnEditedOne) {
    Store("kc.example.org", "anna", 21, MakeFourCharCode("ftp "), "from-keychain");
    Store("kc.example.org", "anna", 2121, MakeFourCharCode("ftp "), "other-port");
    Store("kc.example.org", "anna", 22, MakeFourCharCode("ssh "), "ssh-password");
    MakeSheet();
    Type("hostnameTextField", "kc.example.org");
    EXPECT_EQ(Text("passwordTextField"), "");
    Type("usernameTextField", "anna");
    EXPECT_EQ(Text("passwordTextField"), "from-keychain");
    // An edited password stays while the server is the same.
    Type("passwordTextField", "typed");
    Type("folderTextField", "pub");
    EXPECT_EQ(Text("passwordTextField"), "typed");
    // Another port is another server.
    Type("portTextField", "2121");
    EXPECT_EQ(Text("passwordTextField"), "other-port");
    // And so is another protocol.
    Field("portTextField")->clear();
    mSheet->SelectTag(AppKit::kConnectUsingSFTP);
    mSheet->ConnectUsing();
    EXPECT_EQ(Text("passwordTextField"), "ssh-password");
    // No item: the field keeps its text.
    Type("usernameTextField", "nobody");
    EXPECT_EQ(Text("passwordTextField"), "ssh-password");
    // A seeded item without a password is filled too.
    mSheet->SeedWithAccessSpec(Spec("ftp://anna@kc.example.org/"), false);
    EXPECT_EQ(Text("passwordTextField"), "from-keychain");
}

// The password the keyring filled in is typed over, never added to: the hidden text is selected
// whenever the field gets the focus (a click, Tab, Shift+Tab) or is filled while it has it, and
// "Add to keychain" is ticked to show where it came from.
TEST_F(ConnectSheetKeychain, AFilledPasswordIsSelectedOnFocusSoTypingReplacesItAndAddToKeychainIsTicked) {
    Store("fill.example.org", "anna", 21, MakeFourCharCode("ftp "), "from-keychain");
    Store("fill.example.org", "anna", 22, MakeFourCharCode("ssh "), "ssh-password");
    MakeSheet();
    mSheet->show();
    QApplication::setActiveWindow(mSheet.get());
    QTRY_VERIFY(mSheet->isActiveWindow());
    QCheckBox* add = Child<QCheckBox>("addToKeychainCheckbox");
    EXPECT_FALSE(add->isChecked());
    Type("hostnameTextField", "fill.example.org");
    Type("usernameTextField", "anna");
    QLineEdit* password = Field("passwordTextField");
    EXPECT_EQ(Text("passwordTextField"), "from-keychain");
    EXPECT_TRUE(add->isChecked());

    const struct {
        const char* how;
        std::function<void()> focus;
    } cases[] = {
        {"a click",
         [&] { QTest::mouseClick(password, Qt::LeftButton, {}, QPoint(password->width() - 4, 5)); }},
        {"Tab from the user name",
         [&] {
             Field("usernameTextField")->setFocus();
             QTest::keyClick(Field("usernameTextField"), Qt::Key_Tab);
         }},
        {"Shift+Tab from the protocol",
         [&] {
             Child<QWidget>("connectUsingPopUpButton")->setFocus();
             QTest::keyClick(Child<QWidget>("connectUsingPopUpButton"), Qt::Key_Backtab, Qt::ShiftModifier);
         }},
    };
    int typed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Field("hostnameTextField")->setFocus();
        QTRY_VERIFY(!password->hasFocus());
        const QString before = password->text();
        c.focus();
        QTRY_VERIFY(password->hasFocus());
        QTRY_COMPARE(password->selectedText(), before);
        const QString text = QStringLiteral("typed-%1").arg(++typed);
        QTest::keyClicks(password, text);
        EXPECT_EQ(password->text(), text);
    }
    // Filled while it has the focus (another protocol chosen with the pointer): selected too.
    password->setFocus();
    QTRY_VERIFY(password->hasFocus());
    password->deselect();
    mSheet->SelectTag(AppKit::kConnectUsingSFTP);
    mSheet->ConnectUsing();
    EXPECT_EQ(Text("passwordTextField"), "ssh-password");
    EXPECT_EQ(password->selectedText().toStdString(), "ssh-password");
    QTest::keyClicks(password, "over");
    EXPECT_EQ(Text("passwordTextField"), "over");
    // OK stores what the field holds, as the ticked box says.
    mSheet->Ok();
    EXPECT_EQ(Stored("fill.example.org", "anna", 22, MakeFourCharCode("ssh ")), std::string("over"));
}

TEST_F(ConnectSheetKeychain, OKStoresATypedPasswordWhenAskedAndNeverAnEmptyOne) {
    const ScopedPreference<unsigned int> type(DefaultConnectionType, kTLS);
    MakeSheet();
    Child<QCheckBox>("addToKeychainCheckbox")->setChecked(true);
    Type("hostnameTextField", "store.example.org");
    Type("usernameTextField", "anna");
    ASSERT_TRUE(OKEnabled());
    mSheet->Ok();
    EXPECT_EQ(mSheet->result(), QDialog::Accepted);
    EXPECT_FALSE(Stored("store.example.org", "anna", 21, MakeFourCharCode("ftps")));

    MakeSheet();
    Child<QCheckBox>("addToKeychainCheckbox")->setChecked(true);
    Type("hostnameTextField", "store.example.org");
    Type("usernameTextField", "anna");
    Type("passwordTextField", "s3cret");
    mSheet->Ok();
    EXPECT_EQ(Stored("store.example.org", "anna", 21, MakeFourCharCode("ftps")), std::string("s3cret"));

    // Without the box nothing is stored.
    MakeSheet();
    Type("hostnameTextField", "other.example.org");
    Type("usernameTextField", "anna");
    Type("passwordTextField", "s3cret");
    mSheet->Ok();
    EXPECT_FALSE(Stored("other.example.org", "anna", 21, MakeFourCharCode("ftps")));
}

TEST_F(ConnectSheet, OKRemembersTheProtocolAndCancelNothing) {
    const ScopedPreference<unsigned int> type(DefaultConnectionType, MakeFourCharCode("CTX!"));
    MakeSheet();
    mSheet->SeedWithAccessSpec(Spec("sftp://bob@host.example/"), false);
    mSheet->Cancel();
    EXPECT_EQ(mSheet->result(), QDialog::Rejected);
    EXPECT_EQ(DefaultConnectionType.Get(), MakeFourCharCode("CTX!"));
    MakeSheet();
    mSheet->SeedWithAccessSpec(Spec("sftp://bob@host.example/"), false);
    mSheet->Ok();
    EXPECT_EQ(DefaultConnectionType.Get(), kSSH);
    MakeSheet();
    EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingSFTP);
}

// Make Shortcut: the sub-sheet on the connect sheet, answered as a person would.
class MakeShortcutSheet : public ConnectSheet {
protected:
    QDialog* SubSheet() { return Child<QDialog>("makeShortcutWindow"); }
    // Chooses the item and, when the sub-sheet opens, answers it.
    void Choose(const boost::optional<std::string>& name, bool makeDefault, bool ok) {
        MakeShortcutItem()->trigger();
        if (!name && !ok)
            return;
        QTRY_VERIFY(SubSheet()->isVisible());
        mProposal = Text("makeShortcutShortcutName");
        EXPECT_EQ(Child<QLabel>("makeShortcutLabel")->text().toStdString(),
                  "Enter a name for the new shortcut:");
        if (name) {
            Field("makeShortcutShortcutName")->clear();
            EXPECT_FALSE(Child<QPushButton>("makeShortcutOkButton")->isEnabled());
            QTest::keyClicks(Field("makeShortcutShortcutName"), QString::fromStdString(*name));
        }
        Child<QCheckBox>("makeShortcutDefaultShortcutCheckbox")->setChecked(makeDefault);
        Child<QPushButton>(ok ? "makeShortcutOkButton" : "makeShortcutCancelButton")->click();
        QTRY_VERIFY(!SubSheet()->isVisible());
    }
    std::vector<ShortcutPtr> Saved() { return AppKit::GetShortcutsBookmarkWindow()->ShortcutsInRowOrder(); }
    std::string ImageName() {
        return Child<QToolButton>("shortcutsPopUpButton")->property("shortcutImage").toString().toStdString();
    }

    std::string mProposal;
};

TEST_F(MakeShortcutSheet, TheProposalIsTheFoldersNameOnTheHostOrTheHostAlone) {
    MakeSheet();
    mSheet->SeedWithAccessSpec(Spec("sftp://bob@files.example.net/srv/docs/"), false);
    Choose(boost::none, false, false);
    QTRY_VERIFY(SubSheet()->isVisible());
    EXPECT_EQ(Text("makeShortcutShortcutName"), "docs on files.example.net");
    EXPECT_EQ(Field("makeShortcutShortcutName")->selectedText().toStdString(), "docs on files.example.net");
    Child<QPushButton>("makeShortcutCancelButton")->click();
    QTRY_VERIFY(!SubSheet()->isVisible());
    EXPECT_FALSE(mSheet->NameOfNewShortcut());
    EXPECT_EQ(ImageName(), "shortcut_small");

    mSheet->SeedWithAccessSpec(Spec("sftp://bob@files.example.net"), false);
    Choose(boost::none, false, false);
    QTRY_VERIFY(SubSheet()->isVisible());
    EXPECT_EQ(Text("makeShortcutShortcutName"), "files.example.net");
    Child<QPushButton>("makeShortcutCancelButton")->click();
    QTRY_VERIFY(!SubSheet()->isVisible());

    // Without a valid address the item does nothing.
    MakeSheet();
    MakeShortcutItem()->trigger();
    QTest::qWait(0);
    EXPECT_FALSE(SubSheet()->isVisible());
}

TEST_F(MakeShortcutSheet, ARequestMarksTheItemAndOKSavesItWithAFreshIDAsTheDefault) {
    const ScopedPreference<std::string> noDefault(DefaultShortcut, "");
    const ShortcutPtr existing = MakeShortcut("Old", "ftp://ftp.example.org/", "ID-OLD");
    UseDefaultShortcuts({existing});
    MakeSheet();
    mSheet->SeedWithAccessSpec(Spec("sftp://bob:pw@files.example.net/srv/docs/", 4), false);
    Choose(std::string("Docs & more"), true, true);
    ASSERT_TRUE(mSheet->NameOfNewShortcut());
    EXPECT_TRUE(mSheet->NewShortcutIsDefault());
    EXPECT_EQ(MakeShortcutItem()->text().toStdString(), "Make Default Shortcut: Docs && more");
    EXPECT_TRUE(MakeShortcutItem()->isChecked());
    EXPECT_EQ(ImageName(), "shortcut_small_plus");
    EXPECT_TRUE(Saved().size() == 1); // nothing before OK

    mSheet->Ok();
    const std::vector<ShortcutPtr> saved = Saved();
    ASSERT_EQ(saved.size(), 2u);
    // The window lists by name: the new one comes first.
    const ShortcutPtr made = saved[0];
    EXPECT_EQ(made->Name(), "Docs & more");
    EXPECT_EQ(made->ID().size(), 36u);
    EXPECT_NE(made->ID(), existing->ID());
    EXPECT_EQ(URLOf(made->AccessSpec(), true), "sftp://bob:@files.example.net/srv/docs/");
    EXPECT_FALSE(made->AccessSpec()->GetLocation()->GetPassword());
    EXPECT_EQ(made->AccessSpec()->GetOptions().GetRetries(), 4u);
    EXPECT_EQ(DefaultShortcut.Get(), made->ID());
    EXPECT_EQ(GetDefaultShortcut(), made);
    // Saved at once: the stored list reads back with it.
    const ShortcutCollectionSavedDataPtr stored = ShortcutCollectionSavedData::FromUserPreferences();
    ASSERT_EQ(stored->Collection()->Count(), 2);
    EXPECT_EQ(stored->Collection()->Shortcuts()[1]->Name(), "Docs & more");
    // A new sheet starts from the default shortcut.
    MakeSheet();
    EXPECT_EQ(Text("hostnameTextField"), "files.example.net");
    EXPECT_EQ(Text("retryTextField"), "4");
}

TEST_F(MakeShortcutSheet, AWithdrawnRequestOrACancelledSheetSavesNothing) {
    MakeSheet();
    mSheet->SeedWithAccessSpec(Spec("ftp://anna@ftp.example.org/pub/"), false);
    Choose(std::string("Pub"), false, true);
    EXPECT_EQ(MakeShortcutItem()->text().toStdString(), "Make Shortcut: Pub");
    EXPECT_TRUE(MakeShortcutItem()->isChecked());
    // Chosen again: withdrawn, without the sub-sheet.
    MakeShortcutItem()->trigger();
    EXPECT_FALSE(SubSheet()->isVisible());
    EXPECT_FALSE(mSheet->NameOfNewShortcut());
    EXPECT_EQ(MakeShortcutItem()->text().toStdString(), "Make Shortcut...");
    EXPECT_FALSE(MakeShortcutItem()->isChecked());
    EXPECT_EQ(ImageName(), "shortcut_small");
    mSheet->Ok();
    EXPECT_TRUE(Saved().empty());

    MakeSheet();
    mSheet->SeedWithAccessSpec(Spec("ftp://anna@ftp.example.org/pub/"), false);
    Choose(std::string("Pub"), true, true);
    mSheet->Cancel();
    EXPECT_TRUE(Saved().empty());
    EXPECT_EQ(DefaultShortcut.Get(), "");
}

TEST_F(ConnectSheet, ChoosingAShortcutOrARecentConnectionSeedsTheSheet) {
    UseDefaultShortcuts({MakeShortcut("Web", "ftps://deploy@www.example.com/www/", "ID-3")});
    MakeSheet();
    QMenu* menu = Child<QToolButton>("shortcutsPopUpButton")->menu();
    emit menu->aboutToShow();
    QAction* item = mSheet->ShortcutsMenu().ItemForShortcut(MakeShortcut("", "ftp://x/", "ID-3"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "Web");
    item->trigger();
    EXPECT_EQ(Text("hostnameTextField"), "www.example.com");
    EXPECT_EQ(Text("usernameTextField"), "deploy");
    EXPECT_EQ(mSheet->SelectedTag(), AppKit::kConnectUsingFTPS);
}

// The sheet on a transfer window, as the engine asks for it.
class TransferWindowConnectSheet : public ConnectSheet {
protected:
    void TearDown() override {
        if (mRecord)
            CloseHeadlessTransferWindow(mRecord);
        ConnectSheet::TearDown();
    }
    AppKit::TransferWindowController& Open() {
        mRecord = OpenHeadlessTransferWindow(121, {});
        auto controller = std::make_unique<AppKit::TransferWindowController>();
        controller->SetTw(mRecord);
        controller->SetTwSerial(mRecord->serial);
        AppKit::TransferWindowController& made = *controller;
        mRecord->mAnnex->controller = std::move(controller);
        made.ShowWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.Window()));
        return made;
    }

    TransferWindow* mRecord = nullptr;
};

TEST_F(TransferWindowConnectSheet, TheSheetShowsOnTheWindowAndOKHandsTheContinuationTheAccessSpec) {
    AppKit::TransferWindowController& window = Open();
    std::vector<std::string> answers;
    bool closedFirst = false;
    window.ShowConnectWindow([&](const ItemAccessSpecPtr& spec) {
        closedFirst = !window.ConnectSheet();
        answers.push_back(URLOf(spec, true));
    });
    QTRY_VERIFY(window.ConnectSheet() && window.ConnectSheet()->isVisible());
    ConnectWindowController* sheet = window.ConnectSheet();
    EXPECT_EQ(sheet->parentWidget(), window.Window());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(window.AttachedSheet(), TransferWindowControllerBase::SheetKind::ConnectSheet);
    EXPECT_FALSE(window.ConnectSheetIsDirty());
    QLineEdit* host = sheet->findChild<QLineEdit*>("hostnameTextField");
    host->setFocus();
    QTest::keyClicks(host, "ftp.example.org");
    EXPECT_TRUE(window.ConnectSheetIsDirty());
    QTest::keyClicks(sheet->findChild<QLineEdit*>("usernameTextField"), "anna");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("passwordTextField"), "s3cret");
    sheet->findChild<QPushButton*>("okButton")->click();
    QTRY_COMPARE(answers.size(), size_t(1));
    EXPECT_EQ(answers[0], "ftp://anna:s3cret@ftp.example.org/");
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(window.AttachedSheet(), TransferWindowControllerBase::SheetKind::None);

    // Cancel, here by the engine ending the sheet: a null access spec.
    window.ShowConnectWindowFor(Spec("sftp://bob@host.example/"),
                                [&](const ItemAccessSpecPtr& spec) { answers.push_back(URLOf(spec)); });
    QTRY_VERIFY(window.ConnectSheet());
    EXPECT_EQ(window.ConnectSheet()->findChild<QLineEdit*>("hostnameTextField")->text().toStdString(),
              "host.example");
    window.EndAttachedSheet();
    QTRY_COMPARE(answers.size(), size_t(2));
    EXPECT_EQ(answers[1], "none");
}

// The sheet's frame hangs from the window's top edge, centred on it.
::testing::AssertionResult HangsFrom(const QWidget& sheet, const QWidget& window) {
    const QRect frame = sheet.frameGeometry();
    const QRect windowFrame = window.frameGeometry();
    if (std::abs(frame.center().x() - windowFrame.center().x()) <= 1 &&
        frame.top() == window.geometry().top())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "sheet at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
           << ", window at " << windowFrame.x() << "," << windowFrame.y() << " " << windowFrame.width() << "x"
           << windowFrame.height();
}

TEST_F(TransferWindowConnectSheet, TheSheetHangsFromTheWindowsTopEdgeAndMovesWithIt) {
    AppKit::TransferWindowController& window = Open();
    QMainWindow* main = window.Window();
    main->move(10, 30);
    window.ShowConnectWindow([](const ItemAccessSpecPtr&) {});
    QTRY_VERIFY(window.ConnectSheet() && window.ConnectSheet()->isVisible());
    ConnectWindowController* sheet = window.ConnectSheet();
    EXPECT_TRUE(HangsFrom(*sheet, *main));

    main->move(0, 80);
    QTRY_VERIFY(HangsFrom(*sheet, *main));
    main->resize(main->width() - 200, main->height() + 20);
    QTRY_VERIFY(HangsFrom(*sheet, *main));
    window.EndAttachedSheet();
    QTRY_VERIFY(!sheet->isVisible());

    // Every dialog shown on a window is one of its sheets.
    QDialog other(main);
    other.resize(300, 120);
    AppKit::ShowDialog(other);
    QTRY_VERIFY(other.isVisible());
    EXPECT_TRUE(HangsFrom(other, *main));
    main->move(30, 50);
    QTRY_VERIFY(HangsFrom(other, *main));
    other.reject();
}

TEST_F(TransferWindowConnectSheet, TheEngineShowsWhatWasTriedWithTheFocusOnTheRefusedPassword) {
    AppKit::TransferWindowController& window = Open();
    mRecord->quarn_state = NOT_CONNECTED;
    std::vector<std::string> answers;
    ShowConnectSheet(mRecord->mAnnex, mRecord, ItemAccessSpecConstPtr(), kFTPPasswordRefusedError, false,
                     [&](const ItemAccessSpecPtr& spec) { answers.push_back(URLOf(spec, true)); });
    QTRY_VERIFY(window.ConnectSheet());
    ConnectWindowController* sheet = window.ConnectSheet();
    EXPECT_EQ(sheet->findChild<QLineEdit*>("hostnameTextField")->text().toStdString(), "ftp.example.org");
    EXPECT_EQ(sheet->findChild<QLineEdit*>("usernameTextField")->text().toStdString(), "u");
    EXPECT_EQ(sheet->focusWidget(), sheet->findChild<QLineEdit*>("passwordTextField"));
    QLineEdit* password = sheet->findChild<QLineEdit*>("passwordTextField");
    password->selectAll();
    QTest::keyClicks(password, "better");
    sheet->findChild<QPushButton*>("okButton")->click();
    QTRY_COMPARE(answers.size(), size_t(1));
    EXPECT_EQ(answers[0], "ftp://u:better@ftp.example.org/");
}

} // namespace

namespace {

// An address that is none, typed into "Connect to": Connect is disabled; Return does not end the
// sheet, and the line below the field says what is wrong with it (the same words for a screen
// reader), not before, while each character typed could still make it one. Mended, the line goes
// at once and Connect connects.
TEST_F(ConnectSheet, ATypedAddressThatIsNoneIsToldBelowTheField) {
    const ScopedPreference<unsigned int> type(DefaultConnectionType, MakeFourCharCode("CTX!"));
    const struct {
        const char* typed;
        const char* said;
    } cases[] = {
        {"ftp://ftp.example.org:99999/pub/",
         "Quarn can't connect to this address because the port number is invalid. Port numbers have to be "
         "between 1 and 65535, inclusive."},
        {"http://www.example.org/",
         "Quarn can't connect to this address because the URL is invalid. A URL must begin with \"ftp://\", "
         "\"ftps://\", or \"sftp://\" and can only contain digits, letters, and some punctuation."},
        {"ftp://",
         "Quarn can't connect to this address because the server's name is missing. A URL names its server "
         "after \"//\", as in \"ftp://ftp.example.org/\"."},
        {"sftp://bob@:2222/srv",
         "Quarn can't connect to this address because the server's name is missing. A URL names its server "
         "after \"//\", as in \"ftp://ftp.example.org/\"."},
        {"sftp://bob@files example.net/srv",
         "Quarn can't connect to this address because the hostname is invalid. A hostname may only contain "
         "digits (0-9), letters (a-z and A-Z), dashes (-), and dots (.)."},
        {"ftp.example.org/pub",
         "Quarn can't connect to this address because the hostname is invalid. A hostname may only contain "
         "digits (0-9), letters (a-z and A-Z), dashes (-), and dots (.)."},
        {"192.168..1",
         "Quarn can't connect to this address because the address is invalid. An address must consist of "
         "four numbers between 0 and 255, separated by dots."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        MakeSheet();
        mSheet->show();
        QApplication::setActiveWindow(mSheet.get());
        QTRY_VERIFY(mSheet->isActiveWindow());
        QLineEdit* host = Field("hostnameTextField");
        auto* said = Child<QLabel>("addressProblemLabel");
        EXPECT_FALSE(said->isVisible());
        QTRY_VERIFY(host->hasFocus());
        QTest::keyClicks(host, QString::fromUtf8(c.typed));
        EXPECT_FALSE(OKEnabled());
        EXPECT_FALSE(said->isVisible());
        QTest::keyClick(host, Qt::Key_Return);
        EXPECT_TRUE(mSheet->isVisible());
        EXPECT_EQ(mSheet->result(), 0);
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(said->text().toStdString(), c.said);
        EXPECT_EQ(said->accessibleName(), said->text());
        // Left, the field keeps the text and the line stays.
        QTest::keyClick(host, Qt::Key_Tab);
        EXPECT_EQ(host->text().toStdString(), c.typed);
        EXPECT_TRUE(said->isVisible());

        host->setFocus();
        host->selectAll();
        QTest::keyClicks(host, "ftp.example.org");
        EXPECT_TRUE(OKEnabled());
        EXPECT_FALSE(said->isVisible());
        QTest::keyClick(host, Qt::Key_Return);
        EXPECT_EQ(mSheet->result(), QDialog::Accepted);
    }
}

// A name FTP takes that SFTP does not (a space in it): choosing SFTP says so at once.
TEST_F(ConnectSheet, ChoosingAProtocolThatRefusesTheHostSaysSo) {
    const ScopedPreference<unsigned int> type(DefaultConnectionType, MakeFourCharCode("CTX!"));
    MakeSheet();
    mSheet->show();
    Type("hostnameTextField", "files example.net");
    ASSERT_TRUE(OKEnabled());
    auto* said = Child<QLabel>("addressProblemLabel");
    EXPECT_FALSE(said->isVisible());
    auto choose = [&](int tag) {
        for (QAction* item : Child<AppKit::PopUpButton>("connectUsingPopUpButton")->Menu()->actions())
            if (item->data().toInt() == tag)
                item->trigger();
    };
    choose(AppKit::kConnectUsingSFTP);
    EXPECT_FALSE(OKEnabled());
    EXPECT_TRUE(said->isVisible());
    EXPECT_NE(said->text().toStdString().find("the hostname is invalid"), std::string::npos)
        << said->text().toStdString();
    choose(AppKit::kConnectUsingFTP);
    EXPECT_TRUE(OKEnabled());
    EXPECT_FALSE(said->isVisible());
}

// The fields are reached from the keyboard in the order they are read: a person types the host,
// the user name and the password, then chooses the options below them, and Return connects.
TEST_F(ConnectSheet, TabWalksTheFieldsInTheOrderTheyAreRead) {
    MakeSheet();
    mSheet->show();
    QApplication::setActiveWindow(mSheet.get());
    QTRY_VERIFY(mSheet->isActiveWindow());
    Field("hostnameTextField")->setFocus();
    QTRY_VERIFY(QApplication::focusWidget() == Field("hostnameTextField"));
    auto walk = [&](int steps) {
        std::vector<std::string> names;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names.push_back(QApplication::focusWidget()->objectName().toStdString());
        }
        return names;
    };
    EXPECT_EQ(walk(5),
              (std::vector<std::string>{"usernameTextField", "passwordTextField", "connectUsingPopUpButton",
                                        "addToKeychainCheckbox", "extrasDisclosureButton"}));
    // Space on the disclosure button shows the extras, which come next.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_VERIFY(mSheet->ShowExtras());
    QTRY_VERIFY(Field("portTextField")->isVisible());
    // Once the extras have opened, the button keeps the focus.
    QTRY_VERIFY(QApplication::focusWidget() == Child<QToolButton>("extrasDisclosureButton"));
    EXPECT_EQ(walk(3), (std::vector<std::string>{"folderTextField", "portTextField", "retryTextField"}));
}

} // namespace
