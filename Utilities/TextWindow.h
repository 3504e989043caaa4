// Text windows: plain scrolling windows of monospaced text to which the program appends output as
// it arrives (the transcript, long server replies). The code below the window layer drives one
// through TextWindowRef; what draws it is a TextWindowBackend made by the installed factory. With
// no factory installed (tests, runs without windows) the backend is an in-memory text.
//
// Main thread only; nothing is locked.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Platform/MacTypes.h"
#include "Utilities/UpwardCalls.h"

namespace Utilities {

class TextWindowRef;

// What runs when the user closes a text window, with a reference to it; its status is the close's.
using TextWindowCloseAction = std::function<OSStatus(const TextWindowRef& window)>;

// One window with its text. Lengths and positions count UTF-16 units, the characters of the text
// storage. Line ends are kept as they come; a backend may store them in its own form (one unit
// each), so callers look for CR or LF.
class TextWindowBackend : public std::enable_shared_from_this<TextWindowBackend> {
public:
    virtual ~TextWindowBackend();

    // The window layer calls this once the user has closed the window (never from inside the
    // window's own close handling: the action may release the last reference, which destroys the
    // backend): runs the close action, if any, and answers its status, else 0.
    OSStatus UserClosed();

    virtual void SetTitle(const std::string& utf8) = 0;
    virtual std::string Title() const = 0;
    // Shown or hidden; a hidden window keeps collecting text.
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    // Shows the window and brings it to the front.
    virtual void Show() = 0;
    // Puts the window behind the program's other windows, without changing its visibility.
    virtual void OrderBack() = 0;
    // The window stays on the screen once the last reference to it has gone, until the user
    // closes it; a backend without a screen lets it go with its last reference.
    virtual void KeepUntilClosed() {}
    // Whether the window is left out of the Windows menu.
    virtual void SetExcludedFromWindowsMenu(bool excluded) = 0;
    virtual bool IsExcludedFromWindowsMenu() const = 0;

    // Appends at the end of the text; does not scroll.
    virtual void AppendText(const std::u16string& text) = 0;
    virtual size_t Length() const = 0;
    // The units [start, start + count), clipped to the text.
    virtual std::u16string Substring(size_t start, size_t count) const = 0;
    // Removes the first count units (at most all of them).
    virtual void EraseFront(size_t count) = 0;
    // An empty selection at the end (or the start) of the text, scrolled into view.
    virtual void ScrollToEnd() = 0;
    virtual void ScrollToBeginning() = 0;

private:
    friend class TextWindowRef;
    TextWindowCloseAction mCloseAction;
};

// A backend of the installed factory (SetTextWindowFactory, UpwardCalls.h).
std::unique_ptr<TextWindowBackend> MakeTextWindowBackend();
// The in-memory backend, whatever factory is installed.
std::unique_ptr<TextWindowBackend> MakeHeadlessTextWindowBackend();

// A counted reference to one text window. Copies share the window; a moved-from reference is
// empty, and any operation on an empty reference is an assertion failure. The window lives while
// any reference holds it.
class TextWindowRef {
public:
    // With behind, the window goes to the back and is made visible; without it, it is shown in
    // front.
    TextWindowRef(const std::string& title, bool behind);
    // The frame and the visible flag are accepted and not used: the window keeps its own frame.
    TextWindowRef(const char* title, const Rect& frame, bool visible, bool behind);

    void SetTitle(const std::string& utf8);
    void SetVisible(bool visible);
    bool IsVisible() const;
    void Show();
    // Shows the window in front, for the user to read and close: it stays after the last
    // reference has gone (a text the program has finished writing, such as a file viewed as text).
    void ShowUntilClosed();
    // For what the other operations do not cover (leaving the Windows menu).
    TextWindowBackend& GetWindow() const;
    // What runs when the user closes the window (replacing an earlier one; empty: nothing).
    void SetCloseAction(TextWindowCloseAction action);

    // Decodes the bytes with {UTF-8, PreferredEncoding, Mac OS Roman}, the first that takes them
    // all, appends the text up to its first NUL, then scrolls to the end. A failed decoding throws
    // Utilities::TextEncodingError and appends nothing.
    void Append(const void* bytes, size_t length);
    // When the text is longer than maximum, removes everything up to and including the first line
    // end (CR or LF) found in its last keep characters; without one there, removes up to the
    // start of its last keep characters, so that the text stays bounded either way.
    void Prune(size_t maximum, size_t keep);
    void ScrollToEnd();
    void ScrollToBeginning();

    // The text, in UTF-16 units, and as UTF-8.
    size_t Length() const;
    std::string Text() const;

    // True when both refer to the same window.
    bool operator==(const TextWindowRef& other) const { return mWindow == other.mWindow; }
    bool operator!=(const TextWindowRef& other) const { return mWindow != other.mWindow; }

private:
    friend class TextWindowBackend;
    explicit TextWindowRef(std::shared_ptr<TextWindowBackend> window);
    TextWindowBackend& Window() const;

    std::shared_ptr<TextWindowBackend> mWindow;
};

} // namespace Utilities
