// The status a window shows once a transfer has ended: a folder, or several items, named as they
// were given with how many files came (one file in the singular), and a stopped transfer named
// with where its partial file is kept; a single file keeps its own text, and the next command
// forgets what the last one was given.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestTicks.h"

namespace {

// Holds what the texts depend on for the length of each test: the tick source, the locale, and
// HOME, which lets /home/tester/Downloads be shown as ~/Downloads.
class TransferStatusEndTexts : public ::testing::Test {
protected:
    TestTicks mTicks{1000};
    ScopedUserLocale mLocale{"en_US"};
    ScopedEnvironment mHome{{"HOME", "/home/tester"}};
};

// A get or put given items, as the engine starts it from IDLE, whose files then end with results.
std::function<void(TransferStatus&)> Transfer(const std::string& folder, SInt64 items,
                                              std::vector<DomainError> results, bool upload = false) {
    // Everything is captured by value, because the returned function runs after the arguments of
    // Transfer are gone.
    return [=](TransferStatus& s) {
        // The items are given while the status is still idle and must survive the start state set
        // next. A later start without this call must not find them again, as the alone.txt case
        // checks.
        s.SetCommandItems(folder, items);
        s.SetState(upload ? RPUT_START : RGET_START);
        int index = 0;
        for (const DomainError& result : results) {
            // Files are named by position, f1, f2 and so on, so two results with the second
            // cancelled give "Stopped getting f2".
            s.StartFileXfer(("f" + std::to_string(++index)).c_str(), 0, upload);
            s.EndFileXfer(result);
        }
        s.SetState(IDLE);
    };
}

TEST_F(TransferStatusEndTexts, TheEndOfATransferSaysWhatCameOrWhatWasStopped) {
    // Static, so that the lambdas below can use it without capturing it.
    static const std::vector<DomainError> five(5, kNoError);
    // The number in a text is of files that came, not of items given: three items with five good
    // files read "Transfer of 3 items complete: 5 files." One item with no folder name falls back
    // to the file's own text, and a failed last file leaves only "Connected."
    const struct {
        const char* name;
        std::function<void(TransferStatus&)> run;
        const char* text;
    } cases[] = {
        {"a folder of five files", Transfer("docs", 1, five),
         "Transfer of the folder docs complete: 5 files."},
        {"a folder of one file", Transfer("docs", 1, {kNoError}),
         "Transfer of the folder docs complete: 1 file."},
        {"a folder put", Transfer("site", 1, {kNoError, kNoError}, true),
         "Transfer of the folder site complete: 2 files."},
        {"three items", Transfer("", 3, five), "Transfer of 3 items complete: 5 files."},
        {"one file", Transfer("", 1, {kNoError}), "Transfer of f1 complete."},
        {"a folder whose last file failed", Transfer("docs", 1, {kNoError, DomainError(1, 5)}), "Connected."},
        {"a file before the folder's first",
         [](TransferStatus& s) {
             Transfer("docs", 1, {kNoError})(s);
             // This start has no SetCommandItems before it, so the text must name alone.txt and
             // not the docs folder of the run above.
             s.SetState(RGET_START);
             s.StartFileXfer("alone.txt", 0, false);
             s.EndFileXfer(kNoError);
             s.SetState(IDLE);
         },
         "Transfer of alone.txt complete."},
        {"a keep-alive after the folder",
         [](TransferStatus& s) {
             Transfer("docs", 1, five)(s);
             s.SetState(TICKLING);
             s.SetState(IDLE);
         },
         "Transfer of the folder docs complete: 5 files."},
        {"a download stopped, its partial file kept",
         [](TransferStatus& s) {
             Transfer("", 1, {kUserCanceledError})(s);
             // The place is told after the status is idle again, so it has to join a stop already
             // recorded. "f1.part" is the file's name plus ".part" and is left out of the text;
             // "f1 1.part" in the next case is not, so it is spelled out.
             s.SetPartialKept("/home/tester/Downloads", "f1.part");
         },
         "Stopped getting f1; its partial file is kept in ~/Downloads for a resume."},
        {"a download stopped, its partial file kept under a numbered name",
         [](TransferStatus& s) {
             Transfer("", 1, {kUserCanceledError})(s);
             s.SetPartialKept("/home/tester/Downloads", "f1 1.part");
         },
         "Stopped getting f1; its partial file is kept in ~/Downloads as f1 1.part for a resume."},
        {"a download stopped, nothing kept", Transfer("", 1, {kUserCanceledError}), "Stopped getting f1."},
        {"a folder's download stopped",
         [](TransferStatus& s) {
             Transfer("docs", 1, {kNoError, kUserCanceledError})(s);
             // This folder lies outside HOME, so its path is shown in full.
             s.SetPartialKept("/srv/in/docs", "f2.part");
         },
         "Stopped getting f2; its partial file is kept in /srv/in/docs for a resume."},
        {"an upload stopped", Transfer("", 1, {kUserCanceledError}, true), "Stopped putting f1."},
        {"a stop ended again while the server answers the abort",
         [](TransferStatus& s) {
             s.SetCommandItems("", 1);
             s.SetState(RGET_RETRIEVING);
             s.StartFileXfer("f1", 0, false);
             // The file is ended three times while the abort is pending; the repeats must neither
             // lose the stop nor change the file it names.
             s.SetState(ABORTING);
             for (int step = 0; step < 3; ++step)
                 s.EndFileXfer(kUserCanceledError);
             s.SetState(IDLE);
         },
         "Stopped getting f1."},
        {"a stop forgotten by other work",
         [](TransferStatus& s) {
             Transfer("", 1, {kUserCanceledError})(s);
             s.SetPartialKept("/home/tester/Downloads", "f1.part");
             // Listing is other work, so both the stop and its kept place must go, whereas
             // TICKLING above leaves the end text standing.
             s.SetState(GETTING_LIST);
             s.SetState(IDLE);
         },
         "Connected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new status for each case, so that no case can pass on items, a stop or a place left by
        // the one before.
        TransferStatus status(1, IDLE);
        c.run(status);
        EXPECT_EQ(status.GetStatusText(), c.text);
    }
}

} // namespace
