#include <memory>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "AppKit/BoolProperty.h"
#include "AppKit/CollapsingView.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

using AppKit::BoolProperty;
using AppKit::CollapsingView;
using AppKit::PreferenceBoolProperty;

// A window with a field above a panel that takes the focus and holds the collapsing pane, whose
// content has a field and a label.
struct PaneWindow {
    explicit PaneWindow(bool emptyContent = false) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(topField);
        layout->addWidget(panel);
        layout->addStretch();
        panel->setObjectName("panel");
        panel->setFocusPolicy(Qt::StrongFocus);
        auto* panelLayout = new QVBoxLayout(panel);
        panelLayout->addWidget(pane);
        pane->setObjectName("pane");
        auto* content = new QWidget;
        content->setObjectName("content");
        if (!emptyContent) {
            auto* contentLayout = new QVBoxLayout(content);
            contentLayout->addWidget(paneField = new QLineEdit);
            contentLayout->addWidget(new QLabel("Port:"));
            paneField->setObjectName("paneField");
        }
        pane->SetContentView(content);
        window.resize(300, 400);
    }
    void Show() {
        window.show();
        window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &window);
    }
    int Fitting() const { return pane->ContentView()->sizeHint().height(); }

    QWidget window;
    QLineEdit* topField = new QLineEdit(&window);
    QWidget* panel = new QWidget(&window);
    CollapsingView* pane = new CollapsingView(panel);
    QLineEdit* paneField = nullptr;
};

TEST(CollapsingView, TheFirstValueAppliesAtOnce) {
    for (bool open : {true, false}) {
        PaneWindow w;
        w.Show();
        BoolProperty shown(open);
        w.pane->BindTo(&shown);
        EXPECT_FALSE(w.pane->IsAnimating()) << open;
        EXPECT_EQ(w.pane->Expanded(), open);
        EXPECT_EQ(w.pane->height(), open ? w.Fitting() : 0) << open;
        EXPECT_EQ(w.pane->isHidden(), !open) << open;
    }
    EXPECT_GT(PaneWindow().Fitting(), 0);
}

TEST(CollapsingView, PanesCollapseAndExpandWithTheirSettings) {
    ScopedPreference<bool> closed(InfoWindowOwnershipPaneOpen, false);
    PaneWindow w;
    w.Show();
    PreferenceBoolProperty open(InfoWindowOwnershipPaneOpen);
    w.pane->BindTo(&open);
    EXPECT_TRUE(w.pane->isHidden());

    open.Set(true);
    EXPECT_TRUE(InfoWindowOwnershipPaneOpen.Get());
    EXPECT_FALSE(w.pane->isHidden());
    EXPECT_TRUE(w.pane->IsAnimating());
    QTRY_VERIFY(!w.pane->IsAnimating());
    EXPECT_EQ(w.pane->height(), w.Fitting());
    EXPECT_EQ(w.pane->ContentView()->height(), w.Fitting());

    open.Set(false);
    QTRY_VERIFY(w.pane->isHidden());
    EXPECT_EQ(w.pane->height(), 0);
    EXPECT_FALSE(InfoWindowOwnershipPaneOpen.Get());

    // The next window's pane opens as the setting was left.
    InfoWindowOwnershipPaneOpen.Set(true);
    PaneWindow next;
    next.Show();
    PreferenceBoolProperty nextOpen(InfoWindowOwnershipPaneOpen);
    next.pane->BindTo(&nextOpen, false);
    EXPECT_FALSE(next.pane->isHidden());
    EXPECT_EQ(next.pane->height(), next.Fitting());
    nextOpen.Set(false);
    EXPECT_TRUE(next.pane->isHidden());
}

TEST(CollapsingView, CollapsingMovesTheFocusOutOfThePane) {
    PaneWindow w;
    w.Show();
    BoolProperty shown(true);
    w.pane->BindTo(&shown, false);
    w.paneField->setFocus();
    QTRY_COMPARE(w.window.focusWidget(), w.paneField);

    shown.Set(false);
    EXPECT_TRUE(w.pane->isHidden());
    EXPECT_EQ(w.window.focusWidget(), w.panel);

    // With nothing outside that takes the focus, the window keeps none.
    shown.Set(true);
    w.panel->setFocusPolicy(Qt::NoFocus);
    w.paneField->setFocus();
    QTRY_COMPARE(w.window.focusWidget(), w.paneField);
    shown.Set(false);
    EXPECT_EQ(w.window.focusWidget(), nullptr);
}

TEST(CollapsingView, ExpandingKeepsTheFocusWhereItCanStay) {
    PaneWindow w;
    w.Show();
    BoolProperty shown(false);
    w.pane->BindTo(&shown);
    w.topField->setFocus();
    QTRY_COMPARE(w.window.focusWidget(), w.topField);
    shown.Set(true);
    EXPECT_EQ(w.window.focusWidget(), nullptr);
    QTRY_VERIFY(!w.pane->IsAnimating());
    EXPECT_EQ(w.window.focusWidget(), w.topField);
}

// A fast typist's Tab and port, typed while the pane still opens, land in the pane's field.
TEST(CollapsingView, KeysTypedWhileItExpandsReachTheFocusOnceItIsBack) {
    PaneWindow w;
    w.Show();
    BoolProperty shown(false);
    w.pane->BindTo(&shown);
    w.panel->setFocus();
    QTRY_COMPARE(w.window.focusWidget(), w.panel);
    shown.Set(true);
    ASSERT_TRUE(w.pane->IsAnimating());
    ASSERT_EQ(w.window.focusWidget(), nullptr);
    // As the keyboard types them: into the window, which has no focus widget meanwhile.
    QTest::keyClick(&w.window, Qt::Key_Tab);
    QTest::keyClicks(&w.window, "21");
    EXPECT_TRUE(w.paneField->text().isEmpty());
    QTRY_VERIFY(!w.pane->IsAnimating());
    EXPECT_EQ(w.window.focusWidget(), w.paneField);
    EXPECT_EQ(w.paneField->text().toStdString(), "21");
    EXPECT_TRUE(w.topField->text().isEmpty());
}

TEST(CollapsingView, TheSameValueAgainDoesNothing) {
    PaneWindow w;
    w.Show();
    BoolProperty shown(true);
    w.pane->BindTo(&shown);
    w.paneField->setFocus();
    QTRY_COMPARE(w.window.focusWidget(), w.paneField);
    shown.Set(true);
    EXPECT_FALSE(w.pane->IsAnimating());
    EXPECT_EQ(w.window.focusWidget(), w.paneField);
    EXPECT_EQ(w.pane->height(), w.Fitting());
}

TEST(CollapsingView, AnEmptyContentStaysShownWhileExpanded) {
    PaneWindow w(true);
    w.Show();
    ASSERT_EQ(w.Fitting(), -1); // a widget without a layout has no size hint: it fits in 0
    BoolProperty shown(false);
    w.pane->BindTo(&shown, false);
    shown.Set(true);
    EXPECT_FALSE(w.pane->isHidden());
    EXPECT_EQ(w.pane->height(), 0);
    shown.Set(false);
    EXPECT_TRUE(w.pane->isHidden());
}

} // namespace
