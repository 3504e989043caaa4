// What a window's status line says once a transfer on the tests' own vsftpd has ended: a folder
// got or put names the folder and how many files came, not only its last file; a download stopped
// halfway names what was stopped and where its partial file is kept, which is there.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/FileManager.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

class EndOfTransferWordsOnVsftpd : public ServerSessionTestBase {
protected:
    void TearDown() override {
        for (TransferWindow* w : mOpened)
            w->progress.status_ui = nullptr;
        ServerSessionTestBase::TearDown();
    }

    // A window on the server with a status line of its own, listing the login folder.
    TransferWindow* Connected(const Server& server, int index) {
        TransferWindow* w = NewWindow(index, server.AuthCode());
        mStatus.reset(new TransferStatusUI(w->quarn_state, mLine, std::make_shared<HeadlessStatusTextField>(),
                                           std::make_shared<HeadlessStatusProgressBar>(), SInt32(w->serial)));
        w->progress.status_ui = mStatus.get();
        EXPECT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        return w;
    }
    // The status line comes to say text (it is redrawn at most every 0.75 s).
    bool Says(const std::string& text) {
        return RunUntil([&] { return mLine->StdStringValue() == text; }, 10s);
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("end-words-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    const std::shared_ptr<HeadlessStatusTextField> mLine = std::make_shared<HeadlessStatusTextField>();
    std::unique_ptr<TransferStatusUI> mStatus;
};

// A folder of three files got, then put back under another name: each end names the folder and
// the three files; the files arrive whole.
TEST_F(EndOfTransferWordsOnVsftpd, AFolderGotOrPutIsNamedWithTheFilesThatCame) {
    const std::string root = TestSupport::MakeTemporaryFolder("end-words-root");
    ASSERT_EQ(::mkdir((root + "/docs").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/docs/sub").c_str(), 0755), 0);
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"})
        TestSupport::WriteWholeFile(root + "/docs/" + name, name);
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(server, 242);

    CodedFFnameList names = NamesOf("docs", kCodedFolder);
    ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_TRUE(Says("Transfer of the folder docs complete: 3 files.")) << mLine->StdStringValue();
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/docs/sub/c.txt"), "sub/c.txt");

    // Back up as "docs copy".
    ASSERT_EQ(::rename((mDownloads + "/docs").c_str(), (mDownloads + "/docs copy").c_str()), 0);
    FSRef folder;
    ASSERT_EQ(
        FSPathMakeRef(reinterpret_cast<const UInt8*>((mDownloads + "/docs copy").c_str()), &folder, nullptr),
        noErr);
    Handle refs = NewHandle(Size(sizeof folder));
    std::memcpy(*refs, &folder, sizeof folder);
    ItemAccessSpecConstOptionalPtr target =
        boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions());
    TransferWindow* chosen = nullptr;
    const OSStatus put = do_command(CommandRequest(CMD_PUT, w).WithItem(target).WithFiles(refs), &chosen);
    DisposeHandle(refs);
    ASSERT_EQ(put, noErr);
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_TRUE(Says("Transfer of the folder docs copy complete: 3 files.")) << mLine->StdStringValue();
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/docs copy/sub/c.txt"), "sub/c.txt");
}

// A large download stopped halfway: the status says so and where the partial file is kept for a
// resume, and the partial file is there with what came.
TEST_F(EndOfTransferWordsOnVsftpd, AStoppedDownloadSaysWhereItsPartialFileIsKept) {
    const std::string root = TestSupport::MakeTemporaryFolder("end-words-stop");
    constexpr size_t kSize = 32 << 20;
    constexpr SInt64 kStopAfter = 4 << 20;
    TestSupport::WriteWholeFile(root + "/big.bin", TestSupport::RandomBytes(kSize, 71));
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(),
                        {"local_max_rate=4000000", "anon_max_rate=4000000"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ScopedPreference<bool> noRetry(DisableAutoRetry, true);
    TransferWindow* w = Connected(server, 243);

    CodedFFnameList names = NamesOf("big.bin", kCodedFile);
    ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
    ASSERT_TRUE(RunUntil([&] { return w->progress.download_bytes >= kStopAfter || Resting(w); }, 60s))
        << quarn_state_name(w->quarn_state);
    ASSERT_FALSE(Resting(w)) << "the download ended before the Stop";
    stop_current_operation(w);
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_TRUE(Says("Stopped getting big.bin; its partial file is kept in " +
                     TestSupport::AsShownFromHome(mDownloads) + " for a resume."))
        << mLine->StdStringValue();
    const std::string partial = TestSupport::ReadWholeFile(mDownloads + "/big.bin.part");
    EXPECT_GE(SInt64(partial.size()), kStopAfter);
    EXPECT_LT(partial.size(), kSize);
    EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"big.bin.part"});
}

} // namespace
