#include "AppKit/SmallWidgets.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>

#include <QResizeEvent>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/WindowController.h"
#include "Application/Shortcuts/WebViewMappingsController.h"

namespace AppKit {

namespace {

// The standard menu's Paste. Later Qt versions name it "edit-paste"; in earlier ones (Debian 12's
// 6.4) its title, before the tab and shortcut, is all that tells it.
QAction* StandardPasteAction(const QMenu& menu) {
    if (QAction* named = menu.findChild<QAction*>("edit-paste"))
        return named;
    const QString title = QLineEdit::tr("&Paste");
    for (QAction* action : menu.actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == title)
            return action;
    return nullptr;
}

} // namespace

URLPasteTextView::URLPasteTextView(QWidget* parent) : QLineEdit(parent) {}

void URLPasteTextView::Paste() {
    if (mHandler && mHandler(QApplication::clipboard()->text().toStdString()))
        return;
    paste();
}

void URLPasteTextView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Paste && !isReadOnly()) {
        Paste();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void URLPasteTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The standard menu's Paste goes through the handler too.
    if (QAction* paste = StandardPasteAction(*menu)) {
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, &URLPasteTextView::Paste);
    }
    menu->popup(event->globalPos());
}

RemoteItemSpecPtr PastedLocation(const std::string& text) {
    const auto isLineBreak = [](char c) { return c == '\n' || c == '\r'; };
    const auto first = std::find_if_not(text.begin(), text.end(), isLineBreak);
    const auto last =
        std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(first), isLineBreak);
    const std::string trimmed(first, last.base());
    return WebViewMappingsController::Get()->FTPItemForURL(
        trimmed, Utilities::TextEncodingList(Utilities::encodingUTF8));
}

QPainterPath RoundedRectPath(const QRectF& rect, double radius) {
    QPainterPath path;
    AppendRoundedRect(path, rect, radius);
    return path;
}

void AppendRoundedRect(QPainterPath& path, const QRectF& rect, double radius) {
    if (rect.isEmpty())
        return;
    if (radius <= 0) {
        path.addRect(rect);
        return;
    }
    const double corner = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, corner, corner);
}

void OSTSectionView::paintEvent(QPaintEvent*) {
    const double width = this->width(), height = this->height();
    const QRectF outline(0.5, 0.5, width - 1, height - 1);
    const QPainterPath rounded = RoundedRectPath(outline, 10);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF topBand(outline.x() + 0.5, outline.y() + 0.5, outline.width() - 1, 9.5);
    QLinearGradient gradient(topBand.topLeft(), topBand.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(0.90f, 0.90f, 0.90f));
    gradient.setColorAt(1, QColor::fromRgbF(0.92f, 0.92f, 0.92f));
    painter.save();
    painter.setClipPath(rounded);
    painter.fillRect(topBand, gradient);
    painter.restore();

    painter.fillRect(QRectF(topBand.x(), topBand.bottom(), topBand.width(), 9.5),
                     QColor::fromRgbF(0.89f, 0.89f, 0.89f));

    const QColor line = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    painter.setPen(QPen(line, 1));
    painter.drawPath(rounded);
    const double lineY = outline.y() + 20;
    painter.drawLine(QPointF(outline.x(), lineY), QPointF(outline.right(), lineY));
}

MultilineTextField::MultilineTextField(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize MultilineTextField::sizeHint() const {
    const QSize wrapped = QLabel::sizeHint();
    // Before its first layout the field has no width of its own yet.
    if (!testAttribute(Qt::WA_Resized) || width() <= 0)
        return wrapped;
    return QSize(std::min(wrapped.width(), width()), heightForWidth(width()));
}

void MultilineTextField::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

namespace {

ActionResponder* Responding(QObject* object, const std::string& action) {
    ActionResponder* responder = dynamic_cast<ActionResponder*>(object);
    return responder && responder->RespondsToAction(action) ? responder : nullptr;
}

// Along the window's focus widget and its parents, the window, then its controller.
ActionResponder* RespondingInWindow(QWidget* window, const std::string& action) {
    for (QWidget* widget = window->focusWidget() ? window->focusWidget() : window; widget;
         widget = widget->parentWidget()) {
        if (ActionResponder* responder = Responding(widget, action))
            return responder;
        if (widget == window)
            break;
    }
    ActionResponder* controller = dynamic_cast<ActionResponder*>(ControllerOfWindow(window));
    return controller && controller->RespondsToAction(action) ? controller : nullptr;
}

} // namespace

ActionResponder* TargetForAction(const std::string& action, QObject* target) {
    if (target)
        return Responding(target, action);
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return nullptr;
    if (ActionResponder* responder = RespondingInWindow(key, action))
        return responder;
    QWidget* main = key->parentWidget() ? key->parentWidget()->window() : nullptr;
    return main && main != key ? RespondingInWindow(main, action) : nullptr;
}

ButtonToolbarItem::ButtonToolbarItem(QObject* parent) : QWidgetAction(parent) {
    connect(this, &QAction::triggered, this, &ButtonToolbarItem::SendAction);
}

void ButtonToolbarItem::SetButton(QAbstractButton* button) {
    disconnect(mClicked);
    mButton = button;
    if (!button)
        return;
    setDefaultWidget(button);
    mClicked = connect(button, &QAbstractButton::clicked, this, [this] { trigger(); });
}

bool ButtonToolbarItem::IsEnabled() const {
    return mButton ? mButton->isEnabled() : isEnabled();
}

void ButtonToolbarItem::SetEnabled(bool enabled) {
    if (mButton)
        mButton->setEnabled(enabled);
    setEnabled(enabled);
}

void ButtonToolbarItem::Validate() {
    RunLater([item = QPointer<ButtonToolbarItem>(this)] {
        if (!item)
            return;
        if (item->mAction.empty()) {
            item->SetEnabled(true);
            return;
        }
        ActionResponder* receiver = TargetForAction(item->mAction, item->mTarget);
        item->SetEnabled(receiver && receiver->ValidateUserInterfaceItem(item->mAction, *item));
    });
}

ButtonToolbarItem* ButtonToolbarItem::Copy(QObject* parent) const {
    auto* copy = new ButtonToolbarItem(parent);
    copy->mButton = mButton;
    return copy;
}

void ButtonToolbarItem::SendAction() {
    if (mAction.empty())
        return;
    if (ActionResponder* receiver = TargetForAction(mAction, mTarget))
        receiver->PerformAction(mAction, this);
}

OSTLinkButton::OSTLinkButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setForegroundRole(QPalette::Link);
    setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); text-align: left; }"));
}

void OSTLabeledTextField::SetLabelControl(QWidget* label) {
    mLabelControl = label;
    if (auto* text = qobject_cast<QLabel*>(label)) {
        text->setBuddy(this);
        if (accessibleName().isEmpty())
            setAccessibleName(text->text().remove(u'&'));
    }
}

} // namespace AppKit
