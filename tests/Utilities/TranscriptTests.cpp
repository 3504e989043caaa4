#include <algorithm>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "Platform/LogFramework.h"
#include "Platform/SystemLog.h"
#include "Utilities/Logging.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kDiamond = "\xE2\x97\x87";

std::string Diamonds(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += kDiamond;
    return text;
}

std::string Xs(size_t count) {
    return std::string(count, 'x');
}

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

std::string Shown(const std::string& text) {
    std::string shown = "\"";
    for (char c : text.size() <= 60 ? text : text.substr(0, 20) + "..." + text.substr(text.size() - 20))
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown + "\" (" + std::to_string(text.size()) + ")";
}

std::string Listed(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (auto& text : texts)
        list += " " + Shown(text);
    return list + " ]";
}

struct TranscriptCase {
    const char* name;
    std::vector<std::string> texts;      // each one tprintf("%s", text)
    boost::optional<std::string> window; // the window's whole text; none: not checked
    std::vector<std::string> entries;    // the system-log lines expected, in order
};

void PrintTo(const TranscriptCase& c, std::ostream* out) {
    *out << c.name;
}

class TranscriptLines : public testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptLines, ShowTheTextInTheWindowAndSendEveryCompleteLineToTheSystemLog) {
    auto body = [&]() -> std::string {
        const TranscriptCase& c = GetParam();
        const std::vector<std::string> entries = TranscriptEntries([&] {
            for (auto& text : c.texts)
                tprintf("%s", text.c_str());
        });
        std::string problem;
        if (entries != c.entries)
            problem += "log: expected " + Listed(c.entries) + ", got " + Listed(entries) + "; ";
        const std::string window = GetTranscriptWindow().Text();
        if (c.window && window != *c.window)
            problem += "window: expected " + Shown(*c.window) + ", got " + Shown(window);
        return problem;
    };
    EXPECT_IN_CHILD(body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLines,
    testing::Values(
        TranscriptCase{"BytesAfterTheLastLineEndWait", {"x\ny\nz"}, std::string("x\ry\rz"), {"x", "y"}},
        TranscriptCase{
            "LineCompletedByALaterCall", {"abc", "", "def\n"}, std::string("abcdef\r"), {"abcdef"}},
        TranscriptCase{"CREndsALineLikeLF", {"a\rb\n"}, std::string("a\rb\r"), {"a", "b"}},
        TranscriptCase{"EmptyTextShowsAndSendsNothing", {""}, std::string(), {}},
        // The LF is beyond the cut, so the line ends only with the next call.
        TranscriptCase{"LongTextIsCutTo4094Bytes", {Xs(5000) + "\n", "\n"}, Xs(4094) + "\r", {Xs(4094)}},
        TranscriptCase{"SpacesBeforeALineEndAreWhiteDiamonds",
                       {"abc   \n", "a  b \rc\n"},
                       "abc" + Diamonds(3) + "\ra  b" + Diamonds(1) + "\rc\r",
                       {"abc" + Diamonds(3), "a  b" + Diamonds(1), "c"}},
        // The spaces that end a text are shown, and shown again in front of the next one.
        TranscriptCase{"SpacesEndingATextAreCarriedIntoTheNext",
                       {"abc  ", "def\n"},
                       std::string("abc    def\r"),
                       {"abc    def"}},
        TranscriptCase{
            "AnEmptyTextShowsOnlyTheCarriedSpaces", {"a ", "", "b\n"}, std::string("a   b\r"), {"a   b"}},
        TranscriptCase{"CarriedSpacesBecomeWhiteDiamondsBeforeALineEnd",
                       {"a  ", "\n"},
                       "a  " + Diamonds(2) + "\r",
                       {"a  " + Diamonds(2)}},
        // 4090 bytes and two spaces that add two bytes each: 4094, still below 4095.
        TranscriptCase{"WhiteDiamondsUpToTheBufferLimit",
                       {Xs(4087) + "  \n"},
                       Xs(4087) + Diamonds(2) + "\r",
                       {Xs(4087) + Diamonds(2)}},
        // They would make 4095 bytes: the spaces stay, and the spaces carried into the text (two)
        // are carried on into the next one.
        TranscriptCase{"NoWhiteDiamondsBeyondTheBufferLimit",
                       {"a  ", Xs(4086) + "  \n", "b\n"},
                       "a    " + Xs(4086) + "  \r  b\r",
                       {"a    " + Xs(4086) + "  ", "  b"}},
        // Ten spaces are carried, but only one fits in front of 4094 bytes.
        TranscriptCase{"CarriedSpacesAreCutToFitTheBuffer",
                       {"a" + std::string(10, ' '), Xs(4093) + "\n"},
                       "a" + std::string(11, ' ') + Xs(4093) + "\r",
                       {"a" + std::string(11, ' ') + Xs(4093)}},
        TranscriptCase{"SecretsAreCutAfterTheCommandWord",
                       {"PASS secret\nNOOP\n", "ACCT billing\n", "ADAT c2VjcmV0\n", "PASS\n", "PASSWORD x\n"},
                       std::string("PASS\rNOOP\rACCT\rADAT\rPASS\rPASS\r"),
                       {"PASS", "NOOP", "ACCT", "ADAT", "PASS", "PASS"}},
        TranscriptCase{"SecretsOnEveryLineInAnyCaseAfterBlanks",
                       {"USER me\npass secret\n  Acct billing\n\tadat c2Vj\rPaSs\nNOOP   \n"},
                       "USER me\rpass\r  Acct\r\tadat\rPaSs\rNOOP" + Diamonds(3) + "\r",
                       {"USER me", "pass", "  Acct", "\tadat", "PaSs", "NOOP" + Diamonds(3)}},
        TranscriptCase{"OtherWordsAreNotCut",
                       {"PAS three\n", "Passive mode\n", "230 PASS ok\n", "bypass\n"},
                       std::string("PAS three\rPassive mode\r230 PASS ok\rbypass\r"),
                       {"PAS three", "Passive mode", "230 PASS ok", "bypass"}},
        // Lines written in pieces are masked as the whole line is, from the command word on until
        // the line ends, and what a piece shows appears at once.
        TranscriptCase{"ASecretWrittenAfterItsCommandWord",
                       {"PASS ", "secret\n", "NOOP\n"},
                       std::string("PASS\rNOOP\r"),
                       {"PASS", "NOOP"}},
        TranscriptCase{"ACommandWordSplitInTwo", {"PA", "SS x\n"}, std::string("PASS\r"), {"PASS"}},
        TranscriptCase{"ALineWrittenByteByByte",
                       {"A", "D", "A", "T", " ", "c", "2", "V", "j\n"},
                       std::string("ADAT\r"),
                       {"ADAT"}},
        TranscriptCase{"ASecretSplitInItsMiddle",
                       {"ACCT bil", "li", "ng\nNOOP\n"},
                       std::string("ACCT\rNOOP\r"),
                       {"ACCT", "NOOP"}},
        TranscriptCase{"ALowerCaseWordAfterBlanksSplit",
                       {" \t", "pa", "ss", " se", "cret\n"},
                       std::string(" \tpass\r"),
                       {" \tpass"}},
        TranscriptCase{"TheExactWordAtALineStartSplitFromWhatFollows",
                       {"PASS", "WORD x\n", "pass", "word x\n"},
                       std::string("PASS\rpassword x\r"),
                       {"PASS", "password x"}},
        TranscriptCase{"ACREndsTheMaskedLine",
                       {"PASS ", "secret\r", "NOOP\n"},
                       std::string("PASS\rNOOP\r"),
                       {"PASS", "NOOP"}},
        TranscriptCase{"ALineEndInALaterPieceEndsTheMaskedLine",
                       {"ADAT c2V", "jcmV0", "\n", "USER me\n"},
                       std::string("ADAT\rUSER me\r"),
                       {"ADAT", "USER me"}},
        TranscriptCase{"AnOrdinaryLineSplitInTwoShowsWhole",
                       {"USER", " bob\n", "NO", "OP\n", "Pas", "sive mode\n", "230 PA", "SS ok\n"},
                       std::string("USER bob\rNOOP\rPassive mode\r230 PASS ok\r"),
                       {"USER bob", "NOOP", "Passive mode", "230 PASS ok"}},
        TranscriptCase{"TheStartOfALineShowsAtOnce", {"PA"}, std::string("PA"), {}},
        TranscriptCase{"TheStartOfALowerCaseWordShowsAtOnce", {"  pass"}, std::string("  pass"), {}},
        // A text cut to fit may have lost its line end: a secret's line in the next text is still
        // masked, and so is the rest of a secret's line that was cut.
        TranscriptCase{"ASecretAfterACutTextIsMasked",
                       {Xs(5000) + "\n", "PASS secret\n"},
                       Xs(4094) + "PASS\r",
                       {Xs(4094) + "PASS"}},
        TranscriptCase{"TheRestOfACutSecretIsMasked",
                       {"PASS " + Xs(5000), "secret\n", "NOOP\n"},
                       std::string("PASS\rNOOP\r"),
                       {"PASS", "NOOP"}},
        // Whole lines of replies and commands, CR LF ended, a secret's among them.
        TranscriptCase{"CRLFEndedLinesWithASecretAndASpaceBeforeTheEnd",
                       {"230 ok\r\nPASS a b\r\n331 x \r\n"},
                       std::string("230 ok\r\rPASS\r\r331 x" + Diamonds(1) + "\r\r"),
                       {"230 ok", "", "PASS", "", "331 x" + Diamonds(1), ""}},
        // The window decodes such bytes with its fallback encodings; the log repairs them.
        TranscriptCase{"BytesThatAreNotUTF8BecomeReplacementCharacters",
                       {"a\xFF"
                        "b\xE2\x82\n"},
                       boost::none,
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

// Formats of text and %s only skip vsnprintf: the same lines as printf's, cut at the same length.
TEST(Transcript, PlainStringFormatsWriteWhatPrintfWrites) {
    auto body = [&]() -> std::string {
        const std::string longText(5000, 'y');
        const std::vector<std::string> entries = TranscriptEntries([&] {
            tprintf("%s\n", "227 Entering Passive Mode (127,0,0,1,4,1).");
            tprintf("%s%s\n", "", "ab");
            tprintf("[%s] %s.\n", "", "end");
            tprintf("100%% %s\n", "x");
            tprintf("no directive\n");
            tprintf("%s %s\n", "z", longText.c_str());
            tprintf("\n");
        });
        char cut[4096];
        snprintf(cut, 4095, "%s %s\n", "z", longText.c_str());
        const std::vector<std::string> expected{"227 Entering Passive Mode (127,0,0,1,4,1).",
                                                "ab",
                                                "[] end.",
                                                "100% x",
                                                "no directive",
                                                std::string(cut)};
        if (entries != expected)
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
    EXPECT_NE(GetTranscriptWindow().Text().find("before set-up\r"), std::string::npos);
}

// The window is made by the first call, in a fresh process for each preference value.
TEST(Transcript, WindowIsMadeOnceAndFollowsTranscriptVisible) {
    for (bool visible : {false, true}) {
        auto body = [visible]() -> std::string {
            ScopedPreference<bool> preference(TranscriptVisible, visible);
            tprintf("first\n");
            const Utilities::TextWindowRef window = GetTranscriptWindow();
            tprintf("second\n");
            std::string problem;
            if (window.IsVisible() != visible)
                problem += "visible is " + std::to_string(window.IsVisible()) + "; ";
            if (window.GetWindow().Title() != "Quarn Transcript")
                problem += "title is " + window.GetWindow().Title() + "; ";
            if (!window.GetWindow().IsExcludedFromWindowsMenu())
                problem += "listed in the Windows menu; ";
            if (GetTranscriptWindow() != window)
                problem += "a second window; ";
            if (window.Text() != "first\rsecond\r")
                problem += "text is " + Shown(window.Text());
            return problem;
        };
        EXPECT_IN_CHILD(body) << "TranscriptVisible " << visible;
    }
}

// The window keeps at most about 100000 characters, whether the text comes in lines or in one
// line without end; a million calls stay quick because each one costs the same.
TEST(Transcript, WindowStaysBoundedHoweverMuchIsWritten) {
    auto body = []() -> std::string {
        const Utilities::TextWindowRef window = GetTranscriptWindow();
        size_t longest = 0;
        for (int line = 0; line < 1000000; ++line) {
            tprintf("line %d of the dialogue\n", line);
            longest = std::max(longest, window.Length());
        }
        std::string problem;
        const std::string text = window.Text();
        const std::string last = "line 999999 of the dialogue\r";
        if (longest > 100000 + last.size())
            problem += "grew to " + std::to_string(longest) + "; ";
        if (text.size() < last.size() || text.compare(text.size() - last.size(), last.size(), last) != 0)
            problem += "ends " + Shown(text) + "; ";
        if (text.compare(0, 5, "line ") != 0)
            problem += "does not start at a line: " + Shown(text) + "; ";

        longest = 0;
        for (int piece = 0; piece < 30000; ++piece) {
            tprintf("%s", "0123456789");
            longest = std::max(longest, window.Length());
        }
        if (longest > 100000 + 10)
            problem += "without line ends grew to " + std::to_string(longest);
        return problem;
    };
    EXPECT_IN_CHILD(body);
}

} // namespace

// A text kept before it is written is cut as the transcript cuts a line it starts, whatever line
// the transcript is in the middle of, and the transcript then shows it as it would the text.
TEST(Transcript, AMaskedTextIsCutAsALineItStarts) {
    struct Case {
        const char* text;
        const char* masked;
    } const cases[] = {
        {"PASS secret\n", "PASS\r"}, {"pass secret\n", "pass\r"},  {"  ACCT account\n", "  ACCT\r"},
        {"ADAT data\n", "ADAT\r"},   {"PASV\n", "PASV\r"},         {"USER PASS x\n", "USER PASS x\r"},
        {"PASSWORD x\n", "PASS\r"},  {"passes x\n", "passes x\r"},
    };
    tprintf("PA"); // a line of the transcript's own, left open
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptMasked(c.text), c.masked) << c.text;
    tprintf("\n");
    auto body = [&]() -> std::string {
        const std::vector<std::string> entries = TranscriptEntries([] {
            tprintf("%s", TranscriptMasked("PASS secret\n").c_str());
            tprintf("%s", TranscriptMasked("NOOP\n").c_str());
        });
        if (entries != std::vector<std::string>{"PASS", "NOOP"})
            return "got " + Listed(entries);
        return std::string();
    };
    EXPECT_IN_CHILD(body);
}
