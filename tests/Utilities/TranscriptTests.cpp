#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/LogFramework.h"
#include "Platform/SystemLog.h"
#include "Utilities/Logging.h"
#include "Utilities/Transcript.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// The "transcript" entries after the texts have been written, each by one call.
std::vector<std::string> TranscriptEntries(const std::function<void()>& write) {
    TestSupport::SystemLogCapture capture;
    Logging::Shared().Setup();
    write();
    Logging::Shared().TranscriptLog()->Flush();
    std::vector<std::string> texts;
    for (auto& entry : capture.Entries("transcript")) {
        if (entry.subsystem != "com.ostrel.quarn" || entry.type != Platform::SystemLogType::Info)
            texts.push_back("<wrong subsystem or type>");
        texts.push_back(entry.text);
    }
    return texts;
}

std::string Listed(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (auto& text : texts)
        list += " \"" + (text.size() <= 60 ? text : text.substr(0, 20) + "...") + "\" (" +
                std::to_string(text.size()) + ")";
    return list + " ]";
}

struct TranscriptCase {
    const char* name;
    std::vector<std::string> texts;   // each one tprintf("%s", text)
    std::vector<std::string> entries; // the system-log lines expected, in order
};

void PrintTo(const TranscriptCase& c, std::ostream* out) {
    *out << c.name;
}

class TranscriptLines : public testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptLines, SendEveryCompleteLineToTheSystemLog) {
    auto body = [&]() -> std::string {
        const TranscriptCase& c = GetParam();
        const std::vector<std::string> entries = TranscriptEntries([&] {
            for (auto& text : c.texts)
                tprintf("%s", text.c_str());
        });
        if (entries != c.entries)
            return "expected " + Listed(c.entries) + ", got " + Listed(entries);
        return std::string();
    };
    EXPECT_IN_CHILD(body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLines,
    testing::Values(TranscriptCase{"BytesAfterTheLastLineEndWait", {"x\ny\nz"}, {"x", "y"}},
                    TranscriptCase{"LineCompletedByALaterCall", {"abc", "", "def\n"}, {"abcdef"}},
                    TranscriptCase{"CREndsALineLikeLF", {"a\rb\n"}, {"a", "b"}},
                    TranscriptCase{"SecretsAreCutAfterTheCommandWord",
                                   {"PASS secret\nNOOP\n", "ACCT billing\n", "ADAT c2VjcmV0\n", "PASS"},
                                   {"PASS", "ACCT", "ADAT", "PASS"}},
                    TranscriptCase{"OnlyTheExactWordAtTheStartIsCut",
                                   {"pass one\n", " PASS two\n", "PAS three\n"},
                                   {"pass one", " PASS two", "PAS three"}},
                    // The LF is beyond the cut, so the line ends only with the next call.
                    TranscriptCase{"LongTextIsCutTo4094Bytes",
                                   {std::string(5000, 'x') + "\n", "\n"},
                                   {std::string(4094, 'x')}},
                    TranscriptCase{"BytesThatAreNotUTF8BecomeReplacementCharacters",
                                   {"a\xFF"
                                    "b\xE2\x82\n"},
                                   {"a\xEF\xBF\xBD"
                                    "b\xEF\xBF\xBD"}}),
    [](const testing::TestParamInfo<TranscriptCase>& info) { return std::string(info.param.name); });

TEST(Transcript, FormatsItsArguments) {
    auto body = [&]() -> std::string {
        const std::vector<std::string> entries =
            TranscriptEntries([] { tprintf("%s error: %d attempt: %d\n", "name", -37, 2); });
        if (entries != std::vector<std::string>{"name error: -37 attempt: 2"})
            return "got " + Listed(entries);
        return std::string();
    };
    EXPECT_IN_CHILD(body);
}

TEST(Transcript, WritesNothingBeforeLoggingIsSetUp) {
    TestSupport::SystemLogCapture capture;
    if (Logging::Shared().TranscriptLog())
        GTEST_SKIP() << "Logging was set up in this process";
    tprintf("before set-up\n");
    Platform::Log::Shared().Flush();
    EXPECT_TRUE(capture.Entries("transcript").empty());
}

} // namespace
