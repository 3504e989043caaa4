// The transfer window's Copy, Paste, drops and drags: what reaches the clipboard (records and text
// without the password), what a paste or a drop from another program asks before it runs, which
// command each drop starts with which names and files, moves and copies between two windows, and
// the Trash, which deletes the rows as the window knew them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

#include "AppKit/DirectSave.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "AppKit/TransferWindowController.h"
#include "AppKit/TransferWindowDragDrop.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Status/QuarnState.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

using AppKit::TransferWindowController;

namespace {

// Makes one listing row. Just the name, code and size are given here; the size is a fixed 10,
// since no test in this file looks at it.
CodedFFname Entry(const std::string& name, SInt16 code = kCodedFile) {
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = code;
    entry.size = 10;
    return entry;
}

// Wraps a bare URL in the layers a shortcut has: a spec with no security options and no protocols
// named, an access spec with default session options, and a new ID. Two calls with the same URL
// therefore give two separate shortcuts.
ShortcutPtr Item(const std::string& url) {
    const RemoteItemSpecPtr spec =
        boost::make_shared<RemoteItemSpec>(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                           SecurityOptionsOptionalPtr(), std::vector<const IProtocol*>());
    return boost::make_shared<Shortcut>(boost::make_shared<ItemAccessSpec>(spec, SessionOptions()),
                                        NewShortcutID());
}

// One recorded command, flattened into plain strings. The request's lists and handles belong to
// the caller, so the recorder copies them out and a test can compare them after the call has
// returned. The window stays a bare pointer, used for identity checks.
struct Command {
    int cmd = 0;
    TransferWindow* window = nullptr;
    std::string url;
    std::vector<std::string> names;
    std::vector<std::string> files; // paths
    std::string destination;        // path; empty: none
    UInt64 flags = 0;
};

// Runs real windows against a recorder in place of the command engine. SetUp installs the
// recorder, a test opens windows and performs commands or drops, and then compares what landed in
// commands. Nothing is transferred, moved or deleted on a server.
class TransferWindowDragDrop : public ::testing::Test {
protected:
    void SetUp() override {
        SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
        // Takes the place of the routine that would run a drop's command: it notes the request,
        // gives back the request's own window and reports success, so the code under test carries
        // on as if the command had started.
        SetDropCommandRoutine([this](const CommandRequest& request, const char* url, TransferWindow** out) {
            Command command;
            command.cmd = request.cmd;
            command.window = request.window;
            // A null URL is recorded as an empty string, so a test that expects "" accepts both.
            command.url = url ? url : "";
            CodedFFname entry;
            // The name list counts from 1 and Get returns false past the end, which ends the loop.
            // A request without a list leaves names empty.
            for (int i = 1; request.names && request.names->Get(i, &entry); ++i)
                command.names.push_back(entry.name);
            const Handle files = request.files;
            // The handle holds FSRefs packed end to end, so its size gives their number: with
            // three of them the loop reads at 0, 1 and 2 times sizeof(FSRef) and stops at 3. The
            // handle is dereferenced on each pass instead of being kept as a pointer, because a
            // handle's block may move when memory is allocated.
            for (Size at = 0; files && at + Size(sizeof(FSRef)) <= GetHandleSize(files); at += sizeof(FSRef))
                command.files.push_back(
                    Utilities::FileRef(*reinterpret_cast<const FSRef*>(*files + at), false).GetPath());
            // A null FSRef has no path to ask for, so the destination stays empty, which stands
            // for none.
            if (!IsNullFSRef(&request.destination))
                command.destination = Utilities::FileRef(request.destination, false).GetPath();
            command.flags = request.flags;
            commands.push_back(command);
            // The caller may pass no place for the window. Where it does, it can get null back, as
            // the source half of a server-to-server copy names no window.
            if (out)
                *out = request.window;
            return OSStatus(noErr);
        });
    }
    // The order matters. A drag runner captures locals of the test body, which are gone by now,
    // and the recorder captures this fixture, so both are removed before any window closes. The
    // session interface goes last, so the windows still have it while they close.
    void TearDown() override {
        AppKit::TransferWindowDragDrop::SetDragRunner(nullptr);
        SetDropCommandRoutine(nullptr);
        for (TransferWindow* w : mRecords)
            CloseHeadlessTransferWindow(w);
        SetSessionInterface(nullptr);
    }

    // Passes mRecords along, the list from which TearDown closes the windows. A test with two
    // windows gives them different indexes.
    TransferWindowController& Open(const std::vector<CodedFFname>& entries, int index) {
        return OpenQtTransferWindow(entries, index, mRecords);
    }
    // The usual listing: three files and one folder, enough to tell a drop on a file row from one
    // on a folder row.
    TransferWindowController& OpenDefault(int index = 150) {
        return Open({Entry("a"), Entry("b"), Entry("c"), Entry("sub", kCodedFolder)}, index);
    }

    // Find counts from 1, like the list's Get, while the window's indexes count from 0: the entry
    // Find puts at 1 is index 0.
    static int IndexNamed(const TransferWindowController& window, const std::string& name) {
        return window.Record()->location.file_list->Find(name.c_str(), true) - 1;
    }
    // A set forgets the order the names were given in, so what a test expects back follows the
    // listing, not the call.
    static std::set<int> Indexes(const TransferWindowController& window,
                                 const std::vector<std::string>& names) {
        std::set<int> indexes;
        for (const std::string& name : names)
            indexes.insert(IndexNamed(window, name));
        return indexes;
    }
    // Goes from name to list index to table row, since the view may show the entries in another
    // order than the list holds them. The point is in the viewport's coordinates, so events for it
    // have to be sent to the viewport and not to the table.
    static QPoint RowCentre(const TransferWindowController& window, const std::string& name) {
        QTableView* table = window.FileListTableView();
        const int row = window.RowIndexForCodedNameIndex(IndexNamed(window, name));
        return table->visualRect(table->model()->index(row, 0)).center();
    }
    // Below the last row: the list itself.
    static QPoint EmptyArea(const TransferWindowController& window) {
        // Three pixels above the bottom edge, which is free of rows as long as the listing is
        // short enough not to fill the viewport.
        return QPoint(5, window.FileListTableView()->viewport()->height() - 3);
    }
    // Finds the button through the Delete action on the toolbar. The result is null if the toolbar
    // does not hold that action.
    static QWidget* Trash(const TransferWindowController& window) {
        return window.ToolBar()->widgetForAction(
            window.Actions().ToolbarAction(AppKit::TransferWindowCommand::DeleteSelected));
    }
    // Enters and drops the data on the widget at the point; whether the drop was accepted.
    static bool DropOn(QWidget* target, const QPoint& at, const QMimeData* data,
                       Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        // The enter comes first because Qt hands a drop to the widget that accepted the enter
        // before it. A drop event starts out ignored, so the result is true just when a handler
        // accepted it; a refusal at either step gives false.
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    // The caller owns the result: the clipboard takes it over in setMimeData, and the drop tests
    // hold it in a unique_ptr. An empty list leaves its format out altogether, so the data does
    // not claim to have files or records it lacks.
    static QMimeData* FilesAndRecords(const std::vector<std::string>& paths,
                                      const std::vector<ShortcutPtr>& items) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        if (!urls.isEmpty())
            data->setUrls(urls);
        if (!items.empty())
            data->setData(AppKit::kShortcutMimeType, AppKit::ShortcutRecords(items));
        return data;
    }

    // In the order the commands were issued, which the two-step copies are checked by. Tests with
    // several cases clear it between them.
    std::vector<Command> commands;
    std::vector<TransferWindow*> mRecords;
};

// A null shortcut becomes "(null)", so a record that could not be read shows up as a failed
// comparison and not as a crash.
std::vector<std::string> NamesOf(const std::vector<ShortcutPtr>& shortcuts) {
    std::vector<std::string> names;
    for (const ShortcutPtr& shortcut : shortcuts)
        names.push_back(shortcut ? shortcut->AccessSpec()->GetLocation()->GetName() : "(null)");
    return names;
}

TEST_F(TransferWindowDragDrop, CopyPutsOneRecordPerItemAndNeverThePassword) {
    TransferWindowController& window = OpenDefault();
    window.PerformWindowCommand(AppKit::TransferWindowCommand::Copy, Indexes(window, {"a", "c", "sub"}));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The order of the formats is the order of preference, so the program's own type has to lead.
    // value(0) gives an empty string on an empty list, which fails the check without reading past
    // the end.
    EXPECT_EQ(data->formats().value(0), AppKit::kRemoteItemMimeType);
    const QByteArray records = data->data(AppKit::kShortcutMimeType);
    EXPECT_EQ(records, data->data(AppKit::kRemoteItemMimeType));
    const std::vector<ShortcutPtr> copied = AppKit::ShortcutsForRecords(records);
    EXPECT_EQ(NamesOf(copied), (std::vector<std::string>{"a", "c", "sub"}));
    for (const ShortcutPtr& shortcut : copied)
        EXPECT_EQ(shortcut->AccessSpec()->GetLocation()->GetHost(), "ftp.example.org");
    const QByteArray text = data->data(AppKit::kUTF8TextMimeType);
    // Three items but two line ends: the lines are joined, with none after the last. That is why
    // the line for c, the second item, can be looked for with its line end below.
    EXPECT_EQ(text.count('\n'), 2);
    EXPECT_TRUE(text.startsWith("ftp://u")) << text.toStdString();
    // The path is absolute, /home/u/pub/c, so its first slash is written as %2F after the slash
    // that ends the host.
    EXPECT_TRUE(text.contains("@ftp.example.org/%2Fhome/u/pub/c\n")) << text.toStdString();
    // Looks through the raw bytes, not the decoded shortcuts, so the password is found in whatever
    // field it might stand.
    EXPECT_FALSE(records.contains("s3cret"));
    EXPECT_FALSE(text.contains("s3cret"));

    // Nothing given: the window's folder.
    window.PerformWindowCommand(AppKit::TransferWindowCommand::Copy, {});
    // The folder is /home/u/pub, so its record carries the last part of the path, "pub".
    EXPECT_EQ(NamesOf(AppKit::ShortcutsForRecords(
                  QApplication::clipboard()->mimeData()->data(AppKit::kShortcutMimeType))),
              (std::vector<std::string>{"pub"}));

    // A window that is not connected leaves the clipboard as it was.
    QApplication::clipboard()->setText("kept");
    // Set straight on the record, without a real disconnect, so the command has to look at the
    // state itself when it is performed.
    window.Record()->quarn_state = NOT_CONNECTED;
    window.PerformWindowCommand(AppKit::TransferWindowCommand::CopyAlternative, Indexes(window, {"a"}));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "kept");
}

TEST_F(TransferWindowDragDrop, PastedRecordsShowTheirSourceAndRunOnlyWhenConfirmed) {
    TransferWindowController& window = OpenDefault();
    QApplication::clipboard()->setMimeData(FilesAndRecords(
        {}, {Item("ftp://v@other.example.com/dir/x.txt"), Item("ftp://v@other.example.com/dir/y")}));
    {
        MessageBoxRecorder boxes;
        boxes.answers = {1}; // Cancel
        window.PerformWindowCommand(AppKit::TransferWindowCommand::Paste, {});
        // Waits with the event loop running, since the question need not be on screen yet when
        // PerformWindowCommand returns.
        QTRY_COMPARE(boxes.seen.size(), 1u);
        EXPECT_NE(boxes.seen[0].text.find("Transfer these 2 items from ftp://v@other.example.com"),
                  std::string::npos)
            << boxes.seen[0].text;
        EXPECT_EQ(boxes.seen[0].informative,
                  "ftp://v@other.example.com/dir/x.txt\nftp://v@other.example.com/dir/y");
        EXPECT_EQ(boxes.seen[0].parent, window.Window());
        // Lets the cancelled question finish while this recorder is still in place. A command
        // started in spite of Cancel would then be recorded in time for the check below.
        QTest::qWait(0);
    }
    EXPECT_TRUE(commands.empty());

    MessageBoxRecorder boxes;
    boxes.answers = {0}; // OK
    window.PerformWindowCommand(AppKit::TransferWindowCommand::Paste, {});
    // A server-to-server copy is a pair of commands, and the order is part of the contract: first
    // the window that receives, then the source, which is given by URL and has no window.
    QTRY_COMPARE(commands.size(), 2u);
    EXPECT_EQ(commands[0].cmd, CMD_XFER_DESTINATION);
    EXPECT_EQ(commands[0].window, window.Record());
    EXPECT_EQ(commands[0].url, "");
    EXPECT_EQ(commands[1].cmd, CMD_XFER_SOURCE);
    EXPECT_EQ(commands[1].window, nullptr);
    EXPECT_EQ(commands[1].url, "ftp://v@other.example.com/dir/");
    ASSERT_EQ(commands[1].names.size(), 2u);
    // The command's URL is the folder of the first item, so that item is named relative to it. The
    // next one is spelled out as a full URL, even though it lies in the same folder here.
    EXPECT_EQ(commands[1].names[0], "x.txt");
    EXPECT_EQ(commands[1].names[1], "ftp://v@other.example.com/dir/y");
    EXPECT_EQ(commands[1].flags, kDoNotShowFlag);
}

TEST_F(TransferWindowDragDrop, PastedFilesAreListedAndUploadedAndTheRecordsIgnored) {
    TransferWindowController& window = OpenDefault();
    const std::string folder = TestSupport::MakeTemporaryFolder("paste");
    TestSupport::WriteWholeFile(folder + "/y.txt", "y");
    TestSupport::WriteWholeFile(folder + "/z.txt", "z");
    // gone.txt is never written, so three paths go in and two are listed and uploaded: a path that
    // does not exist is dropped before the question counts the items. The record beside the files
    // must leave no trace, neither in the question nor as a second command.
    QApplication::clipboard()->setMimeData(FilesAndRecords(
        {folder + "/y.txt", folder + "/gone.txt", folder + "/z.txt"}, {Item("ftp://v@other.example.com/x")}));
    MessageBoxRecorder boxes;
    boxes.answers = {0};
    window.PerformWindowCommand(AppKit::TransferWindowCommand::Paste, {});
    QTRY_COMPARE(commands.size(), 1u);
    ASSERT_EQ(boxes.seen.size(), 1u);
    // The folder as a person reads it: no password, not even its colon, and its path as it stands.
    EXPECT_EQ(boxes.seen[0].text, "Upload these 2 items to ftp://u@ftp.example.org/home/u/pub/?");
    EXPECT_EQ(boxes.seen[0].text.find("s3cret"), std::string::npos);
    EXPECT_EQ(boxes.seen[0].informative, folder + "/y.txt\n" + folder + "/z.txt");
    EXPECT_EQ(commands[0].cmd, CMD_PUT);
    EXPECT_EQ(commands[0].window, window.Record());
    EXPECT_EQ(commands[0].url.find("s3cret"), std::string::npos);
    EXPECT_EQ(commands[0].url.back(), '/');
    // Sorted from the last name to the first.
    EXPECT_EQ(commands[0].files, (std::vector<std::string>{folder + "/z.txt", folder + "/y.txt"}));
    EXPECT_EQ(commands[0].flags, 0u);
}

TEST_F(TransferWindowDragDrop, FilesDroppedFromAnotherProgramAskAndGoWhereTheyAreDropped) {
    TransferWindowController& window = OpenDefault();
    const std::string folder = TestSupport::MakeTemporaryFolder("drop");
    std::filesystem::create_directories(folder + "/tree");
    TestSupport::WriteWholeFile(folder + "/tree/inside.txt", "i");
    TestSupport::WriteWholeFile(folder + "/y.txt", "y");
    // inside.txt lies in tree, which is dropped as well. The upload of tree already brings it, so
    // the command is expected to list just y.txt and tree, again from the last name to the first.
    const std::unique_ptr<QMimeData> data(
        FilesAndRecords({folder + "/tree", folder + "/tree/inside.txt", folder + "/y.txt"}, {}));
    QWidget* list = window.FileListTableView()->viewport();
    // The target decides the folder and the flag together: kUpAfterUploadFlag goes with a drop
    // into a folder row, and the two drops that stay in the window's folder carry no flags.
    const struct {
        const char* name;
        QPoint at;
        std::string urlEnd;
        UInt64 flags;
    } cases[] = {
        {"on a folder row: into it", RowCentre(window, "sub"), "/pub/sub/", kUpAfterUploadFlag},
        {"on a file row: the window's folder", RowCentre(window, "b"), "/pub/", 0},
        {"below the rows: the window's folder", EmptyArea(window), "/pub/", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands.clear();
        // A new recorder for each case, with one answer, so the count of one question below
        // belongs to this drop alone.
        MessageBoxRecorder boxes;
        boxes.answers = {0};
        EXPECT_TRUE(DropOn(list, c.at, data.get()));
        QTRY_COMPARE(commands.size(), 1u);
        EXPECT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(commands[0].cmd, CMD_PUT);
        // Has to stop the case if it fails: the sizes are unsigned, so a URL shorter than the 9
        // characters of "/pub/sub/" would make the subtraction below wrap round and substr throw.
        ASSERT_GE(commands[0].url.size(), c.urlEnd.size());
        EXPECT_EQ(commands[0].url.substr(commands[0].url.size() - c.urlEnd.size()), c.urlEnd);
        EXPECT_EQ(commands[0].files, (std::vector<std::string>{folder + "/y.txt", folder + "/tree"}));
        EXPECT_EQ(commands[0].flags, c.flags);
    }

    // A busy window refuses the drop and asks nothing.
    commands.clear();
    window.Record()->quarn_state = GETTING_LIST;
    EXPECT_FALSE(DropOn(list, EmptyArea(window), data.get()));
    // Gives a question or command that was put off to the event loop the chance to appear before
    // the check that there is none.
    QTest::qWait(0);
    EXPECT_TRUE(commands.empty());
}

TEST_F(TransferWindowDragDrop, RowsDraggedToAnotherWindowMoveOnTheirServerAndCopyFromAnother) {
    TransferWindowController& from = OpenDefault(151);
    TransferWindowController& to = Open({Entry("old")}, 152);
    // Both windows would otherwise stand in the same folder, /home/u/pub. The listed and the
    // working folder are changed together so that the record agrees with itself.
    std::strcpy(to.Record()->location.list_dir, "/home/u/other");
    std::strcpy(to.Record()->location.work_dir, "/home/u/other");
    // Replaces the drag loop, which would wait for a real mouse. The runner drops inside
    // StartDrag, so the commands are there when StartDrag returns and are checked without waiting.
    AppKit::TransferWindowDragDrop::SetDragRunner([&](QDrag& drag, Qt::DropActions actions) {
        EXPECT_TRUE(DropOn(to.FileListTableView()->viewport(), EmptyArea(to), drag.mimeData(), actions));
    });
    from.SelectCodedNamesAtIndexes(Indexes(from, {"a", "b"}), false);

    // The same server: a move, asked of nobody, the old names by their full paths.
    from.DragDrop()->StartDrag();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cmd, CMD_MOVE);
    EXPECT_EQ(commands[0].window, to.Record());
    // The names come in pairs, old then new: /home/u/pub/a becomes a in the folder of the window
    // dropped on, /home/u/other.
    EXPECT_EQ(commands[0].names, (std::vector<std::string>{"/home/u/pub/a", "a", "/home/u/pub/b", "b"}));

    // Another server: server to server from the dragging window's folder.
    commands.clear();
    // The host name is all that changes, and it is enough to turn the move into a copy between
    // servers.
    std::strcpy(to.Record()->connection.hostname, "ftp.example.net");
    from.DragDrop()->StartDrag();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].cmd, CMD_XFER_DESTINATION);
    EXPECT_EQ(commands[0].window, to.Record());
    EXPECT_EQ(commands[1].cmd, CMD_XFER_SOURCE);
    EXPECT_NE(commands[1].url.find("ftp.example.org"), std::string::npos);
    ASSERT_EQ(commands[1].names.size(), 2u);
    // As with pasted records, the first name is relative to the source folder in the command's
    // URL.
    EXPECT_EQ(commands[1].names[0], "a");

    // Dropped beside themselves in their own window: nothing.
    commands.clear();
    AppKit::TransferWindowDragDrop::SetDragRunner([&](QDrag& drag, Qt::DropActions actions) {
        EXPECT_FALSE(DropOn(from.FileListTableView()->viewport(), EmptyArea(from), drag.mimeData(), actions));
    });
    from.DragDrop()->StartDrag();
    EXPECT_TRUE(commands.empty());
}

TEST_F(TransferWindowDragDrop, RowsDroppedOnTheParentFolderButtonMoveUpExceptAtTheRoot) {
    TransferWindowController& window = OpenDefault();
    QWidget* parent = window.ToolBar()->widgetForAction(
        window.Actions().ToolbarAction(AppKit::TransferWindowCommand::GoToParent));
    ASSERT_NE(parent, nullptr);
    bool accepted = false;
    // The result goes into a variable outside the runner because the same runner serves both
    // drags, one accepted and one refused.
    AppKit::TransferWindowDragDrop::SetDragRunner([&](QDrag& drag, Qt::DropActions actions) {
        accepted = DropOn(parent, QPoint(3, 3), drag.mimeData(), actions);
    });
    window.SelectCodedNamesAtIndexes(Indexes(window, {"a", "b"}), false);
    window.DragDrop()->StartDrag();
    EXPECT_TRUE(accepted);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cmd, CMD_MOVE);
    // Pairs again, but relative to the window's own folder this time: a becomes ../a, one folder
    // up.
    EXPECT_EQ(commands[0].names, (std::vector<std::string>{"a", "../a", "b", "../b"}));

    commands.clear();
    std::strcpy(window.Record()->location.list_dir, "/");
    std::strcpy(window.Record()->location.work_dir, "/");
    window.DragDrop()->StartDrag();
    // accepted was left true by the first drag, so false here also shows that the second drag ran
    // and its drop was refused.
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(commands.empty());
}

TEST_F(TransferWindowDragDrop, TheTrashDeletesTheDraggedRowsAsTheWindowKnewThem) {
    TransferWindowController& window = OpenDefault();
    // The data the drop reads back names other items: the Trash never looks at it.
    const std::unique_ptr<QMimeData> other(FilesAndRecords({}, {Item("ftp://u@ftp.example.org/pub/c")}));
    // The runner ignores the drag's own data and drops data that names c. The command below still
    // names a and sub, the rows that were selected when the drag began.
    AppKit::TransferWindowDragDrop::SetDragRunner([&](QDrag&, Qt::DropActions actions) {
        EXPECT_TRUE(DropOn(Trash(window), QPoint(3, 3), other.get(), actions));
    });
    window.SelectCodedNamesAtIndexes(Indexes(window, {"a", "sub"}), false);
    {
        MessageBoxRecorder boxes;
        boxes.answers = {1}; // Cancel
        window.DragDrop()->StartDrag();
        QTRY_COMPARE(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "Are you sure you want to delete the selected items?");
        QTest::qWait(0);
    }
    EXPECT_TRUE(commands.empty());

    MessageBoxRecorder boxes;
    boxes.answers = {0}; // Delete
    window.DragDrop()->StartDrag();
    QTRY_COMPARE(commands.size(), 1u);
    EXPECT_EQ(commands[0].cmd, CMD_DELETE);
    EXPECT_EQ(commands[0].window, window.Record());
    EXPECT_EQ(commands[0].names, (std::vector<std::string>{"a", "sub"}));
    EXPECT_EQ(commands[0].flags, kConfirmedFlag);

    // A drag from anywhere else is refused by the Trash.
    commands.clear();
    // The same data was accepted at the same point above, while the window's own drag was running.
    // Without that drag the Trash has no rows to delete and refuses.
    EXPECT_FALSE(DropOn(Trash(window), QPoint(3, 3), other.get()));
    QTest::qWait(0);
    EXPECT_TRUE(commands.empty());
}

TEST_F(TransferWindowDragDrop, RowsDroppedOnAFileManagerDownloadIntoTheFolderItNames) {
    TransferWindowController& window = OpenDefault();
    const std::string folder = TestSupport::MakeTemporaryFolder("direct save");
    window.SelectCodedNamesAtIndexes(Indexes(window, {"a", "sub"}), false);
    struct Case {
        const char* name;
        boost::optional<std::string> uri;
        QByteArray answer;
        bool downloads;
    };
    // The folder was asked for with a space in its name, which is %20 here and a plain space in
    // the unencoded case, so the two forms really differ.
    const std::string encoded =
        QUrl::fromLocalFile(QString::fromStdString(folder + "/a")).toString(QUrl::FullyEncoded).toStdString();
    const Case cases[] = {
        {"this host's folder", encoded, "S", true},
        {"localhost", "file://localhost" + encoded.substr(7), "S", true},
        {"unencoded", "file://" + folder + "/a", "S", true},
        {"another host", "file://elsewhere.example" + encoded.substr(7), "F", false},
        {"no such folder", std::string("file:///no/such/folder/a"), "F", false},
        {"not a file URI", std::string("http://example.com/a"), "F", false},
        {"no URI at all", boost::none, "E", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.uri.value_or("none"));
        commands.clear();
        AppKit::TransferWindowDragDrop::SetDragRunner([&](QDrag& drag, Qt::DropActions) {
            const QStringList formats = drag.mimeData()->formats();
            // The direct save type has to lead, and no text is offered that a target could take in
            // place of the files.
            EXPECT_EQ(formats.value(0), AppKit::kDirectSaveType);
            EXPECT_FALSE(formats.contains("text/plain"));
            EXPECT_FALSE(drag.mimeData()->hasText());
            // Plays the part of the file manager, which names the place while the drag is still
            // going on; that is why the call stands inside the runner.
            EXPECT_EQ(window.DragDrop()->AnswerDirectSave(c.uri), c.answer);
            if (c.downloads) { // a second request of the same drag downloads nothing more
                EXPECT_EQ(window.DragDrop()->AnswerDirectSave(c.uri), "S");
            }
        });
        window.DragDrop()->StartDrag();
        if (!c.downloads) {
            EXPECT_TRUE(commands.empty());
            continue;
        }
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].cmd, CMD_GET);
        EXPECT_EQ(commands[0].window, window.Record());
        // The URI names just a, yet both selected rows are downloaded: the last part of the URI is
        // cut off and the folder before it becomes the destination.
        EXPECT_EQ(commands[0].names, (std::vector<std::string>{"a", "sub"}));
        EXPECT_TRUE(commands[0].files.empty());
        EXPECT_EQ(commands[0].destination, folder);
        EXPECT_EQ(commands[0].flags, 0u);
    }

    // Without an X server the drag's own request finds no URI and answers with an error.
    commands.clear();
    AppKit::TransferWindowDragDrop::SetDragRunner([&](QDrag& drag, Qt::DropActions) {
        // Reading this format is itself the request, so it gives the same answer as the case
        // without a URI.
        EXPECT_EQ(drag.mimeData()->data(AppKit::kDirectSaveType), "E");
    });
    window.DragDrop()->StartDrag();
    EXPECT_TRUE(commands.empty());
}

} // namespace
