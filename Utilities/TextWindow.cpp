/*
 * Carries output from the program into a text window and back. TextWindowRef decodes, prunes and
 * forwards, while the backend, made by the installed factory or else the in-memory one, holds the
 * text in UTF-16 units. Append widens ASCII directly and takes other bytes through UTF-8 to
 * UTF-16; Text goes the opposite way. Copies of a reference share one backend, with its text and
 * close action, and a newly installed factory affects only windows made afterwards. When the user
 * closes a window, UserClosed passes the stored action a new reference to that same backend.
 */
#include "Utilities/TextWindow.h"

#include <algorithm>
#include <utility>

#include "Platform/UTF8.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextEncoding.h"

namespace Utilities {

namespace {

std::u16string UTF16FromUTF8(const std::string& utf8) {
    std::u16string units;
    units.reserve(utf8.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t at = 0; at < utf8.size();) {
        const Platform::UTF8Character character = Platform::NextUTF8Character(bytes + at, utf8.size() - at);
        // The loop ends only because each decoded character takes at least one byte of what is
        // left.
        at += character.length;
        const char32_t codePoint = character.codePoint;
        if (codePoint >= 0x10000) {
            // Code points past U+FFFF take two units: U+1F600 less 0x10000 is 0xF600, whose upper
            // bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return units;
}

std::string UTF8FromUTF16(const std::u16string& units) {
    std::string utf8;
    utf8.reserve(units.size());
    for (size_t at = 0; at < units.size(); ++at) {
        char32_t codePoint = units[at];
        // Joins a high surrogate only with a low one right after it, so 0xD83D 0xDE00 becomes
        // U+1F600 again; the extra step past the second unit keeps it from being read as a lone
        // one.
        if (codePoint >= 0xD800 && codePoint < 0xDC00 && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
            units[at + 1] < 0xE000) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[at + 1] - 0xDC00);
            ++at;
        } else if (codePoint >= 0xD800 && codePoint < 0xE000) {
            codePoint = 0xFFFD; // a lone surrogate
        }
        Platform::AppendUTF8(utf8, codePoint);
    }
    return utf8;
}

class HeadlessTextWindow : public TextWindowBackend {
public:
    void SetTitle(const std::string& utf8) override { mTitle = utf8; }
    std::string Title() const override { return mTitle; }
    void SetVisible(bool visible) override { mVisible = visible; }
    bool IsVisible() const override { return mVisible; }
    void Show() override { mVisible = true; }
    void OrderBack() override {}
    void SetExcludedFromWindowsMenu(bool excluded) override { mExcluded = excluded; }
    bool IsExcludedFromWindowsMenu() const override { return mExcluded; }
    void AppendText(const std::u16string& text) override { mText += text; }
    size_t Length() const override { return mText.size(); }
    std::u16string Substring(size_t start, size_t count) const override {
        // substr clips the count but throws when start lies past the end, hence the test.
        return start < mText.size() ? mText.substr(start, count) : std::u16string();
    }
    void EraseFront(size_t count) override { mText.erase(0, std::min(count, mText.size())); }
    void ScrollToEnd() override {}
    void ScrollToBeginning() override {}

private:
    std::string mTitle;
    std::u16string mText;
    bool mVisible = false;
    bool mExcluded = false;
};

TextWindowFactory& InstalledFactory() {
    // Made on first use, so a factory can be installed even during static initialization; it
    // starts empty.
    static TextWindowFactory factory;
    return factory;
}

} // namespace

TextWindowBackend::~TextWindowBackend() = default;

// Needs a backend already owned by a shared_ptr, as every TextWindowRef makes it, or
// shared_from_this has nothing to share. If the action drops the other references, the backend is
// destroyed as this returns, so the caller must not touch it afterwards.
OSStatus TextWindowBackend::UserClosed() {
    if (!mCloseAction)
        return noErr;
    // The reference keeps the window alive while the action runs; a copy of the action, which may
    // replace itself.
    const TextWindowRef window(shared_from_this());
    const TextWindowCloseAction action = mCloseAction;
    return action(window);
}

void SetTextWindowFactory(TextWindowFactory factory) {
    InstalledFactory() = std::move(factory);
}

std::unique_ptr<TextWindowBackend> MakeTextWindowBackend() {
    const TextWindowFactory& factory = InstalledFactory();
    return factory ? factory() : MakeHeadlessTextWindowBackend();
}

std::unique_ptr<TextWindowBackend> MakeHeadlessTextWindowBackend() {
    return std::make_unique<HeadlessTextWindow>();
}

TextWindowRef::TextWindowRef(const std::string& title, bool behind) : mWindow(MakeTextWindowBackend()) {
    QUARN_ASSERT(mWindow != nullptr);
    mWindow->SetTitle(title);
    if (behind) {
        // Sent to the back while not yet made visible, so that it need not appear in front first;
        // Show would bring it forward.
        mWindow->OrderBack();
        mWindow->SetVisible(true);
    } else {
        mWindow->Show();
    }
}

// A null title becomes an empty one, since a std::string must not be built from a null pointer.
TextWindowRef::TextWindowRef(const char* title, const Rect& /*frame*/, bool /*visible*/, bool behind)
    : TextWindowRef(std::string(title ? title : ""), behind) {}

TextWindowBackend& TextWindowRef::Window() const {
    QUARN_ASSERT(mWindow != nullptr);
    return *mWindow;
}

void TextWindowRef::SetTitle(const std::string& utf8) {
    Window().SetTitle(utf8);
}

void TextWindowRef::SetVisible(bool visible) {
    Window().SetVisible(visible);
}

bool TextWindowRef::IsVisible() const {
    return Window().IsVisible();
}

void TextWindowRef::Show() {
    Window().Show();
}

void TextWindowRef::ShowUntilClosed() {
    Window().Show();
    Window().KeepUntilClosed();
}

// The result is borrowed: it stays valid only while some reference holds the window.
TextWindowBackend& TextWindowRef::GetWindow() const {
    return Window();
}

void TextWindowRef::SetCloseAction(TextWindowCloseAction action) {
    Window().mCloseAction = std::move(action);
}

// Joins the ownership of an existing window instead of making one; UserClosed uses it.
TextWindowRef::TextWindowRef(std::shared_ptr<TextWindowBackend> window) : mWindow(std::move(window)) {}

void TextWindowRef::Append(const void* bytes, size_t length) {
    TextWindowBackend& window = Window();
    // Null counts as no text whatever the length says, so neither path below reads through it.
    if (!bytes)
        length = 0;
    if (IsASCII(bytes, length)) {
        // Nearly every line: each byte is its own character, as the conversion below gives.
        const char* const text = static_cast<const char*>(bytes);
        const char* const end = std::find(text, text + length, '\0');
        // Text that starts with a NUL appends nothing but still scrolls; "ab", a NUL and "cd"
        // append two units.
        if (end != text) {
            // One buffer for every append (main thread only): a line costs no allocation.
            static std::u16string* const units = new std::u16string;
            // assign() from chars would build a temporary string first.
            units->resize(size_t(end - text));
            std::copy(text, end, units->begin());
            window.AppendText(*units);
        }
        window.ScrollToEnd();
        return;
    }
    // The order matters: Mac OS Roman reads nearly any bytes, so placed first it would show a
    // UTF-8 "é" as "√©". Each call decodes by itself, so a character's bytes must arrive together.
    const TextEncodingList candidates(encodingUTF8, TextEncoding(PreferredEncoding.Get()), encodingMacRoman);
    const std::string raw = bytes ? std::string(static_cast<const char*>(bytes), length) : std::string();
    std::string utf8 = ConvertTextEncoding(raw, candidates, encodingUTF8);
    const size_t nul = utf8.find('\0');
    if (nul != std::string::npos)
        utf8.resize(nul);
    if (!utf8.empty())
        window.AppendText(UTF16FromUTF8(utf8));
    window.ScrollToEnd();
}

// For example, with maximum 100000 and keep 2000, a text of 100500 units has its tail at 98500; a
// line end 40 units into it means 98541 are erased and 1959 stay, starting on a whole line.
void TextWindowRef::Prune(size_t maximum, size_t keep) {
    TextWindowBackend& window = Window();
    const size_t length = window.Length();
    if (length <= maximum)
        return;
    // Without this a keep above the length would wrap the subtraction below.
    keep = std::min(keep, length);
    const size_t tailStart = length - keep;
    const std::u16string tail = window.Substring(tailStart, keep);
    const size_t lineEnd = tail.find_first_of(u"\r\n");
    if (lineEnd != std::u16string::npos) {
        window.EraseFront(tailStart + lineEnd + 1);
        return;
    }
    // No line end to cut at: keep the last characters anyway, so that one endless line cannot grow
    // the window without bound; a surrogate pair is not split.
    size_t cut = tailStart;
    // A low surrogate here has its first half in the part being erased, so it goes too and one
    // unit fewer stays. The tail is empty when keep is 0, and then everything is erased.
    if (cut < length && !tail.empty() && tail[0] >= 0xDC00 && tail[0] < 0xE000)
        ++cut;
    window.EraseFront(cut);
}

void TextWindowRef::ScrollToEnd() {
    Window().ScrollToEnd();
}

void TextWindowRef::ScrollToBeginning() {
    Window().ScrollToBeginning();
}

size_t TextWindowRef::Length() const {
    return Window().Length();
}

// Copies the whole text at each call; a surrogate without its partner comes out as U+FFFD.
std::string TextWindowRef::Text() const {
    const TextWindowBackend& window = Window();
    return UTF8FromUTF16(window.Substring(0, window.Length()));
}

} // namespace Utilities
