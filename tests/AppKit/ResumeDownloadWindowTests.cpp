// The Resume Download window over the process-wide resume records: its rows and their texts, what
// can be selected, Remove, Help, the failures Resume reports, and a download stopped halfway on
// the tests' vsftpd that the window lists at once and resumes to the last byte.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/RestartRecordsSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnController.h"
#include "AppKit/ResumeDownloadWindowController.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"

using namespace std::chrono_literals;

namespace {

using AppKit::ResumeDownloadWindowController;

// True for a folder as well as a file, and false whenever stat fails, whatever the reason.
bool Exists(const std::string& path) {
    // The word struct is needed here, as stat is also the name of the function called next.
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0;
}

// The window's widgets, found by name.
QWidget* Window() {
    return ResumeDownloadWindowController::Shared().Window();
}
// The view is looked up at each call and dereferenced at once, so the window must have a child of
// that name. The same holds for the buttons.
QTableView& Table() {
    return *Window()->findChild<QTableView*>("tableView");
}
QPushButton& Button(const char* name) {
    return *Window()->findChild<QPushButton*>(name);
}

// Read from the model and not from the view, so it works while the window is hidden. A role
// without data gives an empty string.
std::string Cell(int row, int column, int role = Qt::DisplayRole) {
    const QAbstractItemModel& model = *Table().model();
    return model.data(model.index(row, column), role).toString().toStdString();
}

int Rows() {
    return Table().model()->rowCount();
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int row = 0; row < Rows(); ++row)
        names.push_back(Cell(row, 0));
    return names;
}

// Gives the first row with that name, or -1 if there is none. Tests look rows up this way because
// the order of the rows is the record list's, not the order in which a test stored them.
int RowNamed(const std::string& name) {
    const std::vector<std::string> names = Names();
    for (size_t row = 0; row < names.size(); ++row)
        if (names[row] == name)
            return int(row);
    return -1;
}

// A click on the row's first cell, as the pointer makes it.
void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The click goes to the viewport, since visualRect gives the cell's place in the viewport's
    // coordinates.
    QTableView& table = Table();
    const QModelIndex index = table.model()->index(row, 0);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers, table.visualRect(index).center());
}

// Sorted, because the selection model promises no order and the tests compare whole lists.
std::vector<int> SelectedRows() {
    std::vector<int> rows;
    for (const QModelIndex& index : Table().selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The named record by its remote file's name.
RestartInfo* RecordNamed(const std::string& name) {
    // Walks the whole list, hidden records included, so a test can still find a record that has no
    // row.
    for (RestartInfo* record = RestartInfoList(); record; record = record->next) {
        const std::string url(record->url.data());
        // The slash makes the whole last part of the URL match, so "a.bin" does not find
        // "data.bin".
        const std::string end = "/" + name;
        if (url.size() >= end.size() && url.compare(url.size() - end.size(), end.size(), end) == 0)
            return record;
    }
    return nullptr;
}

// A failed assertion here returns from this helper only, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void ShowWindow() {
    AppKit::ShowResumeDownloadWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
}

// The engine's window interface in Qt tells the window.
void RecordsChanged() {
    // Tests that change records directly must call this afterwards, before they look at rows,
    // selection or buttons.
    AppKit::QtSessionInterface().ResumeRecordsChanged();
}

// The statuses the error handler was given while it was installed.
class RecordedErrors {
public:
    // The code is taken from the exception being handled at that moment, so the handler has to run
    // inside the catch. It holds a pointer to this object, which must therefore stay where it was
    // made.
    RecordedErrors() : mScope(ErrorHandler([this] { codes.push_back(ErrorCodeFromCurrentException()); })) {}
    std::vector<int> codes;

private:
    // Declared after codes, so the list exists before the handler is installed and is still there
    // when the scope ends.
    ScopedErrorHandler mScope;
};

// The records and the window are shared by the whole process, so each test starts and ends with no
// records in memory or in the store, and with the window told so.
class ResumeDownloadWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetRestartInfosForTesting();
        RemoveStoredResumeRecordsForTesting();
        // Comes last, so that the window reads the list once it has been emptied.
        RecordsChanged();
    }
    void TearDown() override {
        Window()->hide();
        ForgetRestartInfosForTesting();
        RemoveStoredResumeRecordsForTesting();
        RecordsChanged();
    }

    // A stored record of the download of the URL's file into a partial file of that name, as a
    // launch lists it.
    void StoreRecord(const std::string& name, SInt64 total, SInt64 received, bool hidden = false) {
        // Only writes the record to the store. It becomes a row after Launch has read the store
        // into the list, so tests store all their records first.
        RestartInfo record;
        record.local_file = MakePartialFile(mFolder + "/" + name + ".part", 10);
        // The same 10 as given to MakePartialFile. The received count is a separate figure for the
        // texts and need not match: "unknown.bin" claims 500.
        record.data_fork_size = 10;
        record.total_size = total;
        record.bytes_received = received;
        record.hidden = hidden;
        const std::string url = "ftp://u@ftp.example.org/pub/" + name;
        record.url.assign(url.begin(), url.end());
        // The URL is a vector of characters that is read as a C string, so it needs its own
        // terminator.
        record.url.push_back('\0');
        std::vector<char> form;
        ASSERT_EQ(FlattenRestartInfo(record, &form), noErr);
        SInt16 id = 0;
        ASSERT_EQ(StoreRestartInfoRecord(form, 0, &id), noErr);
    }
    // Loads first and tells the window second, since the window shows what is in the list when it
    // is told.
    void Launch() {
        LoadRestartInfosAtLaunch();
        RecordsChanged();
    }

    const std::string mFolder = TestSupport::MakeTemporaryFolder("resume-window");
};

TEST_F(ResumeDownloadWindow, EachVisibleRecordIsARowWithItsNameRemainingAndTotal) {
    // Total and received lead to the two texts. A total of 0 means the size is unknown. The
    // percentage is cut and not rounded: 999 of 1000 is 99.9 and shows as 99. The hidden record
    // has no row, so its texts are never compared.
    struct Case {
        const char* name;
        SInt64 total, received;
        std::string remaining, totalText;
    } cases[] = {
        {"unknown.bin", 0, 500, "Unknown", "Unknown"},
        {"barely.bin", 1000, 1, short_friendly_byte_count(999) + " (99%)", short_friendly_byte_count(1000)},
        {"half.iso", 4 << 20, 2 << 20, short_friendly_byte_count(2 << 20) + " (50%)",
         short_friendly_byte_count(4 << 20)},
        // More arrived than was expected: nothing is left to come.
        {"grew.txt", 100, 150, short_friendly_byte_count(0) + " (0%)", short_friendly_byte_count(100)},
        {"hidden.bin", 1000, 1, "", ""},
    };
    // Cases are found by name, as the rows need not come in the order of the table. The pointers
    // stay good because the array outlives the map.
    std::map<std::string, const Case*> byName;
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(
            StoreRecord(c.name, c.total, c.received, c.name == std::string("hidden.bin")));
        byName[c.name] = &c;
    }
    Launch();

    // The rows follow the list, without the hidden record.
    std::vector<std::string> listed;
    // The expected names come from the record list itself, as the part of each URL after its last
    // slash, so the order is checked along with the names.
    for (const RestartInfo* record = RestartInfoList(); record; record = record->next)
        if (!record->hidden) {
            const std::string url(record->url.data());
            listed.push_back(url.substr(url.rfind('/') + 1));
        }
    // Five records were stored and one of them is hidden.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(Names(), listed);
    for (int row = 0; row < Rows(); ++row) {
        // An unexpected name makes at throw, which fails the test instead of comparing with a
        // wrong case.
        const Case& c = *byName.at(Cell(row, 0));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cell(row, 1), c.remaining);
        EXPECT_EQ(Cell(row, 2), c.totalText);
        EXPECT_EQ(Cell(row, 0, AppKit::kResumeDownloadCellIdentifierRole), "ResumeDownloadNameCell");
        EXPECT_EQ(Cell(row, 1, AppKit::kResumeDownloadCellIdentifierRole), "ResumeDownloadRemainingCell");
        EXPECT_EQ(Cell(row, 2, AppKit::kResumeDownloadCellIdentifierRole), "ResumeDownloadTotalCell");
    }
    std::vector<std::string> identifiers;
    for (int column = 0; column < Table().model()->columnCount(); ++column)
        identifiers.push_back(
            Table()
                .model()
                ->headerData(column, Qt::Horizontal, AppKit::kResumeDownloadColumnIdentifierRole)
                .toString()
                .toStdString());
    EXPECT_EQ(identifiers, (std::vector<std::string>{"Name", "Remaining", "Total"}));

    // A record hidden between others leaves the rows on either side.
    RestartInfo* middle = RecordNamed(listed[1]);
    // Changed in the live record, so telling the window is enough and no second launch is needed.
    middle->hidden = 1;
    RecordsChanged();
    EXPECT_EQ(Names(), (std::vector<std::string>{listed[0], listed[2], listed[3]}));
}

TEST_F(ResumeDownloadWindow, ARecordInProgressIsGreyAndUnselectableAndTheButtonsFollowTheSelection) {
    ASSERT_NO_FATAL_FAILURE(StoreRecord("one.bin", 1000, 10));
    ASSERT_NO_FATAL_FAILURE(StoreRecord("two.bin", 1000, 10));
    Launch();
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    QPushButton& resume = Button("resumeButton");
    QPushButton& remove = Button("removeButton");
    // Nothing is selected yet, and both buttons need a selection.
    EXPECT_FALSE(resume.isEnabled());
    EXPECT_FALSE(remove.isEnabled());

    RestartInfo* running = RecordNamed("one.bin");
    // Set by hand to stand for a running download, so no server is needed. The window goes by this
    // mark.
    running->in_progress = 1;
    RecordsChanged();
    const int runningRow = RowNamed("one.bin");
    const int otherRow = RowNamed("two.bin");
    const QAbstractItemModel& model = *Table().model();
    const QColor placeholder = QApplication::palette().color(QPalette::PlaceholderText);
    // The whole row is grey, not just its name. Other rows give no brush at all, which leaves them
    // the view's normal colour.
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(model.data(model.index(runningRow, column), Qt::ForegroundRole).value<QBrush>().color(),
                  placeholder);
        EXPECT_FALSE(model.data(model.index(otherRow, column), Qt::ForegroundRole).isValid());
    }

    // The click lands on the row but selects nothing, so the buttons stay off.
    ClickRow(runningRow);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_FALSE(resume.isEnabled());
    ClickRow(otherRow);
    EXPECT_EQ(SelectedRows(), std::vector<int>{otherRow});
    EXPECT_TRUE(resume.isEnabled());
    EXPECT_TRUE(remove.isEnabled());

    // The selected record's download starts elsewhere: it can no longer be selected.
    running->in_progress = 0;
    // The marks change places: the selected record is now the one in progress, and the reload has
    // to drop the selection and turn both buttons off.
    RecordNamed("two.bin")->in_progress = 1;
    RecordsChanged();
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_FALSE(resume.isEnabled());
    EXPECT_FALSE(remove.isEnabled());
    // The rows change under a selection: it stays on its record, wherever that row went.
    ClickRow(RowNamed("one.bin"));
    // Goes to the store only, so the list is forgotten and read again to show it. The marks set
    // above were made in memory and are not relied on after this.
    ASSERT_NO_FATAL_FAILURE(StoreRecord("three.bin", 1000, 10));
    ForgetRestartInfosForTesting();
    Launch();
    ASSERT_EQ(Rows(), 3);
    // The row is looked up again by name, because the new record may have moved it.
    EXPECT_EQ(SelectedRows(), std::vector<int>{RowNamed("one.bin")});
    EXPECT_TRUE(resume.isEnabled());
}

TEST_F(ResumeDownloadWindow, RemoveHidesTheSelectedRecordsForGoodAndKeepsTheirPartialFiles) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ASSERT_NO_FATAL_FAILURE(StoreRecord(name, 1000, 10));
    Launch();
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    // Qt matches keyboard shortcuts against the active window, so the test waits for that before
    // it presses Delete.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    const std::vector<std::string> before = Names();
    ASSERT_EQ(before.size(), 3u);

    // Rows 0 and 2, then the Delete key.
    ClickRow(0);
    // Control adds this row to the selection, where a plain click would replace row 0.
    ClickRow(2, Qt::ControlModifier);
    ASSERT_EQ(SelectedRows(), (std::vector<int>{0, 2}));
    QTest::keyClick(&Table(), Qt::Key_Delete);
    EXPECT_EQ(Names(), std::vector<std::string>{before[1]});
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_FALSE(Button("resumeButton").isEnabled());
    for (const std::string& name : {before[0], before[2]}) {
        // Found although it has no row any more: Remove marks the record hidden and leaves it in
        // the list, with its id.
        const RestartInfo* record = RecordNamed(name);
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->hidden, 1) << name;
        EXPECT_NE(record->record_id, 0) << name;
        // The partial file can still be resumed from a file manager.
        EXPECT_TRUE(Exists(mFolder + "/" + name + ".part")) << name;
    }
    // One visible record is left, which is enough.
    EXPECT_TRUE(AppKit::HasResumableDownloads());

    // A later launch: hidden as they were stored.
    ForgetRestartInfosForTesting();
    // Read back from the store, so the marks must have been saved there and not only set in
    // memory.
    Launch();
    EXPECT_EQ(Names(), std::vector<std::string>{before[1]});
    size_t listed = 0;
    for (const RestartInfo* record = RestartInfoList(); record; record = record->next)
        ++listed;
    // Counts the hidden records too: two hidden and one visible.
    EXPECT_EQ(listed, 3u);

    // The last one by the Remove button: nothing is left to resume.
    ClickRow(0);
    Button("removeButton").click();
    EXPECT_EQ(Rows(), 0);
    // All three records are hidden by now, and hidden ones do not count as resumable.
    EXPECT_FALSE(AppKit::HasResumableDownloads());
    EXPECT_FALSE(Button("removeButton").isEnabled());
}

TEST_F(ResumeDownloadWindow, HelpOpensTheWindowsPage) {
    std::vector<QUrl> opened;
    // Records the address and returns true as if it had been opened, so no browser starts.
    AppKit::QuarnController::Shared().SetURLOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    Button("helpButton").click();
    // Taken out before the first assertion, which could leave the test early: the opener refers to
    // a local vector and the controller is shared by the process.
    AppKit::QuarnController::Shared().SetURLOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    const boost::optional<QUrl> page =
        AppKit::QuarnController::Shared().HelpURL("Windows:ResumeDownloadWindow");
    // Must hold a page before it is dereferenced below.
    ASSERT_TRUE(page);
    EXPECT_EQ(opened[0], *page);
}

// Resume cannot go on from a partial file that is gone or is no file: the error handler hears of
// it, and the record stays as it was.
TEST_F(ResumeDownloadWindow, ResumeReportsAPartialFileThatIsGoneOrNoFile) {
    ASSERT_NO_FATAL_FAILURE(StoreRecord("gone.bin", 1000, 10));
    Launch();
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    RestartInfo* record = RestartInfoList();
    ASSERT_NE(record, nullptr);
    const std::string folder = TestSupport::MakeTemporaryFolder("resume-not-a-file");
    // The cases run in this order on one and the same record: first its partial file is deleted,
    // then the record is pointed at a folder.
    struct Case {
        const char* what;
        int code;
    } cases[] = {{"gone", fnfErr}, {"a folder", kPartialFileMissingErr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.code == fnfErr)
            ASSERT_EQ(std::remove((mFolder + "/gone.bin.part").c_str()), 0);
        else
            record->local_file = RefOf(folder);
        ClickRow(0);
        ASSERT_TRUE(Button("resumeButton").isEnabled());
        // Made anew for each case, so the codes hold this click's errors alone, and exactly one is
        // expected.
        RecordedErrors errors;
        Button("resumeButton").click();
        EXPECT_EQ(errors.codes, std::vector<int>{c.code});
        // A record left marked as in progress would be grey and could not be selected for the next
        // case.
        EXPECT_EQ(record->in_progress, 0);
        EXPECT_EQ(Rows(), 1);
    }
}

// A download stopped halfway on the tests' vsftpd, listed as the engine saves it, resumed from the
// window to the file the server holds, byte for byte.
class ResumeDownloadWindowOnServer : public ServerSessionTestBase {
protected:
    // The engine's headless questions, and the Qt interface's reload of the window.
    class Interface : public HeadlessSessionInterface {
    public:
        // The headless behaviour is kept and the window is told as well, so the engine's own
        // notices reach it and the test need not call RecordsChanged after each stop.
        void ResumeRecordsChanged() override {
            HeadlessSessionInterface::ResumeRecordsChanged();
            RecordsChanged();
        }
    };

    void SetUp() override {
        // The base class sets up first, so that the interface installed here is the one in place
        // when the test runs.
        ServerSessionTestBase::SetUp();
        mInterface = std::make_shared<Interface>();
        SetSessionInterface(mInterface);
        RecordsChanged();
    }
    void TearDown() override {
        Window()->hide();
        ServerSessionTestBase::TearDown();
        // The window outlives the test, so it reads the list once more after the base class has
        // finished.
        RecordsChanged();
    }

    // A get of the file stopped once a megabyte has arrived.
    void StopHalfway(TransferWindow* w, const RemoteItemSpecPtr& location, const std::string& name) {
        CodedFFnameList names;
        CodedFFname item;
        // Cuts a name that is too long for the field and still ends it with a zero.
        std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
        item.code = kCodedFile;
        names.Append(item);
        ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, location, &names), noErr);
        // Waits for the state and the count together, so the stop falls into a running transfer.
        // The count is a minimum: more than a megabyte may have come by the time it is seen.
        ASSERT_TRUE(RunUntil(
            [w] { return w->quarn_state == GET_RETRIEVING && w->progress.download_bytes >= kStopAfter; },
            60s))
            << quarn_state_name(w->quarn_state) << " " << w->progress.download_bytes;
        stop_current_operation(w);
        // The stop is complete only when the window rests again, so the partial file is looked for
        // after that.
        ASSERT_TRUE(RunUntil([w] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(Exists(mDownloads + "/" + name + ".part"));
    }

    // Sixteen times the point at which the get is stopped, which leaves a large part still to
    // come.
    static constexpr size_t kFileSize = 16 << 20;
    static constexpr SInt64 kStopAfter = 1 << 20;
    // Declared before the preference below, whose initial value is built from this path.
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("resume-window-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    // Keeps a stopped get from being taken up again by an automatic retry, so that only the Resume
    // button continues it.
    ScopedPreference<bool> mNoRetry{DisableAutoRetry, true};
};

TEST_F(ResumeDownloadWindowOnServer, AStoppedDownloadIsListedAndResumesToTheLastByte) {
    const std::string root = TestSupport::MakeTemporaryFolder("resume-window-root");
    // Different seeds give two files of equal size and different content, so bytes taken from the
    // wrong one would show in the final comparison.
    const std::string big = TestSupport::RandomBytes(kFileSize, 31);
    const std::string other = TestSupport::RandomBytes(kFileSize, 32);
    TestSupport::WriteWholeFile(root + "/big.bin", big);
    TestSupport::WriteWholeFile(root + "/other.bin", other);
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = NewWindow(250, server.AuthCode());
    // The status pane, from which a record learns the file's size.
    const std::unique_ptr<TransferStatusUI> status(
        new TransferStatusUI(w->quarn_state, std::make_shared<HeadlessStatusTextField>(),
                             std::make_shared<HeadlessStatusTextField>(),
                             std::make_shared<HeadlessStatusProgressBar>(), SInt32(w->serial)));
    // The window keeps a plain pointer while this test owns the pane, so the pointer is cleared
    // again at the end.
    w->progress.status_ui = status.get();
    ASSERT_NO_FATAL_FAILURE(StopHalfway(w, server.Location(), "big.bin"));
    ASSERT_NO_FATAL_FAILURE(StopHalfway(w, server.Location(), "other.bin"));

    // Both are listed, the newest first, without the window being asked to reload.
    ASSERT_EQ(Names(), (std::vector<std::string>{"other.bin", "big.bin"}));
    const RestartInfo* stopped = RecordNamed("big.bin");
    ASSERT_NE(stopped, nullptr);
    // Copied now, because the record is gone once the download is complete and the transcript is
    // checked against this number afterwards.
    const SInt64 held = stopped->bytes_received;
    ASSERT_GE(held, kStopAfter);
    ASSERT_LT(held, SInt64(kFileSize));
    EXPECT_EQ(stopped->total_size, SInt64(kFileSize));
    const SInt64 left = SInt64(kFileSize) - held;
    // Row 1 is big.bin, the older of the two. With 4194304 bytes held, 12582912 are left, and
    // 12582912 * 100 / 16777216 gives "(75%)".
    EXPECT_EQ(Cell(1, 1), short_friendly_byte_count(UInt64(left)) + " (" +
                              std::to_string(left * 100 / SInt64(kFileSize)) + "%)");
    EXPECT_EQ(Cell(1, 2), short_friendly_byte_count(kFileSize));

    // Both selected, big.bin last: Resume goes on with big.bin alone.
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    // The order of the clicks matters: the row clicked last becomes the current one, and that is
    // big.bin.
    ClickRow(0);
    ClickRow(1, Qt::ControlModifier);
    ASSERT_EQ(SelectedRows(), (std::vector<int>{0, 1}));
    RecordedErrors errors;
    const std::string said = TranscriptOf([&] {
        Button("resumeButton").click();
        // The window is already at rest when the button is pressed, so rest alone could end the
        // wait at once. The file under its final name shows that the download was completed.
        ASSERT_TRUE(RunUntil([&] { return Resting(w) && Exists(mDownloads + "/big.bin"); }, 120s))
            << quarn_state_name(w->quarn_state);
    });
    EXPECT_TRUE(errors.codes.empty());
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << "\n" << said;
    // The restart offset equals the bytes held before, so the transfer went on from there and did
    // not begin again at 0.
    EXPECT_NE(said.find("REST " + std::to_string(held)), std::string::npos) << said;
    EXPECT_TRUE(TestSupport::ReadWholeFile(mDownloads + "/big.bin") == big);

    // The finished download's record is gone; the other stays, resumable, still selected.
    EXPECT_EQ(RecordNamed("big.bin"), nullptr);
    EXPECT_EQ(Names(), std::vector<std::string>{"other.bin"});
    // The same record as before in the same row: other.bin was row 0 above big.bin and was
    // selected along with it.
    EXPECT_EQ(SelectedRows(), std::vector<int>{0});
    ASSERT_NE(RecordNamed("other.bin"), nullptr);
    // Being selected with big.bin did not start it: it is not in progress, and it still has just
    // its partial file.
    EXPECT_EQ(RecordNamed("other.bin")->in_progress, 0);
    EXPECT_TRUE(Exists(mDownloads + "/other.bin.part"));
    EXPECT_FALSE(Exists(mDownloads + "/other.bin"));
    // The pane is destroyed when this function returns, while the window's record is still there
    // for the teardown.
    w->progress.status_ui = nullptr;
}

} // namespace
