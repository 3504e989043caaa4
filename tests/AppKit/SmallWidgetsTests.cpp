#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "AppKit/SmallWidgets.h"
#include "tests/AppKit/GuiTestWait.h"

namespace {

using AppKit::PastedLocation;
using AppKit::URLPasteTextView;

// The host field of a connection window, whose pasted locations fill the window's fields.
struct ConnectWindow {
    ConnectWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(hostField);
        hostField->setObjectName("hostField");
        hostField->SetUrlPasteHandler([this](const std::string& text) {
            const RemoteItemSpecPtr location = PastedLocation(text);
            if (!location)
                return false;
            seeded.push_back(location->GetUser() + "@" + location->GetHost() + " " + location->GetPath());
            return true;
        });
    }

    QWidget window;
    URLPasteTextView* hostField = new URLPasteTextView;
    std::vector<std::string> seeded;
};

TEST(SmallWidgets, APastedURLReachesItsWindow) {
    ConnectWindow w;
    auto* field = w.window.findChild<URLPasteTextView*>("hostField");
    ASSERT_NE(field, nullptr);
    QApplication::clipboard()->setText("\r\nftp://anna@ftp.example.org/pub/files/\n");
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.seeded, std::vector<std::string>{"anna@ftp.example.org pub/files/"});
    EXPECT_EQ(field->text(), "");
}

TEST(SmallWidgets, OtherTextIsPastedAsUsual) {
    ConnectWindow w;
    QApplication::clipboard()->setText("ftp.example.org");
    QTest::keyClick(w.hostField, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(w.seeded.empty());
    EXPECT_EQ(w.hostField->text(), "ftp.example.org");

    URLPasteTextView plain;
    QApplication::clipboard()->setText("sftp://host.example/");
    QTest::keyClick(&plain, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(plain.text(), "sftp://host.example/");
}

TEST(SmallWidgets, TheContextMenusPasteGoesThroughTheHandler) {
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes);
        QWidget window;
        auto* field = new URLPasteTextView(&window);
        std::vector<std::string> offered;
        field->SetUrlPasteHandler([&](const std::string& text) {
            offered.push_back(text);
            return takes;
        });
        window.show();
        QApplication::clipboard()->setText("ftp://ftp.example.org/");
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), field->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(field, &event);
        QMenu* menu = nullptr;
        QTRY_VERIFY([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMenu*>(widget); shown && shown->isVisible())
                    menu = shown;
            return menu != nullptr;
        }());
        QAction* paste = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QLineEdit::tr("&Paste")))
                paste = action;
        ASSERT_NE(paste, nullptr);
        paste->trigger();
        menu->close();
        EXPECT_EQ(offered, std::vector<std::string>{"ftp://ftp.example.org/"});
        // Taken by the handler, or pasted once as usual.
        EXPECT_EQ(field->text().toStdString(), takes ? "" : "ftp://ftp.example.org/");
        QTRY_VERIFY(!menu->isVisible());
    }
}

TEST(SmallWidgets, AMultilineTextFieldTakesTheHeightOfItsTextAtTheWidthItIsGiven) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new AppKit::MultilineTextField;
    field->setObjectName("messageField");
    field->setText(QString("The server closed the connection before the listing had arrived. ").repeated(6));
    layout->addWidget(field);
    layout->addStretch();
    window.resize(600, 400);
    window.show();
    QTRY_VERIFY(field->width() > 500);
    const int lineHeight = field->fontMetrics().height();
    QTRY_COMPARE(field->height(), field->heightForWidth(field->width()));
    const int wide = field->height();
    EXPECT_GT(wide, lineHeight);

    window.resize(250, 400);
    QTRY_VERIFY(field->width() < 250);
    QTRY_COMPARE(field->height(), field->heightForWidth(field->width()));
    EXPECT_GT(field->height(), wide);
    // The text wraps within the window; it never widens the field.
    EXPECT_LE(field->sizeHint().width(), field->width());

    window.resize(600, 400);
    QTRY_COMPARE(field->height(), wide);
}

TEST(SmallWidgets, PastedLocations) {
    const struct {
        const char* text;
        const char* host;
    } cases[] = {
        {"ftp://ftp.example.org/", "ftp.example.org"},
        {"\n\nsftp://me@host.example:2222/home/\r\n", "host.example"},
        {"ftp.example.org", nullptr},
        {"", nullptr},
        {"\n", nullptr},
    };
    for (const auto& c : cases) {
        const RemoteItemSpecPtr location = PastedLocation(c.text);
        EXPECT_EQ(location ? location->GetHost() : std::string("(none)"), c.host ? c.host : "(none)")
            << c.text;
    }
}

TEST(SmallWidgets, RoundedRectangles) {
    const struct {
        const char* name;
        QRectF rect;
        double radius;
        double cornerInset; // how far the path leaves the corner's point, along the diagonal's side
    } cases[] = {
        {"plain", QRectF(0, 0, 100, 40), 0, 0},
        {"rounded", QRectF(0, 0, 100, 40), 10, 10},
        {"a capsule for a radius past half the side", QRectF(0, 0, 100, 40), 50, 20},
    };
    for (const auto& c : cases) {
        const QPainterPath path = AppKit::RoundedRectPath(c.rect, c.radius);
        EXPECT_EQ(path.boundingRect(), c.rect) << c.name;
        // The top edge starts where the corner's arc ends.
        EXPECT_EQ(path.contains(QPointF(c.cornerInset + 0.01, 0.5)), true) << c.name;
        EXPECT_EQ(path.contains(QPointF(0.3, 0.3)), c.cornerInset == 0) << c.name;
        // A capsule's ends are half circles: the middle of each end touches the rectangle.
        EXPECT_TRUE(path.contains(QPointF(0.5, c.rect.height() / 2))) << c.name;
    }
    EXPECT_TRUE(AppKit::RoundedRectPath(QRectF(0, 0, 0, 10), 5).isEmpty());
}

} // namespace
