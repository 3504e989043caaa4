// The information window and the Send FTP Commands sheet of real transfer windows on the tests'
// own proftpd, sshd and vsftpd: Get Info on a file shows its name, kind, size and date; nine check
// boxes set to 0755 and Apply give the file 0755 on the server; 644 typed into the text field moves
// the boxes; a selection with different permissions shows mixed boxes and a change leaves their
// bits as each file has them; a new name in the Name pane renames the file; Calculate on a folder
// tree counts what find and the listed sizes give; a refused change keeps the old value; the same
// selection brings back its window; a file just uploaded or renamed shows its owner and
// permissions as the server lists them; Where shows the folder's URL without the password.
// The sheet's SITE CHMOD changes the file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/InfoWindowController.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/SendFTPCommandWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/SessionOptions.h"
#include "Application/TransferWindows/CommandRequest.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/ApplicationBundle.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/AppKit/ShownAddressCases.h"
#include "tests/AppKit/TypedNameCases.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::InfoWindowController;
using AppKit::TransferWindowCommand;
using AppKit::TransferWindowController;

const char* const kBoxes[9] = {"ownerReadCheckbox",  "ownerWriteCheckbox",  "ownerExecuteCheckbox",
                               "groupReadCheckbox",  "groupWriteCheckbox",  "groupExecuteCheckbox",
                               "othersReadCheckbox", "othersWriteCheckbox", "othersExecuteCheckbox"};

class InfoWindowTest : public QtTransferWindowTest {
protected:
    void SetUp() override {
        QtTransferWindowTest::SetUp();
        InstallFileTypeRegistry();
        SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
        AppKit::InstallAlertPresenter();
        mServed = mRoot = TestSupport::MakeTemporaryFolder("info-window-root");
        // The SFTP cases' ssh comes with a bundle of its own; the others' windows need the program's.
        mBundle = Platform::Bundle::Main();
    }
    // Files made before the server starts, in the folder it will serve.
    void MakeServedFile(const Server& server, const std::string& name, size_t size, unsigned mode) {
        mRoot = server.SSH() ? server.SSH()->Root() : mServed;
        MakeFile(name, size, mode);
    }
    void TearDown() override {
        for (InfoWindowController* info : std::vector<InfoWindowController*>(
                 InfoWindowController::Controllers().begin(), InfoWindowController::Controllers().end()))
            info->Window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QtTransferWindowTest::TearDown();
        Platform::Bundle::SetMain(mBundle);
    }

    // A window on the server's login folder (the password in the URL for a login with one); the
    // folder it serves becomes the test's.
    TransferWindowController* Open(const Server& server) {
        if (server.SSH())
            UseSSHOf(server);
        mRoot = server.SSH() ? server.SSH()->Root() : mServed;
        const bool password = !server.SSH();
        TransferWindowController* window = OpenWindow(server.Location(password)->GetURL(
            Utilities::encodingUTF8,
            password ? RemoteItemSpec::kIncludePassword : RemoteItemSpec::kOmitPassword,
            RemoteItemSpec::kNoBrackets));
        // Connected, the window's menus read the program's own resources again.
        Platform::Bundle::SetMain(mBundle);
        return window;
    }
    void Select(TransferWindowController& window, const std::vector<std::string>& names) {
        std::set<int> indexes;
        for (const std::string& name : names) {
            const int index = window.Record()->location.file_list->Find(name.c_str(), true);
            EXPECT_GT(index, 0) << name;
            indexes.insert(index - 1);
        }
        window.SelectCodedNamesAtIndexes(indexes, false);
    }
    // Get Info on the names: the information window that shows them.
    InfoWindowController* GetInfo(TransferWindowController& window, const std::vector<std::string>& names) {
        // The listing that an earlier Get Info asked for may still be coming in.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(window.Record()); }, 30000));
        Select(window, names);
        window.Actions().Validate();
        QAction* action = window.Actions().Action(TransferWindowCommand::GetInfo);
        EXPECT_TRUE(action->isEnabled());
        const std::set<InfoWindowController*> before = InfoWindowController::Controllers();
        action->trigger();
        InfoWindowController* shown = nullptr;
        const std::string title =
            names.size() == 1 ? names[0] + " Info" : std::to_string(names.size()) + " items";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (InfoWindowController* info : InfoWindowController::Controllers())
                    if (info->Window() && info->Window()->isVisible() &&
                        AppKit::ShownWindowTitle(*info->Window()).toStdString() == title)
                        shown = info;
                return shown != nullptr;
            },
            // An entry an upload or a rename entered waits for the folder to be read again.
            30000))
            << title;
        return shown;
    }
    template <typename T> static T* Child(InfoWindowController& info, const char* name) {
        T* child = info.Window()->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static std::string Text(InfoWindowController& info, const char* name) {
        if (auto* label = info.Window()->findChild<QLabel*>(name))
            return label->text().toStdString();
        return Child<QLineEdit>(info, name)->text().toStdString();
    }
    // The boxes as 9 characters: 'x' on, '-' off, '?' mixed.
    static std::string Boxes(InfoWindowController& info) {
        std::string states;
        for (const char* name : kBoxes) {
            const Qt::CheckState state = Child<QCheckBox>(info, name)->checkState();
            states += state == Qt::Checked ? 'x' : state == Qt::Unchecked ? '-' : '?';
        }
        return states;
    }
    // Clicks the boxes whose state differs from the wanted one (a mixed box first goes on).
    static void SetBoxes(InfoWindowController& info, const std::string& wanted) {
        for (size_t i = 0; i < 9; ++i) {
            QCheckBox* box = Child<QCheckBox>(info, kBoxes[i]);
            for (int click = 0; click < 3 && Boxes(info)[i] != wanted[i]; ++click)
                box->click();
        }
    }
    static void Apply(InfoWindowController& info) {
        QPushButton* apply = Child<QPushButton>(info, "applyButton");
        ASSERT_TRUE(apply->isVisible());
        ASSERT_TRUE(apply->isEnabled());
        apply->click();
    }
    bool WaitForIdle(InfoWindowController& info, TransferWindowController& window) {
        return QTest::qWaitFor([&] { return !info.Busy() && Idle(window.Record()); }, 30000);
    }
    unsigned Mode(const std::string& name) const {
        struct stat st = {};
        EXPECT_EQ(stat((mRoot + "/" + name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }
    void MakeFile(const std::string& name, size_t size, unsigned mode) const {
        TestSupport::WriteWholeFile(mRoot + "/" + name, std::string(size, 'q'));
        ASSERT_EQ(chmod((mRoot + "/" + name).c_str(), mode), 0);
    }

    // The boxes as Boxes shows them for the mode.
    static std::string BoxesFor(unsigned mode) {
        std::string states;
        for (unsigned bit = 0400; bit; bit >>= 1)
            states += mode & bit ? 'x' : '-';
        return states;
    }
    // F2 on the name's row, the new name typed and Return, as a person renames in the listing; once
    // the window is idle again with the new name listed.
    bool RenameInList(TransferWindowController& window, const std::string& name, const std::string& to) {
        window.Window()->activateWindow();
        if (!QTest::qWaitForWindowActive(window.Window()))
            return false;
        Select(window, {name});
        QTableView& table = *window.Window()->findChild<QTableView*>("fileListTableView");
        table.setFocus();
        QTest::keyClick(&table, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    editor = table.findChild<QLineEdit*>("nameEditor");
                    return editor && editor->isVisible();
                },
                10000))
            return false;
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromStdString(to));
        QTest::keyClick(editor, Qt::Key_Return);
        return QTest::qWaitFor(
            [&] {
                return Idle(window.Record()) &&
                       window.Record()->location.file_list->Find(to.c_str(), true) > 0;
            },
            30000);
    }

    std::string mRoot;   // the folder of the server under test
    std::string mServed; // what the FTP servers serve
    MessageBoxRecorder mBoxes;
    std::shared_ptr<const Platform::Bundle> mBundle;
    const ScopedPreference<bool> mOwnershipOpen{InfoWindowOwnershipPaneOpen, true};
    const ScopedPreference<bool> mNameOpen{InfoWindowNamePaneOpen, true};
    const ScopedPreference<int> mStyle{InfoWindowUnixPermissionsStyle, 0};
};

TEST_F(InfoWindowTest, AFilesFactsShowAndItsPermissionsChangeOnTheServer) {
    ForEachServer({Kind::Proftpd, Kind::SFTP}, mServed, [&](Kind, const Server& server) {
        MakeServedFile(server, "script.sh", 1234, 0644);
        TransferWindowController* window = Open(server);
        ASSERT_NE(window, nullptr);
        InfoWindowController* info = GetInfo(*window, {"script.sh"});
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(Text(*info, "nameStaticTextField"), "script.sh");
        EXPECT_FALSE(Text(*info, "kindTextField").empty());
        EXPECT_EQ(Text(*info, "sizeTextField"), friendly_byte_count(1234));
        EXPECT_TRUE(Child<QLabel>(*info, "modifiedTextField")->isVisible());
        EXPECT_FALSE(Text(*info, "modifiedTextField").empty());
        EXPECT_EQ(Text(*info, "nameTextField"), "script.sh");
        EXPECT_EQ(Boxes(*info), "xx-x--x--");
        EXPECT_EQ(Text(*info, "unixEquivalentTextField"), "644");
        EXPECT_FALSE(Child<QPushButton>(*info, "applyButton")->isEnabled());

        // The boxes to 0755, Apply: the server's file has 0755.
        SetBoxes(*info, "xxxx-xx-x");
        EXPECT_EQ(Text(*info, "unixEquivalentTextField"), "755");
        Apply(*info);
        ASSERT_TRUE(WaitForIdle(*info, *window)) << GetTranscriptWindow().Text();
        EXPECT_EQ(Mode("script.sh"), 0755u) << GetTranscriptWindow().Text();
        EXPECT_FALSE(Child<QPushButton>(*info, "applyButton")->isEnabled());

        // 644 typed moves the boxes; rwxr-x--- switches the form.
        QLineEdit* field = Child<QLineEdit>(*info, "unixEquivalentTextField");
        field->selectAll();
        QTest::keyClicks(field, "644");
        EXPECT_EQ(Boxes(*info), "xx-x--x--");
        field->selectAll();
        QTest::keyClicks(field, "rwxr-x---");
        EXPECT_EQ(Boxes(*info), "xxxx-x---");
        EXPECT_EQ(info->Style(), PermissionsStyle::Ls);
        field->selectAll();
        QTest::keyClicks(field, "u=xr");
        EXPECT_EQ(Boxes(*info), "xxxx-x---") << "not a form: the boxes stay";

        // A new name (with the permissions changed too): renamed on the server, then the bits.
        QLineEdit* name = Child<QLineEdit>(*info, "nameTextField");
        name->selectAll();
        QTest::keyClicks(name, "run.sh");
        field->selectAll();
        QTest::keyClicks(field, "rwxr-x---");
        Apply(*info);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return AppKit::ShownWindowTitle(*info->Window()) == "run.sh Info" && !info->Busy() &&
                       Idle(window->Record());
            },
            30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Mode("run.sh") == 0750u; }, 30000))
            << GetTranscriptWindow().Text();
        struct stat st = {};
        EXPECT_NE(stat((mRoot + "/script.sh").c_str(), &st), 0);
        info->Window()->close();
        window->Window()->close();
        std::remove((mRoot + "/run.sh").c_str());
    });
}

// The name field takes a name: Apply with a "/" in it (or a "\" on a server whose type separates
// folders with it) says why and sends nothing, so the file stays where it is; a name without one
// renames the file on the server.
TEST_F(InfoWindowTest, ANameWithASlashIsRefusedAtApplyAndNothingMoves) {
    ForEachServer({Kind::Proftpd}, mServed, [&](Kind, const Server& server) {
        MakeServedFile(server, "moved.txt", 10, 0644);
        ASSERT_EQ(mkdir((mRoot + "/inner").c_str(), 0755), 0);
        TransferWindowController* window = Open(server);
        ASSERT_NE(window, nullptr);
        InfoWindowController* info = GetInfo(*window, {"moved.txt"});
        ASSERT_NE(info, nullptr);
        QLineEdit* name = Child<QLineEdit>(*info, "nameTextField");
        std::string current = "moved.txt";
        for (const TypedNameCase& c : TypedNameCases()) {
            SCOPED_TRACE(c.text);
            mBoxes.seen.clear();
            const size_t before = GetTranscriptWindow().Text().size();
            name->selectAll();
            QTest::keyClicks(name, c.text);
            Apply(*info);
            if (c.taken) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return AppKit::ShownWindowTitle(*info->Window()).toStdString() ==
                                   std::string(c.text) + " Info" &&
                               !info->Busy() && Idle(window->Record());
                    },
                    30000))
                    << GetTranscriptWindow().Text();
                EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/" + c.text), std::string(10, 'q'));
                current = c.text;
                EXPECT_TRUE(mBoxes.seen.empty());
            } else {
                ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() == 1; }, 30000));
                EXPECT_EQ(mBoxes.seen[0].text, kSlashRefusal);
                EXPECT_FALSE(info->Busy());
                EXPECT_EQ(GetTranscriptWindow().Text().find("RNTO", before), std::string::npos);
                EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/" + current), std::string(10, 'q'));
                EXPECT_EQ(TestSupport::FolderEntries(mRoot + "/inner"), std::vector<std::string>());
            }
        }
        info->Window()->close();
        // Where the server's type separates folders with "\" too (as the connection learnt it), a
        // name with one is refused as well.
        TransferWindow* const record = window->Record();
        record->connection.server_type = ServerType::WindowsNT;
        if (record->connection.gftp)
            record->connection.gftp->server_type = ServerType::WindowsNT;
        info = GetInfo(*window, {current});
        ASSERT_NE(info, nullptr);
        name = Child<QLineEdit>(*info, "nameTextField");
        mBoxes.seen.clear();
        const size_t before = GetTranscriptWindow().Text().size();
        name->selectAll();
        QTest::keyClicks(name, "inner\\moved.txt");
        Apply(*info);
        ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() == 1; }, 30000));
        EXPECT_EQ(mBoxes.seen[0].text, kBackslashRefusal);
        EXPECT_FALSE(info->Busy());
        EXPECT_EQ(GetTranscriptWindow().Text().find("RNTO", before), std::string::npos);
        EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/" + current), std::string(10, 'q'));
        info->Window()->close();
        window->Window()->close();
    });
}

TEST_F(InfoWindowTest, SeveralFilesShowMixedBitsAndKeepThemWhereUntouched) {
    ForEachServer({Kind::Proftpd, Kind::SFTP}, mServed, [&](Kind, const Server& server) {
        MakeServedFile(server, "a.txt", 10, 0646);
        MakeServedFile(server, "b.txt", 20, 0644);
        TransferWindowController* window = Open(server);
        ASSERT_NE(window, nullptr);
        InfoWindowController* info = GetInfo(*window, {"a.txt", "b.txt"});
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(Text(*info, "kindTextField"), "2 files");
        EXPECT_EQ(Text(*info, "sizeTextField"), friendly_byte_count(30));
        EXPECT_EQ(Boxes(*info), "xx-x--x?-");
        EXPECT_EQ(Text(*info, "unixEquivalentTextField"), "");
        EXPECT_TRUE(Child<QToolButton>(*info, "nameDisclosureButton")->isHidden());
        // Owner execute on: others write stays as each file has it.
        SetBoxes(*info, "xxxx--x?-");
        Apply(*info);
        ASSERT_TRUE(WaitForIdle(*info, *window));
        EXPECT_EQ(Mode("a.txt"), 0746u);
        EXPECT_EQ(Mode("b.txt"), 0744u);
        // The same selection brings back the same window; another order opens another.
        EXPECT_EQ(GetInfo(*window, {"a.txt", "b.txt"}), info);
        info->Window()->close();
        window->Window()->close();
    });
}

TEST_F(InfoWindowTest, CalculateCountsWhatTheFolderTreeHolds) {
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, mServed, [&](Kind, const Server& server) {
        const std::string tree = (server.SSH() ? server.SSH()->Root() : mServed) + "/tree";
        ASSERT_EQ(
            system(
                ("rm -rf '" + tree + "' && mkdir -p '" + tree + "/sub/deeper' '" + tree + "/empty'").c_str()),
            0);
        TestSupport::WriteWholeFile(tree + "/one.txt", std::string(1000, 'a'));
        TestSupport::WriteWholeFile(tree + "/sub/two.bin", std::string(2500, 'b'));
        TestSupport::WriteWholeFile(tree + "/sub/deeper/three", std::string(7, 'c'));
        // What find and the files' sizes say on the server's side: the folder counts itself.
        int status = -1;
        const auto count = [&](const std::string& command) {
            return std::stoull(TestSupport::RunProgram({"sh", "-c", command}, "", &status));
        };
        const UInt64 files = count("find '" + tree + "' -type f | wc -l");
        const UInt64 folders = count("find '" + tree + "' -type d | wc -l");
        const UInt64 bytes =
            count("find '" + tree + "' -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'");
        const std::string expected =
            friendly_byte_count(bytes) + " across " + FilesFoldersEtc({files, folders, 0, files + folders});
        TransferWindowController* window = Open(server);
        ASSERT_NE(window, nullptr);
        InfoWindowController* info = GetInfo(*window, {"tree"});
        ASSERT_NE(info, nullptr);
        QPushButton* calculate = Child<QPushButton>(*info, "calculateButton");
        ASSERT_TRUE(calculate->isVisible());
        EXPECT_FALSE(Child<QToolButton>(*info, "transferOptionsDisclosureButton")->isVisible());
        calculate->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !info->Busy() && !calculate->isVisible(); }, 30000))
            << GetTranscriptWindow().Text();
        EXPECT_EQ(Text(*info, "sizeTextField"), expected);
        info->Window()->close();
        window->Window()->close();
    });
}

TEST_F(InfoWindowTest, ARefusedChangeKeepsTheOldValue) {
    MakeFile("locked.txt", 5, 0600);
    const Server server(Kind::Vsftpd, mRoot);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    InfoWindowController* info = GetInfo(*window, {"locked.txt"});
    ASSERT_NE(info, nullptr);
    SetBoxes(*info, "xx-x--x--");
    // An anonymous login may not change permissions: the server refuses, the engine says so.
    const size_t alerts = mBoxes.seen.size();
    Apply(*info);
    ASSERT_TRUE(WaitForIdle(*info, *window));
    EXPECT_EQ(Mode("locked.txt"), 0600u);
    EXPECT_TRUE(Child<QPushButton>(*info, "applyButton")->isEnabled()) << "Apply is offered again";
    EXPECT_EQ(Boxes(*info), "xx-x--x--") << "the user's choice stays";
    ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() > alerts; }, 10000))
        << "the refusal is shown";
    EXPECT_NE((mBoxes.seen.back().text + mBoxes.seen.back().informative).find("Permission denied"),
              std::string::npos)
        << mBoxes.seen.back().text << " / " << mBoxes.seen.back().informative;
    // The window's items keep what the server has.
    info->SeedWithSelf();
    EXPECT_EQ(Boxes(*info), "xx-------");
}

TEST_F(InfoWindowTest, AnInvalidPermissionTextIsRefusedAndTheFormSwitchesInTurn) {
    MakeFile("page.html", 5, 0644);
    const Server server(Kind::Vsftpd, mRoot);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    InfoWindowController* info = GetInfo(*window, {"page.html"});
    ASSERT_NE(info, nullptr);
    QLineEdit* field = Child<QLineEdit>(*info, "unixEquivalentTextField");
    QPushButton* form = Child<QPushButton>(*info, "permissionsStyleButton");
    // Each click goes on to the next form, kept for the next windows.
    form->click();
    EXPECT_EQ(field->text().toStdString(), "rw-r--r--");
    EXPECT_EQ(InfoWindowUnixPermissionsStyle.Get(), 1);
    form->click();
    EXPECT_EQ(field->text().toStdString(), "u=rw,g=r,o=r");
    form->click();
    EXPECT_EQ(field->text().toStdString(), "644");
    EXPECT_EQ(InfoWindowUnixPermissionsStyle.Get(), 0);
    // A changed box, then a text that is no form: the form does not switch, Apply says why.
    SetBoxes(*info, "xxxx--x--");
    field->selectAll();
    QTest::keyClicks(field, "u=xr,g=,o=");
    form->click();
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_EQ(info->Style(), PermissionsStyle::Octal);
    const size_t alerts = mBoxes.seen.size();
    Apply(*info);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() > alerts; }, 10000));
    EXPECT_EQ(mBoxes.seen.back().text, "The UNIX permissions you entered are not valid.");
    EXPECT_FALSE(info->Busy());
    EXPECT_EQ(Mode("page.html"), 0644u);
}

// The typed command goes with Send. Then by the keyboard alone: the sheet opens on the commands,
// typed at once; Return starts the next line and leaves the sheet open with nothing sent; Tab and
// Return send both lines.
TEST_F(InfoWindowTest, SendFTPCommandsSendsTheTypedCommand) {
    MakeFile("file", 3, 0644);
    MakeFile("second", 3, 0644);
    const Server server(Kind::Proftpd, mRoot);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    const auto open = [&] {
        window->Actions().Validate();
        QAction* action = window->Actions().Action(TransferWindowCommand::SendFTPCommands);
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        return ShownChild<AppKit::SendFTPCommandWindowController>(window->Window(), "SendFTPCommandSheet");
    };
    auto* sheet = open();
    ASSERT_NE(sheet, nullptr);
    auto* commands = sheet->findChild<QPlainTextEdit*>("otherTextField");
    commands->setFocus();
    QTest::keyClicks(commands, "SITE CHMOD 600 file");
    EXPECT_TRUE(sheet->findChild<QRadioButton*>("otherRadioButton")->isChecked());
    sheet->findChild<QPushButton*>("sendButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Mode("file") == 0600u && Idle(window->Record()); }, 30000))
        << GetTranscriptWindow().Text();
    EXPECT_NE(GetTranscriptWindow().Text().find("SITE CHMOD command successful"), std::string::npos);
    QTRY_VERIFY(!window->Window()->findChild<AppKit::SendFTPCommandWindowController*>("SendFTPCommandSheet"));

    sheet = open();
    ASSERT_NE(sheet, nullptr);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    commands = sheet->findChild<QPlainTextEdit*>("otherTextField");
    QTRY_VERIFY(QApplication::focusWidget() == commands);
    QTest::keyClicks(QApplication::focusWidget(), "SITE CHMOD 640 file");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), 0);
    EXPECT_EQ(commands->toPlainText().toStdString(), "SITE CHMOD 640 file\n");
    EXPECT_EQ(Mode("file"), 0600u);
    QTest::keyClicks(QApplication::focusWidget(), "SITE CHMOD 604 second");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), commands);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Mode("file") == 0640u && Mode("second") == 0604u && Idle(window->Record()); }, 30000))
        << GetTranscriptWindow().Text();
}

TEST_F(InfoWindowTest, OnSFTPSendFTPCommandsIsDisabled) {
    const Server server(Kind::SFTP, mRoot);
    if (!Runs(server, Kind::SFTP))
        GTEST_SKIP() << server.Skip();
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    window->Actions().Validate();
    EXPECT_FALSE(window->Actions().Action(TransferWindowCommand::SendFTPCommands)->isEnabled());
}

TEST(SendFTPCommandSheet, ThePermissionFieldTakesUpToThreeOctalDigits) {
    AppKit::ChmodValueFormatter formatter;
    for (const char* text : {"", "7", "75", "755", "000"}) {
        QString input(text);
        int position = 0;
        EXPECT_EQ(formatter.validate(input, position), QValidator::Acceptable) << text;
    }
    for (const char* text : {"7555", "8", "75a", "-1"}) {
        QString input(text);
        int position = 0;
        EXPECT_EQ(formatter.validate(input, position), QValidator::Invalid) << text;
    }
}

TEST(SendFTPCommandSheet, TypingChoosesTheFieldsChoiceAndCancelSendsNothing) {
    QWidget parent;
    parent.show();
    bool sent = false, cancelled = false;
    AppKit::RunSendFTPCommandSheet(
        &parent, [&](int, const std::string&) { sent = true; }, [&] { cancelled = true; });
    auto* sheet = ShownChild<AppKit::SendFTPCommandWindowController>(&parent, "SendFTPCommandSheet");
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QLineEdit*>("searchTextField"), "needle");
    ASSERT_TRUE(sheet->Chosen());
    EXPECT_EQ(sheet->Chosen()->kind, 6);
    EXPECT_EQ(sheet->Chosen()->text, "needle");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("uploadPermsTextField"), "6448");
    EXPECT_EQ(sheet->Chosen()->kind, 8);
    EXPECT_EQ(sheet->Chosen()->text, "644");
    for (QWidget* control : sheet->findChildren<QWidget*>())
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
            qobject_cast<QPlainTextEdit*>(control)) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        }
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 5000));
    EXPECT_FALSE(sent);
}

// The sheet opens with the other commands chosen and the focus in their field; Tab goes on to the
// buttons as they read and comes round to the choices and their fields in the order they read, the
// three choices one stop, as radio buttons are: the arrow keys move among them and Space chooses.
TEST(SendFTPCommandSheet, ItOpensInTheCommandsAndTabWalksItInReadingOrder) {
    QWidget parent;
    parent.show();
    AppKit::RunSendFTPCommandSheet(
        &parent, [](int, const std::string&) {}, [] {});
    auto* sheet = ShownChild<AppKit::SendFTPCommandWindowController>(&parent, "SendFTPCommandSheet");
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    QTRY_VERIFY(sheet->isActiveWindow());
    QTRY_VERIFY(QApplication::focusWidget() == sheet->findChild<QPlainTextEdit*>("otherTextField"));
    EXPECT_TRUE(sheet->findChild<QRadioButton*>("otherRadioButton")->isChecked());
    std::vector<std::string> order;
    for (int step = 0; step < 7; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"helpButton", "cancelButton", "sendButton",
                                               "setUploadPermsRadioButton", "uploadPermsTextField",
                                               "searchTextField", "otherTextField"}));
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName().toStdString(), "setUploadPermsRadioButton");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "searchRadioButton");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(sheet->findChild<QRadioButton*>("searchRadioButton")->isChecked());
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(!sheet->isVisible());
}

// What a person sees after an upload, a rename of what was uploaded and a rename of a new folder:
// Get Info shows the Ownership & Permissions pane with the permissions the server's file has and
// the owner and group that the listing names, as for a file the listing brought.
TEST_F(InfoWindowTest, AnUploadedOrRenamedItemShowsWhatTheServerSaysOfIt) {
    ForEachServer({Kind::Vsftpd, Kind::Proftpd, Kind::SFTP}, mServed, [&](Kind, const Server& server) {
        MakeServedFile(server, "listed.txt", 10, 0640);
        TransferWindowController* window = Open(server);
        ASSERT_NE(window, nullptr);
        InfoWindowController* listed = GetInfo(*window, {"listed.txt"});
        ASSERT_NE(listed, nullptr);
        const std::string owner = Text(*listed, "ownerTextField"), group = Text(*listed, "groupTextField");
        EXPECT_NE(owner, "unknown");
        listed->Window()->close();

        const std::string local = TestSupport::MakeTemporaryFolder("info-upload") + "/sent.sh";
        TestSupport::WriteWholeFile(local, "#!/bin/sh\n");
        ASSERT_EQ(chmod(local.c_str(), 0755), 0);
        UploadLocalItemsToTransferWindow(window->Record(), "", false, {Utilities::FileRef(local, false)},
                                         false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Idle(window->Record()) &&
                       window->Record()->location.file_list->Find("sent.sh", true) > 0;
            },
            30000))
            << GetTranscriptWindow().Text();
        ASSERT_TRUE(RenameInList(*window, "listed.txt", "kept.txt")) << GetTranscriptWindow().Text();
        ASSERT_TRUE(RenameInList(*window, "sent.sh", "run.sh")) << GetTranscriptWindow().Text();
        CodedFFnameList made;
        CodedFFname folder;
        copy_cstring(folder.name, "made", sizeof folder.name);
        folder.code = kCodedFolder;
        made.Append(folder);
        ASSERT_EQ(
            do_window_command(CommandRequest(CMD_MAKE_FOLDER, window->Record()).WithNames(&made), nullptr),
            noErr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Idle(window->Record()) && window->Record()->location.file_list->Find("made", true) > 0;
            },
            30000));
        ASSERT_TRUE(RenameInList(*window, "made", "renamed")) << GetTranscriptWindow().Text();

        for (const char* name : {"kept.txt", "run.sh", "renamed"}) {
            SCOPED_TRACE(name);
            InfoWindowController* info = GetInfo(*window, {name});
            ASSERT_NE(info, nullptr);
            EXPECT_TRUE(Child<QToolButton>(*info, "ownershipDisclosureButton")->isVisible());
            EXPECT_TRUE(Child<QWidget>(*info, "ownershipSectionContentView")->isVisible());
            EXPECT_EQ(Boxes(*info), BoxesFor(Mode(name)));
            EXPECT_EQ(Text(*info, "ownerTextField"), owner);
            EXPECT_EQ(Text(*info, "groupTextField"), group);
            info->Window()->close();
        }
        window->Window()->close();
        for (const char* name : {"kept.txt", "run.sh", "renamed"})
            std::remove((mRoot + "/" + name).c_str());
    });
}

// Where, on each kind of server: the folder's URL as the URL writer writes it without the password
// (the colon of the left-out password kept, secure FTP as "ftps://").
TEST_F(InfoWindowTest, WhereShowsTheFoldersURLWithoutThePassword) {
    ForEachServer({Kind::Vsftpd, Kind::VsftpdExplicitTLS13, Kind::VsftpdImplicitTLS, Kind::SFTP}, mServed,
                  [&](Kind kind, const Server& server) {
                      MakeServedFile(server, "where.txt", 10, 0644);
                      TransferWindowController* window = Open(server);
                      ASSERT_NE(window, nullptr);
                      InfoWindowController* info = GetInfo(*window, {"where.txt"});
                      ASSERT_NE(info, nullptr);
                      const std::string user = server.User().empty() ? "" : server.User() + ":@";
                      const std::string port =
                          ":" + std::to_string(kind == Kind::VsftpdImplicitTLS ? 990 : server.Port());
                      const std::string scheme = kind == Kind::SFTP ? "sftp://"
                                                 : server.Secure()  ? "ftps://"
                                                                    : "ftp://";
                      const std::string shown = scheme + user + "127.0.0.1" + port + "/";
                      EXPECT_EQ(Text(*info, "locationTextField"), shown);
                      info->Window()->close();
                      window->Window()->close();
                      std::remove((mRoot + "/where.txt").c_str());
                  });
}

// Where for folders of every kind of address, seeded as Get Info seeds the window: the URL as the
// URL writer writes it, without the password but with the colon of one left out, the escapes and
// the security parameters.
TEST(InfoWindowWhere, ShowsTheFoldersURLWithoutThePassword) {
    static const char* const kWritten[] = {
        "ftp://peertest:@host:24121/",
        "ftp://user:@host:2121/%2F",
        "ftp://user@host/%2Fpub/",
        "ftp://user:@host/%2Fpub/",
        "ftp://anna:@host/%2Fmirror-dst/My%20Files",
        "ftp://host/",
        "ftp://host/pub/new",
        "ftp://a%40b%3Ac:@host/%2FMy%20Files/caf%C3%A9%2C1%25/",
        "ftps://u:@host:24122/%2F;prot=c",
        "ftps://deploy:@host/%2Fwww",
        "ftps://u:@host:990/%2F",
        "ftps://host:990/",
        "x-ftps://u:@host/%2F;auth=gssapi",
        "sftp://me:@host/%2Fhome/me/a%09b",
        "sftp://me:@host:2222/%2Fhome/me/My%20Files",
    };
    ASSERT_EQ(std::size(kWritten), ShownAddressCases().size());
    for (size_t i = 0; i < std::size(kWritten); ++i) {
        const ShownAddressCase& c = ShownAddressCases()[i];
        SCOPED_TRACE(kWritten[i]);
        const auto folder = boost::make_shared<RemoteItemSpec>(c.protocol, "host", c.port, c.user, c.password,
                                                               c.path, c.options);
        const std::string inside = c.path.empty() || c.path.back() == '/' ? c.path + "sub" : c.path + "/sub";
        const auto item = boost::make_shared<RemoteItemSpec>(c.protocol, "host", c.port, c.user, c.password,
                                                             inside, c.options);
        const auto info = boost::make_shared<RemoteItemInfo>(*item->GetConstInfo());
        info->SetFolder(true);
        item->SetInfo(info);
        const auto parent = boost::make_shared<ItemAccessSpec>(folder, SessionOptions());
        const std::vector<ItemAccessSpecPtr> items{
            boost::make_shared<ItemAccessSpec>(item, SessionOptions())};
        InfoItemCount count;
        count.folders = count.total = 1;
        auto* window = new InfoWindowController;
        window->SeedWithHome(parent, parent, parent, items, items, count, boost::none, count);
        window->Window()->show();
        QLabel* where = window->Window()->findChild<QLabel*>("locationTextField");
        ASSERT_NE(where, nullptr);
        QTRY_VERIFY(where->isVisible());
        EXPECT_EQ(where->text().toStdString(), kWritten[i]);
        window->Window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
