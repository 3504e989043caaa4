#include "AppKit/TextWindowController.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "AppKit/WindowController.h"

namespace AppKit {

namespace {

const char kExcludedProperty[] = "excludedFromWindowsMenu";

} // namespace

// Tells the backend that the user closed its window, once the close event is over: the close
// action may release the window's last reference, which deletes the window.
// A window kept until closed lets go of itself then, after its close action.
class CloseWatcher : public QObject {
public:
    // The window is the watcher's parent, and owner deletes it: the watcher goes first.
    CloseWatcher(TextWindowController* owner, QWidget* window) : QObject(window), mOwner(owner) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent()) {
            QTimer::singleShot(0, [backend = mOwner->weak_from_this()] {
                if (const std::shared_ptr<Utilities::TextWindowBackend> window = backend.lock()) {
                    window->UserClosed();
                    static_cast<TextWindowController&>(*window).mKept.reset();
                }
            });
        }
        return false;
    }

private:
    TextWindowController* mOwner;
};

TextWindowController::TextWindowController() : mWindow(new QWidget), mTextView(new QPlainTextEdit(mWindow)) {
    mWindow->setObjectName(QStringLiteral("TextWindowController"));
    mWindow->resize(640, 400);
    auto* layout = new QVBoxLayout(mWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mTextView);

    mTextView->setObjectName(QStringLiteral("textView"));
    mTextView->setReadOnly(true);
    // Output only grows; an undo history would keep every pruned character alive.
    mTextView->setUndoRedoEnabled(false);
    mTextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    mTextView->document()->setDefaultFont(font);
    new CloseWatcher(this, mWindow);
    // A text window (the transcript, a file viewed as text, a server's messages) is a panel.
    CloseOnEscape(*mWindow);
}

TextWindowController::~TextWindowController() {
    if (mWindow && QCoreApplication::instance())
        delete mWindow.data();
}

void TextWindowController::SetTitle(const std::string& utf8) {
    mWindow->setWindowTitle(QString::fromStdString(utf8));
}

std::string TextWindowController::Title() const {
    return mWindow->windowTitle().toStdString();
}

void TextWindowController::SetVisible(bool visible) {
    mWindow->setVisible(visible);
}

bool TextWindowController::IsVisible() const {
    return mWindow->isVisible();
}

void TextWindowController::Show() {
    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();
}

void TextWindowController::OrderBack() {
    mWindow->lower();
}

void TextWindowController::KeepUntilClosed() {
    mKept = shared_from_this();
}

void TextWindowController::SetExcludedFromWindowsMenu(bool excluded) {
    mWindow->setProperty(kExcludedProperty, excluded);
}

bool TextWindowController::IsExcludedFromWindowsMenu() const {
    return mWindow->property(kExcludedProperty).toBool();
}

void TextWindowController::AppendText(const std::u16string& text) {
    QScrollBar* bar = mTextView->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // A cursor of its own, so that the user's selection stays.
    QTextCursor cursor(mTextView->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdU16String(text));
    if (atEnd)
        bar->setValue(bar->maximum());
}

size_t TextWindowController::Length() const {
    // The document counts the separator after its last block too.
    return static_cast<size_t>(std::max(mTextView->document()->characterCount() - 1, 0));
}

std::u16string TextWindowController::Substring(size_t start, size_t count) const {
    const size_t length = Length();
    start = std::min(start, length);
    count = std::min(count, length - start);
    QTextCursor cursor(mTextView->document());
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(start + count), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdU16String();
}

void TextWindowController::EraseFront(size_t count) {
    count = std::min(count, Length());
    if (count == 0)
        return;
    QTextCursor cursor(mTextView->document());
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(count), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TextWindowController::ScrollToEnd() {
    QTextCursor cursor = mTextView->textCursor();
    cursor.movePosition(QTextCursor::End);
    mTextView->setTextCursor(cursor);
    mTextView->ensureCursorVisible();
    // Showing the last line can leave the view short of the end of the range.
    mTextView->verticalScrollBar()->setValue(mTextView->verticalScrollBar()->maximum());
}

void TextWindowController::ScrollToBeginning() {
    QTextCursor cursor = mTextView->textCursor();
    cursor.movePosition(QTextCursor::Start);
    mTextView->setTextCursor(cursor);
    mTextView->ensureCursorVisible();
}

void InstallTextWindowFactory() {
    Utilities::SetTextWindowFactory([] { return std::make_unique<TextWindowController>(); });
}

} // namespace AppKit
