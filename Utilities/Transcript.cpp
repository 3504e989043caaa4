#include "Utilities/Transcript.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/LogFramework.h"
#include "Platform/UTF8.h"
#include "Utilities/Localize.h"
#include "Utilities/Logging.h"
#include "Utilities/Preferences.h"

namespace {

const size_t kBufferSize = 4096;
// The format's limit, its terminator included: at most 4094 formatted bytes.
const size_t kFormatLimit = kBufferSize - 1;
// The rewritten text, carried spaces and white diamonds included, stays within this many bytes.
const size_t kTextLimit = kBufferSize - 1;

const size_t kPruneAbove = 100000;
const size_t kPruneKeep = 2000;

const char kWhiteDiamond[] = "\xE2\x97\x87"; // U+25C7
const size_t kWhiteDiamondLength = sizeof kWhiteDiamond - 1;

// Never destroyed, so that exit handlers can still write to the transcript.
std::string& PendingLine() {
    static std::string* pending = new std::string;
    return *pending;
}

// The spaces that ended the previous text.
size_t gCarriedSpaces = 0;

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// How far the line being written is known to carry a secret. The state lasts across calls, so
// that a line written in pieces is masked as it would be in one piece.
struct LineMask {
    enum class State {
        Head,   // the line's start: blanks, then the command word's first bytes
        Secret, // the command word is a secret's: the rest of the line is left out
        Plain,  // no secret: the rest of the line passes
    };
    State state = State::Head;
    bool blanks = false; // blanks came before the command word
    char word[5] = {};   // the command word so far and the byte after it
    size_t length = 0;   // of word
};

// Plain data, so that exit handlers can still write to the transcript.
LineMask gLine;

const char* const kSecretWords[] = {"ACCT", "PASS", "ADAT"};

// Whether the first count bytes of word are those of the upper-case secret in any letter case.
bool StartsSecretInAnyCase(const char* word, const char* secret, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (word[i] != secret[i] && word[i] != secret[i] - 'A' + 'a')
            return false;
    return true;
}

// Where the line goes on once its head has grown by one byte of the command word. Every byte of
// the head is shown whichever way the line turns out, but the blank after a secret's word.
LineMask::State Classify(const LineMask& line) {
    if (line.length <= 4) {
        bool prefix = false;
        for (const char* secret : kSecretWords) {
            if (!line.blanks && line.length == 4 && memcmp(line.word, secret, 4) == 0)
                return LineMask::State::Secret;
            prefix = prefix || StartsSecretInAnyCase(line.word, secret, line.length);
        }
        return prefix ? LineMask::State::Head : LineMask::State::Plain;
    }
    return IsBlank(line.word[4]) ? LineMask::State::Secret : LineMask::State::Plain;
}

// Where the line that goes on at "at" ends: its LF or CR, else the text's end.
size_t LineEndFrom(const std::string_view text, size_t at) {
    const char* const from = text.data() + at;
    const size_t left = text.size() - at;
    const void* const lf = memchr(from, '\n', left);
    const size_t beforeLF = lf ? size_t(static_cast<const char*>(lf) - from) : left;
    const void* const cr = memchr(from, '\r', beforeLF);
    return at + (cr ? size_t(static_cast<const char*>(cr) - from) : beforeLF);
}

// The text with what follows a secret's command word left out, up to each line end, and every line
// end (LF or CR) made a CR; a line that continues one of an earlier text goes on as that one did
// (gLine for the transcript's own).
std::string MaskSecrets(const std::string_view text, LineMask& line) {
    std::string masked;
    masked.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // Once the command word is known, the rest of the line goes in one piece, or not at all.
        if (line.state != LineMask::State::Head) {
            const size_t end = LineEndFrom(text, at);
            if (line.state == LineMask::State::Plain)
                masked.append(text, at, end - at);
            at = end;
            if (at == text.size())
                break;
        }
        const char c = text[at++];
        if (IsLineEnd(c)) {
            masked.push_back('\r');
            line = LineMask();
            continue;
        }
        switch (line.state) {
        case LineMask::State::Secret:
            break;
        case LineMask::State::Plain:
            masked.push_back(c);
            break;
        case LineMask::State::Head:
            if (line.length == 0 && IsBlank(c)) {
                line.blanks = true;
                masked.push_back(c);
                break;
            }
            line.word[line.length++] = c;
            line.state = Classify(line);
            if (line.state != LineMask::State::Secret || line.length <= 4)
                masked.push_back(c);
            break;
        }
    }
    return masked;
}

bool HoldsSpaceBeforeCR(const std::string& text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* at = begin; (at = static_cast<const char*>(memchr(at, '\r', size_t(end - at)))); ++at)
        if (at != begin && at[-1] == ' ')
            return true;
    return false;
}

// vsnprintf into the buffer for a format of plain text and %s only, whose strings are all there:
// the texts the engines write most ("%s\n"). False leaves the format to vsnprintf.
bool FormatPlainStrings(char* buffer, size_t size, const char* format, va_list arguments, int& formatted) {
    for (const char* at = format; (at = strchr(at, '%')); at += 2)
        if (at[1] != 's')
            return false;
    size_t length = 0;
    const auto put = [&](const char* text, size_t count) {
        if (length < size - 1)
            memcpy(buffer + length, text, std::min(count, size - 1 - length));
        length += count;
    };
    for (const char* at = format;;) {
        const char* const percent = strchr(at, '%');
        if (!percent) {
            put(at, strlen(at));
            break;
        }
        put(at, size_t(percent - at));
        const char* const text = va_arg(arguments, const char*);
        if (!text)
            return false;
        put(text, strlen(text));
        at = percent + 2;
    }
    if (length > size_t(std::numeric_limits<int>::max()))
        return false;
    buffer[std::min(length, size - 1)] = '\0';
    formatted = int(length);
    return true;
}

// Puts the carried spaces in front of the text, shows the spaces before each line end as white
// diamonds and notes the spaces that end the text for the next call. Line ends are CR here.
void ShowSpaces(std::string& text) {
    // Most texts carry nothing in, have no space before a line end and end in none.
    if (gCarriedSpaces == 0 && (text.empty() || text.back() != ' ') && !HoldsSpaceBeforeCR(text))
        return;
    const size_t carried = std::min(gCarriedSpaces, kTextLimit - std::min(text.size(), kTextLimit));
    text.insert(0, carried, ' ');
    gCarriedSpaces = carried;
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at)) {
        const size_t runEnd = text.find_first_not_of(' ', at);
        if (runEnd == std::string::npos) {
            gCarriedSpaces = text.size() - at;
            return;
        }
        const size_t run = runEnd - at;
        if (text[runEnd] == '\r') {
            if (text.size() + run * (kWhiteDiamondLength - 1) >= kTextLimit)
                return;
            std::string diamonds;
            for (size_t i = 0; i < run; ++i)
                diamonds += kWhiteDiamond;
            text.replace(at, run, diamonds);
            at += diamonds.size();
        } else {
            at = runEnd;
        }
    }
    gCarriedSpaces = 0;
}

// Sends every line that the text completes to the system log; the text's line ends are CR.
void LogCompleteLines(const std::string& text) {
    std::string& pending = PendingLine();
    // What was pending holds no line end: only the new text is searched, so that a long line
    // written in many pieces costs no more than its length.
    size_t end = pending.size();
    pending += text;
    Platform::Log* log = Logging::Shared().TranscriptLog();
    size_t start = 0;
    for (; (end = pending.find('\r', end)) != std::string::npos; start = ++end)
        if (log)
            QUARN_LOG(*log, true, Platform::LogFlag::Info,
                      Platform::RepairedUTF8(pending.substr(start, end - start)));
    pending.erase(0, start);
}

Utilities::TextWindowRef& TranscriptWindow() {
    // Never destroyed, like the pending line.
    static Utilities::TextWindowRef* window = [] {
        auto made = std::make_unique<Utilities::TextWindowRef>(
            Localize("Quarn Transcript", "Transcript window: window title"), true);
        made->SetVisible(TranscriptVisible.Get());
        made->GetWindow().SetExcludedFromWindowsMenu(true);
        // The window keeps its own frame; the stored position is read and not applied.
        (void)TranscriptWindowPosition.Get();
        return made.release();
    }();
    return *window;
}

} // namespace

std::string TranscriptMasked(const std::string& text) {
    LineMask line;
    return MaskSecrets(text, line);
}

Utilities::TextWindowRef GetTranscriptWindow() {
    return TranscriptWindow();
}

void tprintf(const char* format, ...) {
    Utilities::TextWindowRef& window = TranscriptWindow();
    window.Prune(kPruneAbove, kPruneKeep);

    char buffer[kBufferSize];
    int formatted = 0;
    va_list arguments;
    va_start(arguments, format);
    va_list plain;
    va_copy(plain, arguments);
    if (!FormatPlainStrings(buffer, kFormatLimit, format, plain, formatted))
        formatted = vsnprintf(buffer, kFormatLimit, format, arguments);
    va_end(plain);
    va_end(arguments);
    if (formatted < 0)
        return;

    const bool cut = size_t(formatted) > kFormatLimit - 1;
    std::string text =
        MaskSecrets(std::string_view(buffer, std::min(size_t(formatted), kFormatLimit - 1)), gLine);
    // What was cut off may have ended the writer's line: unless this line is a secret's, the next
    // text starts a line as far as secrets go, though in the window it continues this one.
    if (cut && gLine.state != LineMask::State::Secret)
        gLine = LineMask();
    ShowSpaces(text);
    window.Append(text.data(), text.size());
    LogCompleteLines(text);
}
