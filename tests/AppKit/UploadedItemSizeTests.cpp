// A text file put into a window on proftpd, which keeps its lines with LF: the window's Size column
// shows the file as the server keeps it at once, as a refresh shows it, not the bytes that went. A
// screenshot of the window is kept in the build tree's test-artifacts/uploaded-item-size/.
#include <sys/stat.h>

#include <filesystem>
#include <string>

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
#include "tests/support/TestSupport.h"

namespace {

class UploadedItemSize : public QtTransferWindowTest {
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

TEST_F(UploadedItemSize, ATextUploadShowsTheSizeTheServerKeeps) {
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

} // namespace
