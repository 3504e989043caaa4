// The figures a window tells of its uploads. A text file put to proftpd, which keeps its lines with
// LF: the window's Size column shows the file as the server keeps it at once, as a refresh shows
// it, not the bytes that went (a screenshot of the window is kept in the build tree's
// test-artifacts/uploaded-item-size/). Files of a few bytes, 300,000 bytes and several MiB put to
// vsftpd: each one's transcript line has the rate its bytes moved at, never 0 bytes/sec.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/PutCommandSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

class UploadFigures : public QtTransferWindowTest {
protected:
    // The text of the Size column in the row of the name; empty when it is not listed.
    static std::string SizeShown(AppKit::TransferWindowController& window, const std::string& name) {
        const QTableView& table = *window.Window()->findChild<QTableView*>("fileListTableView");
        const QAbstractItemModel& model = *table.model();
        int size = -1;
        for (int column = 0; column < model.columnCount(); ++column)
            if (model.headerData(column, Qt::Horizontal).toString() == QStringLiteral("Size"))
                size = column;
        for (int row = 0; size >= 0 && row < model.rowCount(); ++row)
            if (model.data(model.index(row, 0)).toString().toStdString() == name)
                return model.data(model.index(row, size)).toString().toStdString();
        return std::string();
    }
};

TEST_F(UploadFigures, ATextUploadShowsTheSizeTheServerKeeps) {
    InstallFileTypeRegistry();
    const std::string root = TestSupport::MakeTemporaryFolder("uploaded-size-root");
    const std::string local = TestSupport::MakeTemporaryFolder("uploaded-size-local");
    // 39 bytes with CR LF, 37 with LF.
    const std::string text = "The first line of it\r\nand the second.\r\n";
    TestSupport::WriteWholeFile(local + "/notes.txt", text);
    const Server server(Kind::Proftpd, root);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::TransferWindowController* window = OpenWindow(server.Location(true)->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets));
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();

    ASSERT_EQ(PutOne(w, boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions()),
                     local + "/notes.txt", "notes.txt", Formats(kText, kText)),
              noErr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w) && !SizeShown(*window, "notes.txt").empty(); },
                                kDesktopWindowWait))
        << GetTranscriptWindow().Text();
    struct stat stored;
    ASSERT_EQ(stat((root + "/notes.txt").c_str(), &stored), 0);
    ASSERT_EQ(SInt64(stored.st_size), SInt64(text.size()) - 2);
    const std::string shown = SizeShown(*window, "notes.txt");
    const std::string artifacts = std::string(QUARN_ARTIFACTS_DIR) + "/uploaded-item-size";
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(window->Window()->grab().save(QString::fromStdString(artifacts + "/after-upload.png")));

    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait));
    EXPECT_EQ(shown, SizeShown(*window, "notes.txt"));
    EXPECT_NE(shown.find("37"), std::string::npos) << shown;
    SetSessionInterface(mInterface);
}

// These files move in well under a second to a server on this machine: their rates are measured
// finer than the ticks, and the line of each has one above 0 (as it would after a second too: the
// smallest has more bytes than the wait for it has seconds).
TEST_F(UploadFigures, EveryUploadLogsTheRateItsBytesMovedAt) {
    const std::string root = TestSupport::MakeTemporaryFolder("upload-rate-root");
    const std::string local = TestSupport::MakeTemporaryFolder("upload-rate-local");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::TransferWindowController* window = OpenActiveWindow(server);
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();
    for (const SInt64 size : {SInt64(64), SInt64(300000), SInt64(6 * 1024 * 1024)}) {
        const std::string name = "rate-" + std::to_string(size) + ".bin";
        SCOPED_TRACE(name);
        TestSupport::WriteWholeFile(local + "/" + name, TestSupport::RandomBytes(size_t(size), 11));
        const std::vector<std::string> lines = FTPTest::TranscriptLinesWritten([&] {
            ASSERT_EQ(PutOne(w, boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions()),
                             local + "/" + name, name, Formats(kRaw, kRaw)),
                      noErr);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return Idle(w) && w->location.file_list->Find(name.c_str(), true) > 0; },
                kDesktopWindowWait))
                << quarn_state_name(w->quarn_state);
        });
        const std::regex finished("Successful upload of " + name +
                                  "( as binary data)? \\(([0-9,]+) bytes, ([0-9,]+) bytes/sec, .*");
        std::smatch figures;
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
            return std::regex_match(text, figures, finished);
        });
        ASSERT_NE(line, lines.end()) << "no rate in the line of the upload: "
                                     << ::testing::PrintToString(lines);
        const auto number = [](std::string text) {
            text.erase(std::remove(text.begin(), text.end(), ','), text.end());
            return std::stoll(text);
        };
        EXPECT_EQ(number(figures[2]), size);
        EXPECT_GT(number(figures[3]), 0);
    }
    SetSessionInterface(mInterface);
}

} // namespace
