// The window of a text window: a read-only plain-text view in the user's fixed-pitch font at 9
// points. It is the backend that TextWindowRef drives once InstallTextWindowFactory has run. Escape
// closes the window as its close button does; when the user closes the window, UserClosed runs on a
// later pass of the event loop.
//
// Main thread only, with a QApplication. The window is deleted with the controller; one still
// held when the QApplication has gone (a process-wide window at exit) is left to the process's end.
#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "Utilities/TextWindow.h"

class QPlainTextEdit;

namespace AppKit {

class TextWindowController : public Utilities::TextWindowBackend {
public:
    TextWindowController();
    ~TextWindowController() override;
    TextWindowController(const TextWindowController&) = delete;
    TextWindowController& operator=(const TextWindowController&) = delete;

    // The top-level window, and its text view (object name "textView").
    QWidget* window() const { return mWindow; }
    QPlainTextEdit* textView() const { return mTextView; }

    void SetTitle(const std::string& utf8) override;
    std::string Title() const override;
    void SetVisible(bool visible) override;
    bool IsVisible() const override;
    void Show() override;
    void OrderBack() override;
    // Held by itself until the user closes the window.
    void KeepUntilClosed() override;
    // Kept as the window's property "excludedFromWindowsMenu", which the Windows menu reads.
    void SetExcludedFromWindowsMenu(bool excluded) override;
    bool IsExcludedFromWindowsMenu() const override;

    // The view stays at the end when it was there; elsewhere it stays where the user put it.
    void AppendText(const std::u16string& text) override;
    // Line ends are held as block separators, one character each, and read back as LF.
    size_t Length() const override;
    std::u16string Substring(size_t start, size_t count) const override;
    void EraseFront(size_t count) override;
    void ScrollToEnd() override;
    void ScrollToBeginning() override;

private:
    friend class CloseWatcher;
    QPointer<QWidget> mWindow;
    std::shared_ptr<Utilities::TextWindowBackend> mKept; // set by KeepUntilClosed
    QPlainTextEdit* mTextView;
};

// Makes every later text window a TextWindowController.
void InstallTextWindowFactory();

} // namespace AppKit
