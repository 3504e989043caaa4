#include "Utilities/Transcript.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

bool IsSecretWord(const char* word, bool ignoreCase) {
    for (const char* secret : {"ACCT", "PASS", "ADAT"})
        if ((ignoreCase ? strncasecmp(word, secret, 4) : memcmp(word, secret, 4)) == 0)
            return true;
    return false;
}

// Where the line [start, end) is cut when it carries a secret, else npos.
size_t SecretCut(const std::string& text, size_t start, size_t end) {
    if (end - start >= 4 && IsSecretWord(&text[start], false))
        return start + 4;
    size_t word = start;
    while (word < end && IsBlank(text[word]))
        ++word;
    if (end - word >= 4 && IsSecretWord(&text[word], true) && (word + 4 == end || IsBlank(text[word + 4])))
        return word + 4;
    return std::string::npos;
}

// A line that carries a secret keeps its command word and ends with CR; the other lines pass.
std::string MaskSecrets(const std::string& text) {
    std::string masked;
    for (size_t start = 0; start < text.size();) {
        const size_t lineEnd = std::find_if(text.begin() + start, text.end(), IsLineEnd) - text.begin();
        const size_t next = std::min(lineEnd + 1, text.size());
        const size_t cut = SecretCut(text, start, lineEnd);
        if (cut != std::string::npos)
            masked.append(text, start, cut - start).push_back('\r');
        else
            masked.append(text, start, next - start);
        start = next;
    }
    return masked;
}

// Puts the carried spaces in front of the text, shows the spaces before each line end as white
// diamonds and notes the spaces that end the text for the next call. Line ends are CR here.
void ShowSpaces(std::string& text) {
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

// Sends every line that the text completes to the system log.
void LogCompleteLines(const std::string& text) {
    std::string& pending = PendingLine();
    // What was pending holds no line end: only the new text is searched, so that a long line
    // written in many pieces costs no more than its length.
    size_t end = pending.size();
    pending += text;
    Platform::Log* log = Logging::Shared().TranscriptLog();
    size_t start = 0;
    for (; (end = pending.find('\n', end)) != std::string::npos; start = ++end)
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

Utilities::TextWindowRef GetTranscriptWindow() {
    return TranscriptWindow();
}

void tprintf(const char* format, ...) {
    Utilities::TextWindowRef& window = TranscriptWindow();
    window.Prune(kPruneAbove, kPruneKeep);

    char buffer[kBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int formatted = vsnprintf(buffer, kFormatLimit, format, arguments);
    va_end(arguments);
    if (formatted < 0)
        return;

    std::string text = MaskSecrets(std::string(buffer, std::min(size_t(formatted), kFormatLimit - 1)));
    std::replace(text.begin(), text.end(), '\n', '\r');
    ShowSpaces(text);
    window.Append(text.data(), text.size());
    std::replace(text.begin(), text.end(), '\r', '\n');
    LogCompleteLines(text);
}
