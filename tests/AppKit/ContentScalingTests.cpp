#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "AppKit/ContentScaling.h"

namespace {

using namespace AppKit;

void SetPointSize(QWidget* widget, double size) {
    QFont font = widget->font();
    font.setPointSizeF(size);
    widget->setFont(font);
}

// A window whose group (not scaled) holds two scaled controls and one that does not scale.
struct ScaledWindow {
    ScaledWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(group);
        auto* groupLayout = new QVBoxLayout(group);
        for (QWidget* widget :
             {static_cast<QWidget*>(name), static_cast<QWidget*>(field), static_cast<QWidget*>(fixed)})
            groupLayout->addWidget(widget);
        SetPointSize(name, 13);
        SetPointSize(field, 10.3); // no float holds it exactly
        SetPointSize(fixed, 11);
        SetShouldScaleContent(name, true);
        SetShouldScaleContent(field, true);
    }

    QWidget window;
    QWidget* group = new QWidget(&window);
    QLabel* name = new QLabel("Name");
    QLineEdit* field = new QLineEdit;
    QLabel* fixed = new QLabel("Fixed");
};

TEST(ContentScaling, ScalingAndBackRestoresTheFonts) {
    ScaledWindow w;
    const QFont nameFont = w.name->font(), fieldFont = w.field->font(), fixedFont = w.fixed->font();
    InitializeContentScaling(&w.window);
    EXPECT_TRUE(ContentScalingInitialized(&w.window));
    EXPECT_TRUE(ContentScalingInitialized(w.fixed));
    EXPECT_EQ(InitialFontSize(w.field), 10.3);
    EXPECT_EQ(InitialFontSize(w.fixed), 0);

    const struct {
        double factor;
        double name;
        double field;
    } steps[] = {
        {1.2, 13 * 1.2, 10.3 * 1.2}, {1.44, 13 * 1.44, 10.3 * 1.44}, {1.0 / 1.2, 13 / 1.2, 10.3 / 1.2}};
    for (const auto& step : steps) {
        SetContentScale(&w.window, step.factor);
        EXPECT_DOUBLE_EQ(w.name->font().pointSizeF(), step.name) << step.factor;
        EXPECT_DOUBLE_EQ(w.field->font().pointSizeF(), step.field) << step.factor;
        EXPECT_EQ(w.fixed->font(), fixedFont) << step.factor;
        EXPECT_EQ(ContentScale(w.name), step.factor);
        EXPECT_EQ(ContentScale(w.group), 0); // it does not scale: nothing stored
    }
    SetContentScale(&w.window, 1.0);
    EXPECT_EQ(w.name->font(), nameFont);
    EXPECT_EQ(w.field->font(), fieldFont);
    EXPECT_EQ(w.field->font().pointSizeF(), 10.3);
    EXPECT_EQ(w.fixed->font(), fixedFont);
}

TEST(ContentScaling, AScaledContainerKeepsItsOtherChildrenAsTheyWere) {
    ScaledWindow w;
    SetPointSize(w.group, 12);
    SetShouldScaleContent(w.group, true);
    auto* plain = new QLabel("Plain", w.group); // its font is the group's
    const double fixedSize = w.fixed->font().pointSizeF();
    InitializeContentScaling(&w.window);
    SetContentScale(&w.window, 1.5);
    EXPECT_DOUBLE_EQ(w.group->font().pointSizeF(), 18);
    EXPECT_DOUBLE_EQ(w.name->font().pointSizeF(), 19.5);
    EXPECT_EQ(w.fixed->font().pointSizeF(), fixedSize);
    EXPECT_EQ(plain->font().pointSizeF(), 12);
}

TEST(ContentScaling, InitialisingTwiceKeepsTheFirstSizes) {
    ScaledWindow w;
    InitializeContentScaling(&w.window);
    SetContentScale(&w.window, 1.44);
    InitializeContentScaling(&w.window);
    EXPECT_EQ(InitialFontSize(w.name), 13);
    SetContentScale(&w.window, 1.0);
    EXPECT_EQ(w.name->font().pointSizeF(), 13);
}

TEST(ContentScaling, AWidgetMarkedLaterScalesOnlyOnceInitialisedItself) {
    ScaledWindow w;
    InitializeContentScaling(&w.window);
    SetShouldScaleContent(w.fixed, true);
    SetContentScale(&w.window, 1.2);
    EXPECT_EQ(w.fixed->font().pointSizeF(), 11);
    InitializeContentScaling(&w.window); // already initialised: remembers nothing new
    SetContentScale(&w.window, 1.44);
    EXPECT_EQ(w.fixed->font().pointSizeF(), 11);

    SetContentScalingInitialized(w.fixed, false);
    InitializeContentScaling(w.fixed);
    SetContentScale(&w.window, 2);
    EXPECT_DOUBLE_EQ(w.fixed->font().pointSizeF(), 22);
}

TEST(ContentScaling, TableHeadersStopAt18PointsAndRowsAskTheirProvider) {
    QWidget window;
    auto* table = new QTableView(&window);
    QStandardItemModel model(2, 2);
    table->setModel(&model);
    SetPointSize(table, 12);
    SetPointSize(table->horizontalHeader(), 13);
    SetShouldScaleContent(table, true);
    std::vector<double> asked;
    SetDefaultRowHeightProvider(table, [&](QAbstractItemView* view) {
        asked.push_back(ContentScale(view));
        return int(30 * ContentScale(view));
    });
    InitializeContentScaling(&window);

    const struct {
        double factor;
        double header;
    } cases[] = {{0.8, 13 * 0.8}, {1.2, 13 * 1.2}, {18.0 / 13, 18}, {1.44, 18}, {3, 18}, {1, 13}};
    for (const auto& c : cases) {
        SetContentScale(&window, c.factor);
        EXPECT_DOUBLE_EQ(table->horizontalHeader()->font().pointSizeF(), c.header) << c.factor;
        EXPECT_DOUBLE_EQ(table->font().pointSizeF(), 12 * c.factor) << c.factor;
        EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), int(30 * c.factor)) << c.factor;
    }
    EXPECT_EQ(asked.size(), std::size(cases));
}

TEST(ContentScaling, ZoomSteps) {
    EXPECT_EQ(ContentScaleForZoomStep(0), 1.0);
    EXPECT_DOUBLE_EQ(ContentScaleForZoomStep(2), 1.44);
    EXPECT_DOUBLE_EQ(ContentScaleForZoomStep(-1), 1 / 1.2);
}

} // namespace
