#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/SmallWidgets.h"
#include "AppKit/WindowController.h"
#include "tests/AppKit/GuiTestWait.h"

namespace {

using AppKit::ActionResponder;
using AppKit::ButtonToolbarItem;
using AppKit::PastedLocation;
using AppKit::URLPasteTextView;

// Runs the event loop until a task queued now has run: every task queued before it has run too.
void RunQueuedTasks() {
    bool ran = false;
    AppKit::RunLater([&ran] { ran = true; });
    QTRY_VERIFY(ran);
}

// Answers the actions it was told of, with the given validation, and records what reached it.
class Responder : public ActionResponder {
public:
    bool RespondsToAction(const std::string& action) const override { return answers.count(action) != 0; }
    bool ValidateUserInterfaceItem(const std::string& action, const QObject&) override {
        return answers.at(action);
    }
    void PerformAction(const std::string& action, QObject* sender) override {
        performed.emplace_back(action, sender);
    }

    std::map<std::string, bool> answers;
    std::vector<std::pair<std::string, QObject*>> performed;
};

class ResponderField : public QLineEdit, public Responder {};
class ResponderObject : public QObject, public Responder {};
class ToolbarWindowController : public AppKit::WindowController, public Responder {
public:
    explicit ToolbarWindowController(QWidget* window) { SetControlledWindow(window); }
};

// A window with a toolbar item over a button, a field that has the focus, and a controller.
struct ToolbarWindow {
    ToolbarWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(toolbar);
        layout->addWidget(field);
        button->setObjectName("connectButton");
        item->setObjectName("connectItem");
        item->SetButton(button);
        toolbar->addAction(item);
        window.show();
        window.activateWindow();
        field->setFocus();
    }

    QWidget window;
    ToolbarWindowController controller{&window};
    QToolBar* toolbar = new QToolBar;
    ResponderField* field = new ResponderField;
    QPushButton* button = new QPushButton("Connect");
    ButtonToolbarItem* item = new ButtonToolbarItem(&window);
};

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

TEST(SmallWidgets, AToolbarItemIsEnabledAsTheReceiverOfItsActionSaysLater) {
    ToolbarWindow w;
    QTRY_COMPARE(QApplication::activeWindow(), &w.window);
    ASSERT_EQ(QApplication::focusWidget(), w.field);
    ResponderObject target;
    target.answers = {{"connect", true}};
    const struct {
        const char* name;
        std::string action;
        QObject* target;
        std::map<std::string, bool> field, controller;
        bool enabled;
    } cases[] = {
        {"no action", "", nullptr, {}, {}, true},
        {"nobody handles it", "connect", nullptr, {}, {{"other", true}}, false},
        {"the controller validates it", "connect", nullptr, {}, {{"connect", true}}, true},
        {"the controller refuses it", "connect", nullptr, {}, {{"connect", false}}, false},
        {"the focused field before the controller",
         "connect",
         nullptr,
         {{"connect", false}},
         {{"connect", true}},
         false},
        {"its own target", "connect", &target, {}, {{"connect", false}}, true},
        {"its own target does not handle it", "disconnect", &target, {}, {{"disconnect", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.item->SetActionName(c.action);
        w.item->SetTarget(c.target);
        w.field->answers = c.field;
        w.controller.answers = c.controller;
        w.item->SetEnabled(!c.enabled);
        w.item->Validate();
        // Not decided inside the toolbar's own pass.
        EXPECT_EQ(w.item->IsEnabled(), !c.enabled);
        RunQueuedTasks();
        EXPECT_EQ(w.item->IsEnabled(), c.enabled);
        EXPECT_EQ(w.button->isEnabled(), c.enabled);
        EXPECT_EQ(w.item->isEnabled(), c.enabled);
    }

    // Pressing the button sends the action to its receiver, the item as the sender.
    w.item->SetActionName("connect");
    w.item->SetTarget(nullptr);
    w.field->answers.clear();
    w.controller.answers = {{"connect", true}};
    w.item->SetEnabled(true);
    QTest::mouseClick(w.button, Qt::LeftButton);
    EXPECT_EQ(w.controller.performed, (std::vector<std::pair<std::string, QObject*>>{{"connect", w.item}}));

    // An item gone before its validation ran is simply not validated.
    auto* gone = new ButtonToolbarItem;
    gone->Validate();
    delete gone;
    RunQueuedTasks();
}

TEST(SmallWidgets, AToolbarItemsEnabledStateIsItsButtonsAndACopyShowsTheSameButton) {
    ToolbarWindow w;
    w.item->SetEnabled(false);
    EXPECT_FALSE(w.button->isEnabled());
    EXPECT_FALSE(w.item->isEnabled());
    w.button->setEnabled(true);
    EXPECT_TRUE(w.item->IsEnabled());
    EXPECT_EQ(w.toolbar->widgetForAction(w.item), w.button);

    w.item->SetActionName("connect");
    std::unique_ptr<ButtonToolbarItem> copy(w.item->Copy());
    EXPECT_EQ(copy->Button(), w.button);
    EXPECT_TRUE(copy->objectName().isEmpty());
    EXPECT_TRUE(copy->ActionName().empty());
    copy->SetEnabled(false);
    EXPECT_FALSE(w.item->IsEnabled());

    // Without a button the item's own state is the one.
    ButtonToolbarItem bare;
    bare.SetEnabled(false);
    EXPECT_FALSE(bare.IsEnabled());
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

namespace {

TEST(SmallWidgets, TheKeyboardPassesALinkButtonByAndThePointerShowsAHandOverIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* link = new AppKit::OSTLinkButton;
    link->setText("More information");
    auto* last = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(link);
    layout->addWidget(last);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(last->hasFocus());
    EXPECT_FALSE(link->hasFocus());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    // Elsewhere the window keeps its own cursor.
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(SmallWidgets, ALabeledTextFieldKnowsItsLabelAndIsNamedByIt) {
    QWidget window;
    auto* label = new QLabel("&Server:", &window);
    auto* field = new AppKit::OSTLabeledTextField(&window);
    EXPECT_EQ(field->LabelControl(), nullptr);
    field->SetLabelControl(label);
    EXPECT_EQ(field->LabelControl(), label);
    EXPECT_EQ(label->buddy(), field);
    EXPECT_EQ(field->accessibleName(), "Server:");
    // A name of the field's own stays.
    auto* named = new AppKit::OSTLabeledTextField(&window);
    named->setAccessibleName("Host");
    named->SetLabelControl(label);
    EXPECT_EQ(named->accessibleName(), "Host");
}

} // namespace
