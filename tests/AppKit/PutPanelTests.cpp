// The Put panel as a person uses it, offscreen: the put-as field follows what the panel selects (a
// file's remote name, editable; a folder's name, a shown folder's name, nothing for two items, none
// of them editable), a format's extension is swapped for the next one's with the user's edit kept,
// formats that cannot hold a file are disabled, resume is offered only for one raw file, the
// unique-name choice only where the server makes unique names; and Put hands over the chosen items
// without those inside a chosen folder, in upload order, with the record of a single file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/PopUpButton.h"
#include "AppKit/PutItemsViewController.h"
#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/SecurityOptions.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/TypedNameCases.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::PopUpButton;
using AppKit::PutItemsViewController;

const OSType kAutomatic = MakeFourCharCode("fAUT");

class PutPanelTest : public testing::Test {
protected:
    void SetUp() override {
        // The program's own types: what automatic mode chooses, and the extensions it adds.
        InstallFileTypeRegistry();
        TestSupport::WriteWholeFile(Path("notes.txt"), "first line\nsecond line\n");
        TestSupport::WriteWholeFile(Path("photo.dat"), std::string(3000, 'p'));
        ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
        TestSupport::WriteWholeFile(Path("folder/inner.txt"), "inside\n");
        // A file with a resource that a receiver would miss: automatic mode sends it as MacBinary.
        TestSupport::WriteWholeFile(Path("tool"), "data fork");
        const std::string fork =
            TestSupport::ResourceForkWriter().Add(MakeFourCharCode("CODE"), 0, "code").Build();
        const FSRef tool = *Utilities::FileRef(Path("tool"), false).Get();
        FSIORefNum resources = 0;
        ASSERT_EQ(open_fork(&tool, true, fsWrPerm, &resources), noErr);
        long count = long(fork.size());
        ASSERT_EQ(write_fork(resources, &count, fork.data()), noErr);
        ASSERT_EQ(close_fork(resources), noErr);
        // 2^31 bytes of hole: too big for the formats that record 32-bit lengths.
        const int fd = open(Path("huge.dat").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);
        close(fd);

        mWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mWindow));
    }
    void TearDown() override {
        if (QFileDialog* panel = Panel())
            panel->reject();
        QTest::qWait(0);
    }

    std::string Path(const std::string& name) const { return mFolder + "/" + name; }

    static PutSheetRequest Request(bool storeUnique = true, OSType format = kAutomatic) {
        PutSheetRequest request;
        request.host = "ftp.example.org";
        request.storeUniqueSupported = storeUnique;
        request.serverType = ServerType(0);
        request.uploadFormat = format;
        return request;
    }

    // Opens the panel on the test's folder.
    QFileDialog* Open(const PutSheetRequest& request) {
        AppKit::RunPutPanel(
            &mWindow, request, [this](const PutSheetResult& result) { mResults.push_back(result); },
            [this] { ++mCancels; });
        QFileDialog* panel = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                panel = Panel();
                return panel && panel->isVisible();
            },
            5000));
        if (!panel)
            return nullptr;
        panel->setDirectory(QString::fromStdString(mFolder));
        return panel;
    }
    QFileDialog* Panel() const { return mWindow.findChild<QFileDialog*>("putPanel"); }

    // Selects the items in the panel's list as the pointer does.
    static void Select(QFileDialog& panel, const std::vector<std::string>& paths) {
        QListView* list = panel.findChild<QListView*>("listView");
        ASSERT_NE(list, nullptr);
        auto* model = qobject_cast<QFileSystemModel*>(list->model());
        ASSERT_NE(model, nullptr);
        list->selectionModel()->clear();
        for (const std::string& path : paths) {
            const QModelIndex index = model->index(QString::fromStdString(path));
            ASSERT_TRUE(index.isValid()) << path;
            list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    static QLineEdit& Field(QFileDialog& panel) { return *panel.findChild<QLineEdit*>("putAsTextField"); }
    static PopUpButton& Format(QFileDialog& panel) {
        return *panel.findChild<PopUpButton*>("formatPopUpButton");
    }
    static PopUpButton& Existing(QFileDialog& panel) {
        return *panel.findChild<PopUpButton*>("ifAFileAlreadyExistsPopUpButton");
    }
    static QAction* Item(PopUpButton& button, int tag) {
        for (QAction* item : button.Menu()->actions())
            if (item->data().toInt() == tag)
                return item;
        return nullptr;
    }
    static int Selected(PopUpButton& button) {
        return button.SelectedItem() ? button.SelectedItem()->data().toInt() : 0;
    }
    // Chooses the item as the menu does.
    static void Choose(PopUpButton& button, int tag) {
        QAction* item = Item(button, tag);
        ASSERT_NE(item, nullptr) << tag;
        ASSERT_TRUE(item->isEnabled()) << tag;
        item->trigger();
    }
    static std::vector<int> EnabledTags(PopUpButton& button) {
        std::vector<int> tags;
        for (QAction* item : button.Menu()->actions())
            if (item->isEnabled())
                tags.push_back(item->data().toInt());
        return tags;
    }
    static void Put(QFileDialog& panel) {
        QTest::mouseClick(panel.findChild<QPushButton*>("putButton"), Qt::LeftButton);
    }

    const std::string mFolder = TestSupport::MakeTemporaryFolder("put-panel");
    QMainWindow mWindow;
    std::vector<PutSheetResult> mResults;
    int mCancels = 0;
};

TEST_F(PutPanelTest, ItIsASheetWithThePromptPutAndTheOptionsBelowTheList) {
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->windowTitle().toStdString(), "Choose items to put on ftp.example.org:");
    QPushButton* put = panel->findChild<QPushButton*>("putButton");
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->text().remove('&').toStdString(), "Put");
    EXPECT_TRUE(put->isDefault());
    EXPECT_TRUE(put->isVisible());
    QWidget* accessory = panel->findChild<PutItemsViewController*>("putItemsView");
    ASSERT_NE(accessory, nullptr);
    QWidget* list = panel->findChild<QWidget*>("splitter");
    ASSERT_NE(list, nullptr);
    EXPECT_GE(accessory->mapTo(panel, QPoint()).y(), list->mapTo(panel, QPoint(0, list->height())).y());
    EXPECT_LT(accessory->mapTo(panel, QPoint(0, accessory->height())).y(), put->mapTo(panel, QPoint()).y());
    for (const char* name : {"putAsTextField", "formatPopUpButton", "ifAFileAlreadyExistsPopUpButton",
                             "showHiddenFilesCheckBox"}) {
        QWidget* control = accessory->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
    }
    // The seed: the window's format, Automatic here, and the formats with their tags.
    std::vector<int> tags;
    for (QAction* item : Format(*panel).Menu()->actions())
        tags.push_back(item->data().toInt());
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 4, 5, 6, 9}));
    EXPECT_EQ(Selected(Format(*panel)), 9);

    QTest::keyClick(panel, Qt::Key_Escape);
    QTRY_COMPARE(mCancels, 1);
    EXPECT_TRUE(mResults.empty());
}

// After the panel's own name field, Tab goes through the options as they read, then the buttons;
// Return in the list on a file puts it.
TEST_F(PutPanelTest, TheKeyboardReachesEveryOptionAndReturnPuts) {
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    Select(*panel, {Path("photo.dat")});
    QTRY_VERIFY(Field(*panel).isEnabled());
    QWidget* name = panel->findChild<QWidget*>("fileNameEdit");
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    std::vector<std::string> order;
    for (int step = 0; step < 6; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"putAsTextField", "formatPopUpButton",
                                               "ifAFileAlreadyExistsPopUpButton", "showHiddenFilesCheckBox",
                                               "putButton", "putCancelButton"}));
    QWidget* list = panel->findChild<QListView*>("listView")->isVisible()
                        ? static_cast<QWidget*>(panel->findChild<QListView*>("listView"))
                        : panel->findChild<QWidget*>("treeView");
    list->setFocus();
    QListView* view = panel->findChild<QListView*>("listView");
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    qobject_cast<QAbstractItemView*>(list)->setCurrentIndex(
        model->index(QString::fromStdString(Path("photo.dat"))));
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_COMPARE(mResults.size(), size_t(1));
    EXPECT_TRUE(mResults[0].asOneName);
    EXPECT_STREQ(mResults[0].name.name, "photo.dat");
}

TEST_F(PutPanelTest, ThePutAsFieldFollowsTheSelection) {
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    const std::string folderName = QDir(QString::fromStdString(mFolder)).dirName().toStdString();
    const struct {
        const char* label;
        std::vector<std::string> selection;
        std::string name;
        bool editable;
    } cases[] = {
        {"one text file", {Path("notes.txt")}, "notes.txt", true},
        {"a folder", {Path("folder")}, "folder", false},
        {"two items", {Path("notes.txt"), Path("photo.dat")}, "", false},
        {"nothing: the folder shown", {}, folderName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Select(*panel, c.selection);
        QTRY_COMPARE(Field(*panel).text().toStdString(), c.name);
        EXPECT_EQ(Field(*panel).isEnabled(), c.editable);
    }
}

TEST_F(PutPanelTest, AFormatsExtensionGivesWayToTheNextOnesAndTheUsersEditStays) {
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    Select(*panel, {Path("tool")});
    QTRY_COMPARE(Field(*panel).text().toStdString(), std::string("tool.bin"));
    ASSERT_EQ(Selected(Format(*panel)), 9);
    Field(*panel).setText("my tool.bin");
    Choose(Format(*panel), BINARY_FORMAT);
    EXPECT_EQ(Field(*panel).text().toStdString(), "my tool");
    Choose(Format(*panel), MACBINARY_FORMAT);
    EXPECT_EQ(Field(*panel).text().toStdString(), "my tool.bin");
    Choose(Format(*panel), 9);
    EXPECT_EQ(Field(*panel).text().toStdString(), "my tool.bin");
}

TEST_F(PutPanelTest, AFileTooBigForThirtyTwoBitLengthsDisablesThoseFormats) {
    QFileDialog* panel = Open(Request(true, MakeFourCharCode("fMBN")));
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(Selected(Format(*panel)), MACBINARY_FORMAT);
    Select(*panel, {Path("huge.dat")});
    QTRY_COMPARE(Selected(Format(*panel)), 9);
    EXPECT_EQ(EnabledTags(Format(*panel)), (std::vector<int>{1, 4, 9}));
    EXPECT_EQ(Field(*panel).text().toStdString(), "huge.dat");
    // Anything but one file: every format.
    Select(*panel, {Path("huge.dat"), Path("notes.txt")});
    QTRY_COMPARE(EnabledTags(Format(*panel)), (std::vector<int>{1, 3, 4, 5, 6, 9}));
}

TEST_F(PutPanelTest, ResumeIsOfferedForOneRawFileOnly) {
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    const struct {
        const char* label;
        std::vector<std::string> selection;
        int format;
        bool resume;
    } cases[] = {
        {"raw binary", {Path("notes.txt")}, BINARY_FORMAT, true},
        {"automatic, which sends it raw", {Path("photo.dat")}, 9, true},
        {"automatic, which sends it as MacBinary", {Path("tool")}, 9, false},
        {"text", {Path("photo.dat")}, TEXT_FORMAT, false},
        {"a folder", {Path("folder")}, BINARY_FORMAT, false},
        {"two files", {Path("photo.dat"), Path("huge.dat")}, BINARY_FORMAT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Select(*panel, c.selection);
        Choose(Format(*panel), c.format);
        QTRY_COMPARE(Item(Existing(*panel), 3)->isEnabled(), c.resume);
    }
    // Resume chosen, then text: the plain upload again.
    Select(*panel, {Path("photo.dat")});
    Choose(Format(*panel), BINARY_FORMAT);
    Choose(Existing(*panel), 3);
    Choose(Format(*panel), TEXT_FORMAT);
    EXPECT_EQ(Selected(Existing(*panel)), 1);
    EXPECT_FALSE(Item(Existing(*panel), 3)->isEnabled());
}

TEST_F(PutPanelTest, WithoutUniqueNamesTagTwoIsDisabledAndThePreferenceLeftAlone) {
    ScopedPreference<bool> stou(UseStouByDefault, true);
    QFileDialog* panel = Open(Request(false));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(Item(Existing(*panel), 2)->isEnabled());
    EXPECT_EQ(Selected(Existing(*panel)), 1);
    Select(*panel, {Path("notes.txt")});
    Put(*panel);
    QTRY_COMPARE(mResults.size(), size_t(1));
    EXPECT_FALSE(mResults[0].useStou);
    EXPECT_TRUE(UseStouByDefault.Get());
}

TEST_F(PutPanelTest, TheUniqueNameChoiceStartsFromThePreferenceAndIsStored) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "on before" : "off before");
        ScopedPreference<bool> stou(UseStouByDefault, before);
        QFileDialog* panel = Open(Request(true));
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(Item(Existing(*panel), 2)->isEnabled());
        EXPECT_EQ(Selected(Existing(*panel)), before ? 2 : 1);
        Choose(Existing(*panel), before ? 1 : 2);
        Select(*panel, {Path("photo.dat")});
        Put(*panel);
        QTRY_COMPARE(mResults.size(), size_t(1));
        EXPECT_EQ(mResults[0].useStou, !before);
        EXPECT_EQ(UseStouByDefault.Get(), !before);
        mResults.clear();
        QTRY_VERIFY(!Panel());
    }
}

TEST_F(PutPanelTest, PutHandsOverOneFileUnderItsNameWithItsRecord) {
    PutSheetRequest request = Request();
    request.security = boost::make_shared<SecurityOptions>(SecurityOptions::AuthenticationType(4),
                                                           SecurityOptions::ProtectionType(3));
    QFileDialog* panel = Open(request);
    ASSERT_NE(panel, nullptr);
    Select(*panel, {Path("photo.dat")});
    Choose(Format(*panel), BINARY_FORMAT);
    Choose(Existing(*panel), 3);
    QTRY_COMPARE(Field(*panel).text().toStdString(), std::string("photo.dat"));
    Field(*panel).setText("renamed.dat");
    Put(*panel);
    QTRY_COMPARE(mResults.size(), size_t(1));
    EXPECT_EQ(mCancels, 0);
    const PutSheetResult& result = mResults[0];
    EXPECT_TRUE(result.asOneName);
    EXPECT_STREQ(result.name.name, "renamed.dat");
    EXPECT_EQ(result.name.code, kCodedFile);
    EXPECT_EQ(result.name.size, 3000);
    struct stat info {};
    ASSERT_EQ(stat(Path("photo.dat").c_str(), &info), 0);
    EXPECT_EQ(result.name.ldate, SInt64(info.st_mtime) + 2082844800); // seconds since 1904
    UInt8 method = 0, protect = 0;
    Deprecated::LegacyAuthForSecurityOptions(SecurityOptionsPtr(request.security), method, protect);
    EXPECT_EQ(result.name.authentication, method);
    EXPECT_EQ(result.name.encrypt, protect);
    EXPECT_EQ(result.textFormat, BINARY_FORMAT);
    EXPECT_EQ(result.binaryFormat, BINARY_FORMAT);
    EXPECT_TRUE(result.resume);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(Utilities::FileRef(result.files[0], false).GetPath(), Path("photo.dat"));
}

// The put-as name is a file's name: with a "/", or a "\" on a server whose type separates
// folders with it, Put says why and the panel stays, handing nothing over; Cancel then ends it.
TEST_F(PutPanelTest, APutAsNameWithASlashIsRefusedAndThePanelStays) {
    MessageBoxRecorder boxes;
    const auto put = [&](const char* text, ServerType server, bool taken, const char* refusal) {
        boxes.seen.clear();
        mResults.clear();
        mCancels = 0;
        PutSheetRequest request = Request();
        request.serverType = server;
        QFileDialog* panel = Open(request);
        ASSERT_NE(panel, nullptr);
        Select(*panel, {Path("photo.dat")});
        QTRY_COMPARE(Field(*panel).text().toStdString(), std::string("photo.dat"));
        Field(*panel).selectAll();
        QTest::keyClicks(&Field(*panel), text);
        Put(*panel);
        if (taken) {
            QTRY_COMPARE(mResults.size(), size_t(1));
            EXPECT_STREQ(mResults[0].name.name, text);
            EXPECT_TRUE(boxes.seen.empty());
        } else {
            QTRY_COMPARE(boxes.seen.size(), size_t(1));
            EXPECT_EQ(boxes.seen[0].text, refusal);
            QTest::qWait(0);
            EXPECT_TRUE(panel->isVisible());
            EXPECT_TRUE(mResults.empty());
            QTest::mouseClick(panel->findChild<QPushButton*>("putCancelButton"), Qt::LeftButton);
            QTRY_COMPARE(mCancels, 1);
            EXPECT_TRUE(mResults.empty());
        }
        QTRY_VERIFY(!Panel());
    };
    for (const TypedNameCase& c : TypedNameCases()) {
        SCOPED_TRACE(c.text);
        put(c.text, Request().serverType, c.taken, kSlashRefusal);
    }
    for (const BackslashNameCase& c : BackslashNameCases()) {
        SCOPED_TRACE(testing::Message() << c.text << " on type " << c.server);
        put(c.text, c.server, c.taken, kBackslashRefusal);
    }
}

TEST_F(PutPanelTest, PutHandsOverTheTopLevelItemsInUploadOrder) {
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    Select(*panel, {Path("photo.dat"), Path("folder"), Path("notes.txt")});
    QListView* list = panel->findChild<QListView*>("listView");
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    // An item inside a chosen folder: the folder brings it along.
    list->selectionModel()->select(model->index(QString::fromStdString(Path("folder/inner.txt"))),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Put(*panel);
    QTRY_COMPARE(mResults.size(), size_t(1));
    const PutSheetResult& result = mResults[0];
    EXPECT_FALSE(result.asOneName);
    EXPECT_STREQ(result.name.name, "");
    EXPECT_EQ(result.textFormat, 9);
    EXPECT_EQ(result.binaryFormat, 9);
    std::vector<std::string> names;
    for (const FSRef& ref : result.files)
        names.push_back(Utilities::FileRef(ref, false).GetName());
    // The put sends from the end of its list: the names in order.
    EXPECT_EQ(names, (std::vector<std::string>{"photo.dat", "notes.txt", "folder"}));
}

TEST_F(PutPanelTest, NothingSelectedPutsTheFolderShownAndHiddenFilesShowOnlyWhenAsked) {
    ScopedPreference<bool> hidden(UploadShowHidden, false);
    TestSupport::WriteWholeFile(Path(".secret"), "hidden");
    QFileDialog* panel = Open(Request());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->findChild<QCheckBox*>("showHiddenFilesCheckBox")->isChecked());
    EXPECT_FALSE(panel->filter() & QDir::Hidden);
    panel->findChild<QCheckBox*>("showHiddenFilesCheckBox")->click();
    EXPECT_TRUE(panel->filter() & QDir::Hidden);
    EXPECT_FALSE(UploadShowHidden.Get());
    Select(*panel, {});
    Put(*panel);
    QTRY_COMPARE(mResults.size(), size_t(1));
    ASSERT_EQ(mResults[0].files.size(), 1u);
    EXPECT_EQ(Utilities::FileRef(mResults[0].files[0], false).GetPath(), mFolder);
    EXPECT_FALSE(mResults[0].asOneName);
}

} // namespace
