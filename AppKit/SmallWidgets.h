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
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QWidget>

#include "Application/RemoteItemSpec.h"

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

} // namespace AppKit
