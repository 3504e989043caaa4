#include <memory>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "AppKit/StatusPaneViews.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "tests/support/TestTicks.h"

namespace {

using AppKit::StatusLabelView;
using AppKit::StatusProgressBarView;

// A pane of the window's kind: two labels over a progress bar.
struct Pane {
    Pane() {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* widget : {static_cast<QWidget*>(statusText), static_cast<QWidget*>(progressText),
                                static_cast<QWidget*>(progressBar)})
            layout->addWidget(widget);
        statusText->setObjectName("statusText");
        progressText->setObjectName("progressText");
        progressBar->setObjectName("progressBar");
    }

    QWidget window;
    QLabel* statusText = new QLabel(&window);
    QLabel* progressText = new QLabel(&window);
    QProgressBar* progressBar = new QProgressBar(&window);
};

TEST(StatusPaneViews, TheStatusPaneShowsTheTransfer) {
    TestTicks ticks(1000);
    Pane pane;
    pane.window.show();
    TransferStatusUI ui(NOT_CONNECTED, std::make_shared<StatusLabelView>(pane.statusText),
                        std::make_shared<StatusLabelView>(pane.progressText),
                        std::make_shared<StatusProgressBarView>(pane.progressBar), 1);
    EXPECT_EQ(pane.statusText->text().toStdString(), "Not Connected.");
    EXPECT_TRUE(pane.progressBar->isHidden());

    ui.SetState(GET_RETRIEVING);
    ui.SafeStartFileXfer("f", 0, false);
    ui.SafeIncrementTxferCount(250);
    ui.SafeSetApproxSize(1000);
    EXPECT_FALSE(pane.progressBar->isHidden());
    EXPECT_EQ(pane.progressBar->minimum(), 0);
    EXPECT_EQ(pane.progressBar->maximum(), 1000);
    EXPECT_EQ(pane.progressBar->value(), 250);
    ticks.Advance(45);
    ui.SafeSetFormat(1);
    EXPECT_EQ(pane.statusText->text().toStdString(), "Getting f as text file");
    EXPECT_EQ(pane.progressText->text().toStdString(), "250 bytes of 1KB");

    ui.SafeSetApproxSize(0); // no size: nothing to measure against
    EXPECT_TRUE(pane.progressBar->isHidden());
}

TEST(StatusPaneViews, TheBarKeepsItsRangeWhileBusy) {
    Pane pane;
    StatusProgressBarView bar(pane.progressBar);
    bar.SetMaxValue(1000.4);
    EXPECT_EQ(bar.MaxValue(), 1000);
    bar.SetDoubleValue(2000); // never above the maximum
    EXPECT_EQ(pane.progressBar->value(), 1000);
    bar.SetDoubleValue(499.6);
    bar.SetIndeterminate(true);
    EXPECT_TRUE(bar.IsIndeterminate());
    EXPECT_EQ(pane.progressBar->maximum(), 0);
    bar.SetIndeterminate(false);
    EXPECT_EQ(pane.progressBar->maximum(), 1000);
    EXPECT_EQ(pane.progressBar->value(), 500);
}

TEST(StatusPaneViews, ViewsOfWidgetsThatHaveGoneDoNothing) {
    auto* label = new QLabel;
    auto* progressBar = new QProgressBar;
    StatusLabelView text(label);
    StatusProgressBarView bar(progressBar);
    delete label;
    delete progressBar;
    text.SetStdStringValue("gone");
    EXPECT_EQ(text.StdStringValue(), "");
    bar.SetMaxValue(1000);
    bar.SetHidden(false);
    EXPECT_TRUE(bar.IsHidden());
}

} // namespace
