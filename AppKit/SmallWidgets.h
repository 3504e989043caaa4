// Small widgets that several windows share.
//
// URLPasteTextView: the host field of the connect sheet and the shortcut editor. A paste (the
// paste key or the context menu's Paste) first offers the clipboard's text to the field's URL paste
// handler; when the handler takes it nothing more happens, otherwise (or without a handler) the
// text is pasted as usual. PastedLocation is what the handlers look for in the text.
//
// RoundedRectPath: the outline of a rounded rectangle, never with crossing arcs.
// OSTSectionView: the header band drawn behind a section of a window.
// MultilineTextField: a wrapping label that grows in height to fit its text at its width.
// ButtonToolbarItem: a toolbar item that shows a button and is enabled as the object that would
// receive its named action says (ActionResponder, TargetForAction).
// OSTLinkButton: a button drawn as a link, with the pointing hand over it, that the keyboard
// focus passes by. OSTLabeledTextField: a text field that knows the control labelling it.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QWidgetAction>

#include "Application/Items/RemoteItemSpec.h"

namespace AppKit {

class URLPasteTextView : public QLineEdit {
public:
    // Given the clipboard's text; true when it took the paste.
    using URLPasteHandler = std::function<bool(const std::string& text)>;

    explicit URLPasteTextView(QWidget* parent = nullptr);

    // An empty handler pastes as usual.
    void SetUrlPasteHandler(URLPasteHandler handler) { mHandler = std::move(handler); }
    void Paste();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    URLPasteHandler mHandler;
};

// The server location that a pasted text names, its line breaks at both ends trimmed: a server
// URL as parsed, or a web address mapped back to its server by the web mappings; empty otherwise.
RemoteItemSpecPtr PastedLocation(const std::string& text);

// The rectangle with corners of the radius, at most half its shorter side; an empty rectangle
// gives an empty path and a radius of 0 or less the plain rectangle.
QPainterPath RoundedRectPath(const QRectF& rect, double radius);
// Appends it to the path.
void AppendRoundedRect(QPainterPath& path, const QRectF& rect, double radius);

class OSTSectionView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A wrapping text field: its preferred size is its text wrapped at its current width, asked again
// whenever that width changes, so that it takes the height its text needs at whatever width the
// layout gives it.
class MultilineTextField : public QLabel {
public:
    explicit MultilineTextField(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// An object that named actions reach: a widget of a window, or a window's controller, that
// handles them. Items ask it whether they are enabled; triggered, they send it their action.
class ActionResponder {
public:
    virtual ~ActionResponder() = default;
    virtual bool RespondsToAction(const std::string& action) const = 0;
    // Whether the item (a toolbar item, a menu item) that sends the action is enabled.
    virtual bool ValidateUserInterfaceItem(const std::string& action, const QObject& item) = 0;
    virtual void PerformAction(const std::string& action, QObject* sender) = 0;
};

// The object that would receive the action: the target when one is given and responds to it;
// without one, the first that responds along the active window's focus widget, its parents, the
// window and the window's controller, then the same from the window the active one belongs to
// (the parent of a panel or dialog). Null when nothing does.
ActionResponder* TargetForAction(const std::string& action, QObject* target);

// A toolbar item that shows a button. The item takes the button as its widget (Qt's widget
// actions own it then) and reads it through a guarded pointer, so a button deleted elsewhere reads
// as none. Pressing the button triggers the item, which sends its action to TargetForAction.
class ButtonToolbarItem : public QWidgetAction {
public:
    explicit ButtonToolbarItem(QObject* parent = nullptr);

    QAbstractButton* Button() const { return mButton; }
    void SetButton(QAbstractButton* button);

    // The name of the action the item sends (empty: none) and the object it goes to (null: the one
    // TargetForAction finds).
    const std::string& ActionName() const { return mAction; }
    void SetActionName(const std::string& action) { mAction = action; }
    QObject* Target() const { return mTarget; }
    void SetTarget(QObject* target) { mTarget = target; }

    // The button's enabled state (the item's own without a button).
    bool IsEnabled() const;
    // Sets the button's enabled state, then the item's own.
    void SetEnabled(bool enabled);

    // Decides later, from a task queued on the event loop, once the toolbar's own pass is over: an
    // item without an action is enabled; one with an action exactly when the object that would
    // receive it validates the item (no such object: disabled).
    void Validate();

    // A new item without an object name (no identifier), action or target, over the same button.
    // The original keeps the button as its widget (a widget shows in one toolbar at a time); the
    // copy reads and enables it.
    ButtonToolbarItem* Copy(QObject* parent = nullptr) const;

private:
    void SendAction();

    QPointer<QAbstractButton> mButton;
    QPointer<QObject> mTarget;
    std::string mAction;
    QMetaObject::Connection mClicked;
};

class OSTLinkButton : public QPushButton {
public:
    explicit OSTLinkButton(QWidget* parent = nullptr);
};

// The label's text is the field's accessible name while the field has none of its own.
class OSTLabeledTextField : public QLineEdit {
public:
    explicit OSTLabeledTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}

    QWidget* LabelControl() const { return mLabelControl; }
    void SetLabelControl(QWidget* label);

private:
    QPointer<QWidget> mLabelControl;
};

} // namespace AppKit
