// A window's status pane over several transfers from the tests' own vsftpd: each Get (a big file,
// another big file, a folder after them, a double-click's get) shows its own figures from its own
// zero, its bar its own fraction from the first value written, a time left only beside a rate,
// and no rate it has not measured. The ticks are the test's, moved a little at every turn of the
// loop, so that rates come from ticks and not from how fast the machine is.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

// Every text written, in order.
class RecordingTextField : public StatusTextField {
public:
    void SetStdStringValue(const std::string& utf8) override {
        mValue = utf8;
        texts.push_back(utf8);
    }
    std::string StdStringValue() const override { return mValue; }
    std::vector<std::string> texts;

private:
    std::string mValue;
};

// Every fraction the bar showed while it was shown and determinate, in order.
class RecordingProgressBar : public HeadlessStatusProgressBar {
public:
    void SetDoubleValue(double value) override {
        HeadlessStatusProgressBar::SetDoubleValue(value);
        mPending = true;
    }
    void SetHidden(bool hidden) override {
        HeadlessStatusProgressBar::SetHidden(hidden);
        // The pane sets the value, then the bar's form, then shows it.
        if (!hidden && mPending && !IsIndeterminate() && MaxValue() > 0)
            fractions.push_back(DoubleValue() / MaxValue());
        mPending = false;
    }
    std::vector<double> fractions;

private:
    bool mPending = false;
};

// A byte count of the pane ("1.5", "458.9KB", "999 bytes") in bytes, the unit of a bare number
// being unit's; the base does not matter as long as both sides use the same.
double Bytes(const std::string& number, const std::string& unit) {
    static const std::map<std::string, double> units{
        {"", 1}, {" bytes", 1}, {"KB", 1e3}, {"MB", 1e6}, {"GB", 1e9}};
    std::string digits;
    for (char c : number)
        if (c != ',')
            digits += c;
    return std::stod(digits) * units.at(unit);
}

struct Figures {
    bool parsed = false;
    double done = 0, total = -1; // total -1: none shown ("of ?" or no total)
    double unit = 1;             // what the last shown digit of done may be off by
    bool rate = false, zeroRate = false, remaining = false;
};

// The progress line's figures: "A of B[, rate[, T remaining| (stalled)]]", "A of ?, rate", "A".
Figures Read(const std::string& text) {
    static const std::regex form("([0-9.,]+)( bytes|KB|MB|GB)?(?: of (?:([0-9.,]+)( bytes|KB|MB|GB)|\\?))?(, "
                                 "([0-9.,]+)( bytes|KB|MB|GB)/s)?"
                                 "(, [0-9:]+ remaining| \\(stalled\\))?");
    Figures figures;
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return figures;
    figures.parsed = true;
    if (m[3].matched) {
        figures.total = Bytes(m[3], m[4]);
        figures.done = Bytes(m[1], m[2].matched ? m[2].str() : m[4].str());
        figures.unit = Bytes("0.1", m[2].matched ? m[2].str() : m[4].str());
    } else {
        figures.done = Bytes(m[1], m[2]);
        figures.unit = Bytes("0.1", m[2]);
    }
    figures.rate = m[5].matched;
    figures.zeroRate = m[5].matched && Bytes(m[6], m[7]) == 0;
    figures.remaining = m[8].matched && m[8].str().find("remaining") != std::string::npos;
    return figures;
}

// The time of a progress text's "m:ss remaining" in seconds; -1 without one.
double SecondsLeft(const std::string& text) {
    static const std::regex left(", ([0-9]+):([0-9][0-9]) remaining$");
    std::smatch m;
    return std::regex_search(text, m, left) ? std::stod(m[1]) * 60 + std::stod(m[2]) : -1;
}

// The rate of a progress text in bytes a second; -1 without one.
double RateOf(const std::string& text) {
    static const std::regex rate(", ([0-9.,]+)( bytes|KB|MB|GB)/s");
    std::smatch m;
    return std::regex_search(text, m, rate) ? Bytes(m[1], m[2]) : -1;
}

class SessionProgress : public ServerSessionTestBase {
protected:
    void TearDown() override {
        for (TransferWindow* w : mOpened)
            w->progress.status_ui = nullptr;
        ServerSessionTestBase::TearDown();
    }

    // The window's item of that name as a selection gives it, with its size; none when the
    // listing has no such item.
    static CodedFFnameList Listed(const TransferWindow* w, const char* name) {
        CodedFFnameList names;
        CodedFFname item;
        if (w->location.file_list &&
            w->location.file_list->Get(w->location.file_list->Find(name, true), &item))
            names.Append(item);
        return names;
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("progress-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    ScopedPreference<bool> mOverall{DisplayOverallProgress, true};
    ScopedUserLocale mLocale{"en_US"};
};

TEST_F(SessionProgress, EachTransferOfAWindowShowsItsOwnFigures) {
    const std::string root = TestSupport::MakeTemporaryFolder("progress-root");
    constexpr size_t kBig = 12 << 20;
    TestSupport::WriteWholeFile(root + "/big.bin", TestSupport::RandomBytes(kBig, 31));
    TestSupport::WriteWholeFile(root + "/other.bin", TestSupport::RandomBytes(kBig, 32));
    TestSupport::WriteWholeFile(root + "/third.bin", TestSupport::RandomBytes(kBig, 33));
    ASSERT_EQ(::mkdir((root + "/tree").c_str(), 0755), 0);
    for (int i = 0; i < 4; ++i)
        TestSupport::WriteWholeFile(root + "/tree/f" + std::to_string(i),
                                    TestSupport::RandomBytes(300000, 40 + i));
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();

    TestTicks ticks(5000);
    TransferWindow* w = NewWindow(245, server.AuthCode());
    const auto progress = std::make_shared<RecordingTextField>();
    const auto bar = std::make_shared<RecordingProgressBar>();
    const std::unique_ptr<TransferStatusUI> status(new TransferStatusUI(
        w->quarn_state, std::make_shared<HeadlessStatusTextField>(), progress, bar, SInt32(w->serial)));
    w->progress.status_ui = status.get();
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);

    const struct {
        const char* name;
        int cmd;
        const char* item;
        int code;
        double size;
    } cases[] = {
        {"a big file", CMD_GET, "big.bin", kCodedFile, double(kBig)},
        {"a second big file", CMD_GET, "other.bin", kCodedFile, double(kBig)},
        {"a folder after the big files", CMD_GET, "tree", kCodedFolder, 4 * 300000.0},
        {"a double-click's get after the folder", CMD_OPEN_OR_GET, "third.bin", kCodedFile, double(kBig)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress->texts.clear();
        bar->fractions.clear();
        // The item as the window lists it, with its size, as a selection gives it.
        CodedFFnameList names;
        CodedFFname item;
        ASSERT_TRUE(w->location.file_list &&
                    w->location.file_list->Get(w->location.file_list->Find(c.item, true), &item));
        ASSERT_EQ(item.code, c.code);
        names.Append(item);
        ASSERT_EQ(Command(c.cmd, w, server.Location(), &names), noErr);
        // A tenth of a second of ticks at every turn: a stall would take ten minutes of turns.
        ASSERT_TRUE(RunUntil(
            [&] {
                ticks.Advance(6);
                return Resting(w);
            },
            120s))
            << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();

        // The bar starts near its empty end and never passes its full end.
        ASSERT_FALSE(bar->fractions.empty());
        EXPECT_LT(bar->fractions.front(), 0.5) << bar->fractions.front();
        for (double fraction : bar->fractions)
            EXPECT_LE(fraction, 1.0);
        // The texts count this transfer only, against its own total, with a time left only
        // beside a rate, and no rate of nothing.
        int counted = 0;
        for (const std::string& text : progress->texts) {
            if (text.empty())
                continue;
            const Figures figures = Read(text);
            ASSERT_TRUE(figures.parsed) << text;
            ++counted;
            EXPECT_LE(figures.done, c.size + figures.unit) << text;
            if (figures.total >= 0) {
                EXPECT_NEAR(figures.total, c.size, c.size * 0.01) << text;
                EXPECT_LE(figures.done, figures.total + figures.unit) << text;
            }
            EXPECT_FALSE(figures.zeroRate) << text;
            if (figures.remaining) {
                EXPECT_TRUE(figures.rate) << text;
            }
        }
        EXPECT_GT(counted, 0);
        // The first figures written are this transfer's beginning.
        for (const std::string& text : progress->texts) {
            if (text.empty())
                continue;
            EXPECT_LT(Read(text).done, c.size / 2) << text;
            break;
        }
    }
}

// Get again of a download stopped halfway goes on from its partial file: the time left is what is
// still to come at the pace this run measured, not a pace that counts the bytes the partial file
// held, and the bar stands at the fraction of the whole file from its first value. The ticks are
// the test's, moved by the bytes that came, a second for each megabyte; the server sends at most
// 8 MB a second of real time, so that the pane is drawn many times on the way.
TEST_F(SessionProgress, AResumedDownloadShowsTheTimeLeftAtThisRunsPaceAndTheWholeFilesFraction) {
    const std::string root = TestSupport::MakeTemporaryFolder("progress-resume");
    constexpr size_t kSize = 48 << 20;
    constexpr SInt64 kStopAfter = 24 << 20;
    TestSupport::WriteWholeFile(root + "/big.bin", TestSupport::RandomBytes(kSize, 61));
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(),
                        {"local_max_rate=8000000", "anon_max_rate=8000000"});
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ScopedPreference<bool> noRetry(DisableAutoRetry, true);
    ScopedPreference<bool> base(KilobyteIs1024Bytes, false);

    TestTicks ticks(5000);
    TransferWindow* w = NewWindow(246, server.AuthCode());
    const auto statusLine = std::make_shared<RecordingTextField>();
    const auto progress = std::make_shared<RecordingTextField>();
    const auto bar = std::make_shared<RecordingProgressBar>();
    const std::unique_ptr<TransferStatusUI> status(
        new TransferStatusUI(w->quarn_state, statusLine, progress, bar, SInt32(w->serial)));
    w->progress.status_ui = status.get();
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    CodedFFnameList names = Listed(w, "big.bin");
    ASSERT_EQ(names.Count(), 1);

    ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
    ASSERT_TRUE(RunUntil(
        [&] {
            ticks.Advance(6);
            return w->quarn_state == RGET_RETRIEVING && w->progress.download_bytes >= kStopAfter;
        },
        60s))
        << quarn_state_name(w->quarn_state);
    stop_current_operation(w);
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
    const SInt64 held = SInt64(TestSupport::ReadWholeFile(mDownloads + "/big.bin.part").size());
    ASSERT_GE(held, kStopAfter);

    progress->texts.clear();
    bar->fractions.clear();
    ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
    const UInt32 start = ticks.Now();
    ASSERT_TRUE(RunUntil(
        [&] {
            const SInt64 moved = std::max<SInt64>(0, w->progress.download_bytes - held);
            const UInt32 due = start + UInt32(moved * 60 / 1000000);
            ticks.Advance(due > ticks.Now() ? due - ticks.Now() : 1);
            return Resting(w);
        },
        120s))
        << quarn_state_name(w->quarn_state);
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/big.bin").size(), kSize);

    // The bar starts where the partial file ended, never below it.
    ASSERT_FALSE(bar->fractions.empty());
    for (double fraction : bar->fractions)
        EXPECT_GE(fraction, double(held) / double(kSize) - 0.01) << fraction;
    // Every time left is the bytes to come over the rate beside it.
    int timed = 0;
    for (const std::string& text : progress->texts) {
        const double left = SecondsLeft(text);
        if (left < 0)
            continue;
        const Figures figures = Read(text);
        ASSERT_TRUE(figures.parsed) << text;
        const double rate = RateOf(text);
        ASSERT_GT(rate, 0) << text;
        const double expected = (figures.total - figures.done) / rate;
        if (expected < 3)
            continue;
        ++timed;
        EXPECT_NEAR(left, expected, 1 + expected * 0.1) << text;
    }
    EXPECT_GT(timed, 0) << ::testing::PrintToString(progress->texts);
    // The finished status says where the file is.
    const std::string finished =
        "Transfer of big.bin to " + TestSupport::AsShownFromHome(mDownloads) + " complete.";
    EXPECT_TRUE(RunUntil(
        [&] {
            ticks.Advance(6);
            return statusLine->StdStringValue() == finished;
        },
        10s))
        << statusLine->StdStringValue();
}

// A finished download's status line says where the file is kept, under which name when a clash
// numbered it, and, the first time only, that Quarn had to make the folder.
TEST_F(SessionProgress, AFinishedDownloadSaysWhereItIsKept) {
    const std::string root = TestSupport::MakeTemporaryFolder("progress-place");
    TestSupport::WriteWholeFile(root + "/hello.txt", "hello\n");
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // A download folder that is missing: reading it makes it.
    const std::string made = TestSupport::MakeTemporaryFolder("progress-place-parent") + "/Incoming";
    ScopedEnvironment named{{"DownloadFolder", made.c_str()}};
    // Read afresh: the variable comes before the stored folder.
    DownloadFolder.Forget();

    TransferWindow* w = NewWindow(247, server.AuthCode());
    const auto statusLine = std::make_shared<RecordingTextField>();
    const std::unique_ptr<TransferStatusUI> status(
        new TransferStatusUI(w->quarn_state, statusLine, std::make_shared<HeadlessStatusTextField>(),
                             std::make_shared<HeadlessStatusProgressBar>(), SInt32(w->serial)));
    w->progress.status_ui = status.get();
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    CodedFFnameList names = Listed(w, "hello.txt");
    ASSERT_EQ(names.Count(), 1);

    const struct {
        const char* name;
        std::string text;
    } gets[] = {
        {"into the folder Quarn made",
         "Transfer of hello.txt to the new folder " + TestSupport::AsShownFromHome(made) + " complete."},
        {"beside the first one",
         "Transfer of hello.txt to " + TestSupport::AsShownFromHome(made) + " as hello 1.txt complete."},
        {"beside both",
         "Transfer of hello.txt to " + TestSupport::AsShownFromHome(made) + " as hello 2.txt complete."},
    };
    for (const auto& get : gets) {
        SCOPED_TRACE(get.name);
        ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_TRUE(RunUntil([&] { return statusLine->StdStringValue() == get.text; }, 10s))
            << statusLine->StdStringValue();
    }
    EXPECT_EQ(TestSupport::FolderEntries(made),
              (std::vector<std::string>{"hello 1.txt", "hello 2.txt", "hello.txt"}));
}

} // namespace
