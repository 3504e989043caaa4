/*
 * Checks the wording, the figures and the life cycle of a transfer status by driving it through a
 * transfer: start a file, give its size, count bytes, advance a test clock, end it, then compare
 * the texts. Sixty ticks make a second, so the expected rates can be worked out by hand. A batch
 * is opened by BeginPreparing, SetBatchTotals and BeginBatch, in that order, and spans its files
 * until EndBatch. A resumed file starts with its offset already counted, but rates use only the
 * bytes counted after that. Finish closes the status, and a later change throws.
 */
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Platform/MonotonicClock.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestTicks.h"

namespace {

class TransferStatusTest : public ::testing::Test {
protected:
    // What the transcript received while write ran.
    static std::string TranscriptOf(const std::function<void()>& write) {
        // The transcript window outlives a single call, so only the text past its old length
        // belongs to write. This holds as long as the window only grows at its end while write
        // runs.
        const std::string before = GetTranscriptWindow().Text();
        write();
        return GetTranscriptWindow().Text().substr(before.size());
    }

    TestTicks mTicks{1000};
    // The expected texts group digits with commas, as in "800,000 bytes", so the locale is fixed
    // rather than taken from the machine.
    ScopedUserLocale mLocale{"en_US"};
};

// The completion time is not set by the test, so it is matched by its shape alone.
const char* const kISODate = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";

// A rate is the bytes moved over the time they took: from a second on by the ticks, under a second
// (a small file often ends within the tick it began in) by the monotonic clock's nanoseconds, and
// left out of the line where bytes moved in no time that clock could measure.
TEST_F(TransferStatusTest, EndOfFileTranscriptLines) {
    struct Case {
        const char* name;
        // A start of 0xFFFFFF00 is 256 ticks short of the wrap, so 600 ticks later the counter
        // reads 344. The elapsed time must still come out as 600 ticks, or 0:10.
        UInt32 startTick;
        SInt64 offset;
        // The count at the end, resumed part included: with an offset of 200,000 and 1,000,000
        // counted, 800,000 bytes were moved, and over 10 seconds that is 80,000 a second.
        SInt64 counted;
        // Buffered bytes are taken off the count: 1,500 counted with 500 buffered is reported as
        // 1,000, and over 75 seconds as 13 bytes/sec, the fraction dropped.
        SInt64 buffered;
        SInt64 size;
        UInt32 ticks;
        // Two ticks are 33,333,333 ns, and 6,666,667 more make exactly 40 ms, so 300,000 bytes
        // give 7,500,000 a second. With neither ticks nor nanoseconds the rate is left out if
        // bytes moved, but an empty file still reads 0 bytes/sec.
        uint64_t nanoseconds; // beyond the ticks'
        short format;
        bool upload;
        DomainError result;
        std::string expected; // up to the date
        // Already written as a regular expression, unlike expected, whose parentheses are escaped
        // when the pattern is built.
        const char* tail;     // after the date
    };
    const Case cases[] = {
        {"resumed download", 1000, 200000, 1000000, 0, 1000000, 600, 0, 0, false, kNoError,
         "Successful download of f (800,000 bytes, 80,000 bytes/sec, 0:10 elapsed) completed at ", ""},
        {"across the wrap of the ticks", 0xFFFFFF00u, 200000, 1000000, 0, 1000000, 600, 0, 0, false, kNoError,
         "Successful download of f (800,000 bytes, 80,000 bytes/sec, 0:10 elapsed) completed at ", ""},
        // 1.98 s: the ticks count, not the whole second.
        {"under two seconds", 1000, 0, 800000, 0, 800000, 118, 0, 0, false, kNoError,
         "Successful download of f (800,000 bytes, 406,779 bytes/sec, 0:01 elapsed) completed at ", ""},
        // 59 ticks are 983,333,333 ns.
        {"under one second", 1000, 0, 800000, 0, 800000, 59, 0, 0, false, kNoError,
         "Successful download of f (800,000 bytes, 813,559 bytes/sec, 0:00 elapsed) completed at ", ""},
        {"a few bytes within a tick", 1000, 0, 12, 0, 12, 0, 250000, 0, true, kNoError,
         "Successful upload of f (12 bytes, 48,000 bytes/sec, 0:00 elapsed) completed at ", ""},
        {"300,000 bytes in 40 ms", 1000, 0, 300000, 0, 300000, 2, 6666667, 0, false, kNoError,
         "Successful download of f (300,000 bytes, 7,500,000 bytes/sec, 0:00 elapsed) completed at ", ""},
        {"5 MiB in half a second", 1000, 0, 5242880, 0, 5242880, 30, 0, 0, true, kNoError,
         "Successful upload of f (5,242,880 bytes, 10,485,760 bytes/sec, 0:00 elapsed) completed at ", ""},
        {"bytes in no measurable time", 1000, 0, 12, 0, 12, 0, 0, 0, false, kNoError,
         "Successful download of f (12 bytes, 0:00 elapsed) completed at ", ""},
        {"an empty file", 1000, 0, 0, 0, 0, 0, 0, 0, true, kNoError,
         "Successful upload of f (0 bytes, 0 bytes/sec, 0:00 elapsed) completed at ", ""},
        {"cancelled text upload", 1000, 0, 1500, 500, 4000, 75 * 60, 0, 1, true, kUserCanceledError,
         "Unsuccessful upload of f as text file (1,000/4,000 bytes, 13 bytes/sec, 1:15 elapsed) stopped at ",
         " \\(error: 2,-128\\)"},
        {"cancelled at once", 1000, 0, 1500, 0, 4000, 0, 0, 0, true, kUserCanceledError,
         "Unsuccessful upload of f (1,500/4,000 bytes, 0:00 elapsed) stopped at ", " \\(error: 2,-128\\)"},
    };
    for (const Case& c : cases) {
        // The clock is set before the status exists, so that the file's start is taken at the
        // case's own tick.
        mTicks.Set(c.startTick);
        TransferStatus status(1, GET_RETRIEVING);
        status.StartFileXfer("f", c.offset, c.upload);
        status.SetApproxSize(c.size);
        status.SetFormat(c.format);
        // StartFileXfer has already counted the offset, so only the difference is added; adding
        // the full count would include the resumed part twice.
        status.IncrementTxferCountAndSetTxferBuffered(c.counted - c.offset, c.buffered);
        mTicks.Advance(c.ticks);
        // Advancing the ticks moves the nanosecond clock as well, so this adds only the part that
        // is finer than a tick.
        mTicks.AdvanceNanoseconds(c.nanoseconds);
        // The line is written by EndFileXfer itself, so the format, size and counts all have to be
        // in place before this call.
        const std::string line = TranscriptOf([&] { status.EndFileXfer(c.result); });
        EXPECT_TRUE(
            std::regex_match(line, std::regex(std::regex_replace(c.expected, std::regex("[()]"), "\\$&") +
                                              kISODate + c.tail + "\r")))
            << c.name << ": " << line;
        EXPECT_EQ(status.GetDisplayFilename(), "f");
        EXPECT_EQ(status.Succeeded(), c.result == kNoError) << c.name;
        // A cancelled file is neither a success nor a failure, which is why Failed is expected to
        // be false in the cancelled cases too.
        EXPECT_EQ(status.Cancelled(), c.result == kUserCanceledError) << c.name;
        EXPECT_FALSE(status.Failed()) << c.name;
    }
}

TEST_F(TransferStatusTest, NoLineWithoutARunningNamedFile) {
    TransferStatus status(1, IDLE);
    // No file was started, so there is nothing to report on.
    EXPECT_EQ(TranscriptOf([&] { status.EndFileXfer(kNoError); }), "");
    status.StartFileXfer("", 0, false);
    // A file without a name is a running file all the same: it gets no transcript line, but its
    // error is still recorded, as Failed shows.
    EXPECT_EQ(TranscriptOf([&] { status.EndFileXfer(DomainError(1, 5)); }), "");
    EXPECT_TRUE(status.Failed());
}

TEST_F(TransferStatusTest, Durations) {
    // Hours appear only from 3,600 seconds on, and the minutes are then padded: 3,725 is 1 hour, 2
    // minutes and 5 seconds, or "1:02:05". Hours are not turned into days, so 360,000 seconds read
    // "100:00:00".
    const std::pair<SInt64, const char*> cases[] = {
        {0, "0:00"},       {9, "0:09"},       {75, "1:15"},          {3599, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {360000, "100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.first), c.second) << c.first;
}

TEST_F(TransferStatusTest, FileRateAndTimeLeft) {
    TransferStatus status(1, GET_RETRIEVING);
    // -1 stands for no estimate, as opposed to 0, which means nothing is left.
    EXPECT_EQ(status.GetSecondsLeft(), -1);
    status.StartFileXfer("f", 0, false);
    status.SetApproxSize(70000);
    status.IncrementTxferCount(60000);
    // One tick short of a second: too early for a rate, and without a rate there is no time left
    // either.
    mTicks.Advance(59);
    EXPECT_EQ(status.GetBytesPerSecond(), 0);
    EXPECT_EQ(status.GetSecondsLeft(), -1);
    EXPECT_FALSE(status.HasRateInfo());
    // Brings the total to 3,600 ticks, one minute, so 60,000 bytes make 1,000 a second.
    mTicks.Advance(3600 - 59);
    EXPECT_EQ(status.GetBytesPerSecond(), 1000);
    EXPECT_EQ(status.GetSecondsLeft(), 10); // 10,000 bytes left
    EXPECT_TRUE(status.HasRateInfo());
    status.IncrementTxferCount(1);
    EXPECT_EQ(status.GetSecondsLeft(), 10); // 9,999 bytes left, rounded up
    // The count is now 80,001 of an expected 70,000. The time left stops at 0 instead of going
    // negative, and the fraction stops at 1.
    status.IncrementTxferCount(20000);
    EXPECT_EQ(status.GetSecondsLeft(), 0); // past the expected size
    EXPECT_DOUBLE_EQ(status.GetFractionDone(), 1.0);
}

TEST_F(TransferStatusTest, BatchWeightsAndRates) {
    TransferStatus status(1, RGET_RETRIEVING);
    status.BeginPreparing();
    status.SetBatchTotals(3, 300);
    status.BeginBatch();
    // Nothing has moved yet, so there is no pace to estimate from.
    EXPECT_EQ(status.GetBatchSecondsLeft(), -1);
    status.StartFileXfer("a", 0, false);
    status.IncrementTxferCount(100);
    mTicks.Advance(60);
    status.EndFileXfer(kNoError);
    // Each file weighs 32,768 on top of its bytes, so that many small files still move the bar.
    // One file of 100 bytes weighs 32,868, and the batch 300 + 3 * 32,768 = 98,604, so a third is
    // done.
    EXPECT_DOUBLE_EQ(status.GetFractionDone(), 32868.0 / 98604.0);
    // The rest weighs 65,736 and took as long as 32,868: 2 s more.
    EXPECT_EQ(status.GetBatchSecondsLeft(), 2);

    // Two resumed files: neither resumed part counts as moved.
    TransferStatus resumed(1, RGET_RETRIEVING);
    resumed.BeginPreparing();
    resumed.SetBatchTotals(3, 30000);
    resumed.BeginBatch();
    // Each file moves 1,000 bytes in one second, so the batch rate is 2,000 over 2 seconds.
    // Counting the offsets of 1,000 and 5,000 as moved would give 4,000 a second instead.
    for (SInt64 offset : {1000, 5000}) {
        resumed.StartFileXfer("r", offset, false);
        resumed.IncrementTxferCount(1000);
        mTicks.Advance(60);
        resumed.EndFileXfer(kNoError);
    }
    EXPECT_EQ(resumed.GetBatchBytesPerSecond(), 1000);
    resumed.StartFileXfer("r", 100, false);
    resumed.IncrementTxferCount(1000);
    mTicks.Advance(60);
    // The running file is part of the batch rate before it ends: 3,000 bytes over 3 seconds.
    EXPECT_EQ(resumed.GetBatchBytesPerSecond(), 1000);
    // A failed file counts its time, not its bytes.
    resumed.EndFileXfer(DomainError(1, 32));
    // The failed file's 1,000 bytes are taken out again but its second stays: 2,000 over 3 is 666,
    // rounded down.
    EXPECT_EQ(resumed.GetBatchBytesPerSecond(), 666);
    resumed.EndBatch();
    EXPECT_EQ(resumed.GetBatchBytesPerSecond(), 0);
}

TEST_F(TransferStatusTest, StatusTexts) {
    struct Case {
        const char* name;
        std::function<void(TransferStatus&)> set;
        const char* text;
        // This does not follow from the state alone: "second of five" and "as text" differ only in
        // their format, and only the first is deferrable.
        bool deferrable;
    };
    // File e is ended first so that f becomes the second of five. The inner lambda copies format,
    // since it runs after this call has returned.
    const auto fileInBatch = [](short format) {
        return [format](TransferStatus& s) {
            s.BeginPreparing();
            s.SetBatchTotals(5, 5000);
            s.BeginBatch();
            s.StartFileXfer("e", 0, false);
            s.EndFileXfer(kNoError);
            s.StartFileXfer("f", 0, false);
            s.SetFormat(format);
            s.SetState(GET_RETRIEVING);
        };
    };
    const Case cases[] = {
        {"second of five", fileInBatch(0), "Getting f (2 of 5)", true},
        {"as text", fileInBatch(1), "Getting f (2 of 5) as text file", false},
        {"single put",
         [](TransferStatus& s) {
             // No batch was begun, so the text has no "(1 of 1)" after the name.
             s.StartFileXfer("f", 0, true);
             s.SetFormat(4);
             s.SetState(PUT_SENDING);
         },
         "Putting f as binary data", false},
        {"getting, no name", [](TransferStatus& s) { s.SetState(GET_RETRIEVING); }, "Getting file...", true},
        {"deleting, no name", [](TransferStatus& s) { s.SetState(RDEL_DELETING); }, "Deleting...", true},
        {"receiving, no name", [](TransferStatus& s) { s.SetState(XFER_PUT_STORING); }, "Receiving...",
         false},
        {"named outside a file",
         [](TransferStatus& s) {
             s.SetState(MAKING_DIR);
             // The name is set without a file being started, and the text of the state has to pick
             // it up all the same.
             s.SetFilename("new");
         },
         "Creating folder new", false},
        {"complete",
         [](TransferStatus& s) {
             s.StartFileXfer("f", 0, false);
             s.EndFileXfer(kNoError);
             s.SetState(IDLE);
         },
         "Transfer of f complete.", false},
        {"kept over a keep-alive",
         [](TransferStatus& s) {
             s.StartFileXfer("f", 0, false);
             s.EndFileXfer(kNoError);
             s.SetState(IDLE);
             // A keep-alive is no new work, so returning from it must bring the finished text
             // back.
             s.SetState(TICKLING);
             s.SetState(IDLE);
         },
         "Transfer of f complete.", false},
        {"cleared by other work",
         [](TransferStatus& s) {
             s.StartFileXfer("f", 0, false);
             s.EndFileXfer(kNoError);
             s.SetState(IDLE);
             // Any finished text must be gone after a listing, which is what sets this case apart
             // from the keep-alive above.
             s.SetState(GETTING_LIST);
             s.SetState(IDLE);
         },
         "Connected.", false},
        {"failed file",
         [](TransferStatus& s) {
             s.StartFileXfer("f", 0, false);
             s.EndFileXfer(DomainError(1, 5));
             s.SetState(IDLE);
         },
         "Connected.", false},
        {"keep-alive", [](TransferStatus& s) { s.SetState(TICKLING); }, "Checking server...", false},
        {"password", [](TransferStatus& s) { s.SetState(CONNECTING_ASK_PASS); }, "Waiting for password...",
         false},
        {"queued", [](TransferStatus& s) { s.SetState(kQueuedOperationState); }, "Preparing to transfer...",
         false},
        {"preparing",
         [](TransferStatus& s) {
             s.BeginPreparing();
             // The prepared count is shown grouped, 1234 as "1,234".
             s.SetPreparedCount(1234);
         },
         "Preparing to transfer (1,234)...", true},
        {"preparing, dates",
         [](TransferStatus& s) {
             s.BeginPreparing();
             // A state with a text of its own wins over the general "Preparing to transfer" even
             // while preparing goes on.
             s.SetState(RPUT_CHECKING_DATE);
             s.SetFilename("d");
         },
         "Checking d modification date...", true},
        {"unknown state", [](TransferStatus& s) { s.SetState(250); }, "", false},
    };
    for (const Case& c : cases) {
        // Starting from NOT_CONNECTED keeps "Connected." and the other expected texts from being
        // there before set has run.
        TransferStatus status(1, NOT_CONNECTED);
        c.set(status);
        EXPECT_EQ(status.GetStatusText(), c.text) << c.name;
        EXPECT_EQ(status.IsStatusTextDeferrable(), c.deferrable) << c.name;
    }
}

TEST_F(TransferStatusTest, ByteCounts) {
    struct Case {
        bool base1024;
        SInt64 value;
        // A total of 0 means the value stands alone and carries its unit. With a total, the unit
        // is left out if both would have the same one: 1,500 of 2,000 reads "1.5", but 1,500 of
        // 3,000,000 reads "1.5KB".
        SInt64 total;
        // Two decimals are kept below ten and one above, without trailing zeros: 2,340,000,000 is
        // "2.34GB", 12,340,000,000 of 20,000,000,000 is "12.3" and 3,000,000 is "3MB". A negative
        // value reads as 0 bytes.
        const char* text;
    };
    const Case cases[] = {
        {false, 999, 0, "999 bytes"},     {false, 999, 999, "999"},
        {false, 999, 5000, "999 bytes"},  {false, -5, 0, "0 bytes"},
        {false, 1500000, 3000000, "1.5"}, {false, 3000000, 0, "3MB"},
        {false, 1500, 0, "1.5KB"},        {false, 1500, 2000, "1.5"},
        {false, 1500, 3000000, "1.5KB"},  {false, 2340000000, 0, "2.34GB"},
        {false, 10000000000, 0, "10GB"},  {false, 12340000000, 20000000000, "12.3"},
        {true, 1000, 0, "1000 bytes"},    {true, 1536, 0, "1.5KB"},
        {true, 1572864, 0, "1.5MB"},
    };
    for (const Case& c : cases) {
        // The preference holds for one pass of the loop, so each row chooses its own base.
        ScopedPreference<bool> base(KilobyteIs1024Bytes, c.base1024);
        EXPECT_EQ(FormatByteCount(c.value, c.total), c.text) << c.value << " of " << c.total;
    }
}

TEST_F(TransferStatusTest, ProgressTexts) {
    TransferStatus status(1, GET_RETRIEVING);
    EXPECT_EQ(status.GetProgressText(), "");
    status.StartFileXfer("f", 0, false);
    status.IncrementTxferCount(1500);
    EXPECT_EQ(status.GetProgressText(), "1.5KB");
    // Without an expected size there is no fraction to show, even though bytes are counted.
    EXPECT_FALSE(status.IsDeterminate());
    status.SetApproxSize(3000000);
    EXPECT_EQ(status.GetProgressText(), "1.5KB of 3MB");
    // Brings the count to 1,500,000. Over 10 seconds that is 150,000 a second, and the other half
    // of the 3,000,000 takes 10 seconds more.
    status.IncrementTxferCount(1500000 - 1500);
    mTicks.Advance(600);
    EXPECT_EQ(status.GetProgressText(), "1.5 of 3MB, 150KB/s, 0:10 remaining");
    EXPECT_DOUBLE_EQ(status.GetFractionDone(), 0.5);

    // 600 ticks have passed since the last bytes were counted, so the 540-tick limit makes the
    // same status stalled without moving the clock. The note replaces the time left, while the
    // rate stays.
    ScopedPreference<unsigned int> stall(StallTimeout, 9); // 540 ticks without a change
    EXPECT_TRUE(status.IsStalled());
    EXPECT_EQ(status.GetProgressText(), "1.5 of 3MB, 150KB/s (stalled)");

    TransferStatus unsized(1, PUT_SENDING);
    unsized.StartFileXfer("u", 0, true);
    // With no size set, the total shows as a question mark and there is no time left, but the rate
    // is still given.
    unsized.IncrementTxferCount(120000);
    mTicks.Advance(60);
    EXPECT_EQ(unsized.GetProgressText(), "120KB of ?, 120KB/s");
}

// The pane's figures at a transfer's first updates: a time left only with the rate it was
// estimated at, and no rate before one was measured; a batch counts only its own files.
TEST_F(TransferStatusTest, ProgressTextsShowOnlyWhatWasMeasured) {
    ScopedPreference<bool> base(KilobyteIs1024Bytes, false);
    struct Case {
        const char* name;
        bool batch;     // a batch of one file of size bytes, else a single file of that size
        SInt64 offset;  // the file's resumed part
        SInt64 counted; // bytes counted after the start
        UInt32 ticks;   // since the start
        const char* text;
        // A batch's fraction includes the file's fixed weight, so its denominator is 10,000,000 +
        // 32,768 = 10,032,768.
        double fraction;
    };
    const Case cases[] = {
        {"file, first block", false, 0, 128000, 0, "128KB of 10MB", 0.0128},
        {"file, within its first second", false, 0, 800000, 59, "800KB of 10MB", 0.08},
        {"file, after a second", false, 0, 1000000, 60, "1 of 10MB, 1MB/s, 0:09 remaining", 0.1},
        {"resumed file, nothing moved yet", false, 5000000, 0, 120, "5 of 10MB", 0.5},
        {"batch, first block", true, 0, 128000, 0, "128KB of 10MB", 128000.0 / 10032768},
        {"batch, resumed file, nothing moved yet", true, 5000000, 0, 120, "5 of 10MB", 5000000.0 / 10032768},
        {"batch, resumed file, moving", true, 5000000, 1000000, 60, "6 of 10MB, 1MB/s, 0:04 remaining",
         6000000.0 / 10032768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferStatus status(1, c.batch ? RGET_RETRIEVING : GET_RETRIEVING);
        // An earlier transfer of the window, whose figures are not this one's.
        status.BeginPreparing();
        // The earlier batch runs at 20,000,000 bytes in 10 seconds, 2MB a second. No expected text
        // holds that rate, so any figure carried over would show up in a mismatch.
        status.SetBatchTotals(1, 20000000);
        status.BeginBatch();
        status.StartFileXfer("earlier", 0, false);
        status.IncrementTxferCount(20000000);
        mTicks.Advance(600);
        status.EndFileXfer(kNoError);
        status.EndBatch();

        if (c.batch) {
            // The new batch needs the whole opening sequence again, because its totals differ from
            // the earlier one's.
            status.BeginPreparing();
            status.SetBatchTotals(1, 10000000);
            status.BeginBatch();
        }
        status.StartFileXfer("f", c.offset, false);
        status.SetApproxSize(10000000);
        status.IncrementTxferCount(c.counted);
        // In the rows where nothing moved, two seconds pass with only the resumed part counted.
        // That part must not become a rate, so neither a rate nor a time left appears.
        mTicks.Advance(c.ticks);
        EXPECT_EQ(status.GetProgressText(), c.text);
        EXPECT_NEAR(status.GetFractionDone(), c.fraction, 1e-9);
    }
}

// A download got again goes on from its partial file: the time left is the bytes still to come at
// the pace this run measured, and the bar the fraction of the whole file.
TEST_F(TransferStatusTest, AResumedDownloadCountsItsTimeLeftAtThisRunsPace) {
    ScopedPreference<bool> base(KilobyteIs1024Bytes, false);
    constexpr SInt64 kSize = 209715200;
    // The part already on disk. Counted as moved in this run, it would give 137.8MB/s after one
    // second instead of 4.4MB/s.
    constexpr SInt64 kHeld = 133400000;
    // Alone the seconds are rounded up; a batch's, which weigh the file too, are not.
    const struct {
        bool batch;
        const char* text;
    } cases[] = {{false, "137.8 of 209.7MB, 4.4MB/s, 0:17 remaining"},
                 {true, "137.8 of 209.7MB, 4.4MB/s, 0:16 remaining"}};
    for (const auto& [batch, text] : cases) {
        SCOPED_TRACE(batch ? "in a batch" : "alone");
        TransferStatus status(1, batch ? RGET_RETRIEVING : GET_RETRIEVING);
        if (batch) {
            status.BeginPreparing();
            status.SetBatchTotals(1, kSize);
            status.BeginBatch();
        }
        status.StartFileXfer("big.bin", kHeld, false);
        status.SetApproxSize(kSize);
        // 4.4 MB in a second: the 71.9 MB still to come take 16.3 s.
        status.IncrementTxferCount(4400000);
        mTicks.Advance(60);
        EXPECT_EQ(status.GetProgressText(), text);
        // The tolerance is wide enough for both rows: the batch adds 32,768 to the denominator,
        // which shifts the fraction by about 0.0001.
        EXPECT_NEAR(status.GetFractionDone(), double(kHeld + 4400000) / double(kSize), 0.001);
    }
}

// A finished download's status says where the file is kept, under the name it took there, and
// once that Quarn made its folder.
TEST_F(TransferStatusTest, AFinishedDownloadSaysWhereItIsKept) {
    ScopedEnvironment home{{"HOME", "/home/tester"}};
    struct Case {
        const char* name;
        const char* folder;
        const char* saved;
        bool made;
        const char* text;
    };
    // The home folder is shortened to ~ only where it is a whole part of the path, so
    // /home/tester2 stays as it is although it begins with the same letters. The saved name is
    // mentioned only where it differs from the file's own.
    const Case cases[] = {
        {"no place known", "", "", false, "Transfer of hello.txt complete."},
        {"under the home folder", "/home/tester/Downloads", "hello.txt", false,
         "Transfer of hello.txt to ~/Downloads complete."},
        {"elsewhere", "/srv/in", "hello.txt", false, "Transfer of hello.txt to /srv/in complete."},
        {"renamed for a clash", "/home/tester/Desktop", "hello 1.txt", false,
         "Transfer of hello.txt to ~/Desktop as hello 1.txt complete."},
        {"into a folder Quarn made", "/home/tester/Desktop", "hello.txt", true,
         "Transfer of hello.txt to the new folder ~/Desktop complete."},
        {"renamed in a folder Quarn made", "/home/tester/Desktop", "hello 1.txt", true,
         "Transfer of hello.txt to the new folder ~/Desktop as hello 1.txt complete."},
        {"a folder beside the home folder's name", "/home/tester2", "hello.txt", false,
         "Transfer of hello.txt to /home/tester2 complete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferStatus status(1, GET_RETRIEVING);
        status.StartFileXfer("hello.txt", 0, false);
        // The first row makes no call at all, so it covers a download whose place was never told,
        // not one told as empty.
        if (*c.folder)
            status.SetSavedPlace(c.folder, c.saved, c.made);
        status.EndFileXfer(kNoError);
        status.SetState(IDLE);
        EXPECT_EQ(status.GetStatusText(), c.text);
    }
    // The next file of the window starts without the last one's place.
    TransferStatus status(1, GET_RETRIEVING);
    status.StartFileXfer("a.txt", 0, false);
    status.SetSavedPlace("/srv/in", "a.txt", false);
    status.EndFileXfer(kNoError);
    // Starting b.txt has to drop the place of a.txt; otherwise the text below would say "to
    // /srv/in".
    status.StartFileXfer("b.txt", 0, true);
    status.EndFileXfer(kNoError);
    status.SetState(IDLE);
    EXPECT_EQ(status.GetStatusText(), "Transfer of b.txt complete.");
}

TEST_F(TransferStatusTest, FinishedStatusTakesNoMoreChange) {
    TransferStatus status(1, GET_RETRIEVING);
    status.StartFileXfer("f", 0, false);
    status.IncrementTxferCount(10);
    // Finish ends the running file as well, so its transcript line is written here without a call
    // to EndFileXfer.
    const std::string line = TranscriptOf([&] { status.Finish(kUserCanceledError); });
    // Only the start of the line is compared, leaving out the rate and the date. The size was
    // never set, so it reads as 0 in "10/0 bytes".
    EXPECT_EQ(line.rfind("Unsuccessful download of f (10/0 bytes", 0), 0u) << line;
    EXPECT_TRUE(status.IsDone());
    EXPECT_EQ(status.GetResult(), kUserCanceledError);
    EXPECT_FALSE(status.IsActive());
    // Caught by hand rather than with EXPECT_THROW so that the message can be checked too. It
    // quotes the asserted condition, so rewording that condition breaks this test.
    try {
        status.SetFormat(1);
        ADD_FAILURE() << "a finished status took a format";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("Assertion (!mDone)"), std::string::npos) << error.what();
    }
    EXPECT_THROW(status.StartFileXfer("g", 0, false), std::logic_error);
    // The refused start must not have touched the name before it threw.
    EXPECT_EQ(status.GetDisplayFilename(), "f");
}

TEST_F(TransferStatusTest, BufferedAboveTheCountIsKept) {
    TransferStatus status(1, PUT_SENDING);
    status.StartFileXfer("f", 0, true);
    status.IncrementTxferCount(100);
    // The buffered amount is taken as given even though it is above the count, so the net goes to
    // 100 - 150 = -50. Callers of GetNetBytes have to allow for a negative result, while the rate
    // stays at 0.
    EXPECT_NO_THROW(status.SetTxferBuffered(150));
    EXPECT_EQ(status.GetNetBytes(), -50);
    EXPECT_EQ(status.GetBytesPerSecond(), 0);
    EXPECT_FALSE(status.IsDeterminate());
}

} // namespace
