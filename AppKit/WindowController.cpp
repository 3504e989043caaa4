#include "AppKit/WindowController.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QShortcut>
#include <QVariant>

namespace AppKit {

namespace {

// The window's property that points back to its controller.
const char* const kControllerProperty = "quarnWindowController";

} // namespace

WindowController::~WindowController() {
    SetControlledWindow(nullptr);
}

void WindowController::SetControlledWindow(QWidget* window) {
    if (mControlled && ControllerOfWindow(mControlled) == this)
        mControlled->setProperty(kControllerProperty, QVariant());
    mControlled = window;
    if (window)
        window->setProperty(kControllerProperty, QVariant::fromValue(static_cast<void*>(this)));
}

WindowController* ControllerOfWindow(const QWidget* widget) {
    if (!widget)
        return nullptr;
    const QVariant value = widget->window()->property(kControllerProperty);
    return value.isValid() ? static_cast<WindowController*>(value.value<void*>()) : nullptr;
}

namespace {

bool Passes(const QWidget* window, const ControllerTest& test) {
    const WindowController* controller = ControllerOfWindow(window);
    return controller && test(*controller);
}

} // namespace

QWidget* FindWindowWithController(const ControllerTest& test) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (Passes(window, test))
            return window;
    return nullptr;
}

QWidget* FrontWindowWithController(const ControllerTest& test) {
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return nullptr;
    if (Passes(key, test))
        return key;
    QWidget* main = key->parentWidget() ? key->parentWidget()->window() : key;
    return main != key && Passes(main, test) ? main : nullptr;
}

namespace {

const QString kSheetPlacementName = QStringLiteral("quarnSheetPlacement");

// Where the sheet's frame goes for the window's present place and size.
QPoint SheetPosition(const QWidget& sheet, const QWidget& window) {
    const QRect frame = sheet.frameGeometry();
    const QRect windowFrame = window.frameGeometry();
    QPoint position(windowFrame.left() + (windowFrame.width() - frame.width()) / 2, window.geometry().top());
    if (const QScreen* screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        position.setX(
            std::max(available.left(), std::min(position.x(), available.right() + 1 - frame.width())));
        position.setY(
            std::max(available.top(), std::min(position.y(), available.bottom() + 1 - frame.height())));
    }
    return position;
}

// Keeps its sheet, its parent QObject, in place over the sheet's window.
class SheetPlacement : public QObject {
public:
    SheetPlacement(QWidget& sheet, QWidget& window) : QObject(&sheet), mSheet(sheet), mWindow(&window) {
        setObjectName(kSheetPlacementName);
        sheet.installEventFilter(this);
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == mWindow ? IsMoveOrResize(*event) && mSheet.isVisible() : SheetWantsPlacing(*event))
            Place();
        return false;
    }

private:
    static bool IsMoveOrResize(const QEvent& event) {
        return event.type() == QEvent::Move || event.type() == QEvent::Resize;
    }
    bool SheetWantsPlacing(const QEvent& event) const {
        switch (event.type()) {
        case QEvent::Show:
            return true;
        case QEvent::Resize:
            // A sheet that sizes itself as it is shown (an alert does).
            return mSheet.isVisible();
        case QEvent::Move:
            // The window manager's frame becomes known once the sheet is on the screen: until then
            // it was placed as if it had none.
            return mSheet.isVisible() && FrameMargins() != mPlacedWithMargins;
        default:
            return false;
        }
    }
    static QPoint FrameMargins(const QWidget& window) {
        return window.geometry().topLeft() - window.frameGeometry().topLeft();
    }
    QPoint FrameMargins() const { return FrameMargins(mSheet); }
    void Place() {
        if (!mWindow)
            return;
        mPlacedWithMargins = FrameMargins();
        QPoint position = SheetPosition(mSheet, *mWindow);
        // Before the window manager has framed the sheet, a position is taken as that of its
        // contents: the frame to come is taken to be as wide as the window's.
        if (mPlacedWithMargins.isNull())
            position += FrameMargins(*mWindow);
        mSheet.move(position);
    }

    QWidget& mSheet;
    QPointer<QWidget> mWindow;
    QPoint mPlacedWithMargins;
};

} // namespace

void AttachSheet(QWidget& sheet) {
    QWidget* parent = sheet.parentWidget();
    if (!parent || !sheet.isWindow() ||
        sheet.findChild<QObject*>(kSheetPlacementName, Qt::FindDirectChildrenOnly))
        return;
    new SheetPlacement(sheet, *parent->window());
}

namespace {

// Taken for the window manager's frame of a window not framed yet: a title bar and thin borders.
const QMargins kUnframedAllowance(4, 32, 4, 4);
const char* const kFittedProperty = "quarnFittedOnScreen";

QMargins FrameOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    return margins.isNull() ? kUnframedAllowance : margins;
}

// A window's position is that of its frame; its size that of what the frame holds.
void FitOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QMargins frame = FrameOf(window);
    const QRect area = screen->availableGeometry();
    const QSize size = window.size().boundedTo(area.size().shrunkBy(frame)).expandedTo(window.minimumSize());
    if (size != window.size())
        window.resize(size);
    if (window.findChild<QObject*>(kSheetPlacementName, Qt::FindDirectChildrenOnly))
        return; // placed over its window
    const QSize outer = size.grownBy(frame);
    const QPoint position(std::max(area.left(), std::min(window.x(), area.right() + 1 - outer.width())),
                          std::max(area.top(), std::min(window.y(), area.bottom() + 1 - outer.height())));
    // One the window manager places is kept on the screen by it.
    if (window.testAttribute(Qt::WA_Moved) && position != window.pos())
        window.move(position);
}

class NewWindowFitter : public QObject {
public:
    NewWindowFitter() : QObject(qApp) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            const Qt::WindowType type = window->windowType();
            if (window->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) &&
                !window->property(kFittedProperty).toBool()) {
                window->setProperty(kFittedProperty, true);
                FitOnScreen(*window);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void FitNewWindowsOnTheirScreens() {
    static QPointer<NewWindowFitter> fitter;
    if (!fitter)
        fitter = new NewWindowFitter;
}

void CloseOnEscape(QWidget& panel) {
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), &panel), &QShortcut::activated, &panel,
                     &QWidget::close);
}

} // namespace AppKit
