#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/FileListTableView.h"
#include "tests/AppKit/GuiTestWait.h"

namespace {

using AppKit::FileListTableView;

// Names of many lengths in the first column, nothing in the second, whose title is long.
class ListingModel : public QAbstractTableModel {
public:
    explicit ListingModel(int rows) : mRows(rows) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : mRows; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || index.column() != 0)
            return {};
        return QStringLiteral("Entry %1 ").arg(index.row()) + QString(index.row() % 23, QLatin1Char('w'));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        const char* const titles[] = {"Name", "Date Modified at the Server", "Size"};
        return QString::fromLatin1(titles[section]);
    }

private:
    int mRows;
};

// Notes each row that the view measures and the width it got.
class CountingDelegate : public QStyledItemDelegate {
public:
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        ++calls;
        widths[index.row()] = size.width();
        return size;
    }
    mutable int calls = 0;
    mutable std::map<int, int> widths;
};

// Double-clicks the divider at the right end of the column's header section.
void DoubleClickDivider(QHeaderView* header, int column) {
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

TEST(FileListTableView, DoubleClickingADividerSizesTheColumnFromTheVisibleRowsAndASample) {
    const struct {
        const char* name;
        int rows;
        int column;
        int sample; // the draws: 32 for a clock that moves by 1/64 s, none when every row fits
    } cases[] = {
        {"50,000 entries", 50000, 0, 32},
        {"entries that all fit in view: every row, the widest", 5, 0, 0},
        {"empty cells: the title's width", 50000, 1, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListingModel model(c.rows);
        CountingDelegate delegate;
        FileListTableView view;
        view.setObjectName(QStringLiteral("fileListTableView"));
        view.setShowGrid(false);
        view.verticalHeader()->hide();
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setColumnWidth(0, 40);
        view.setColumnWidth(1, 40);
        auto readings = std::make_shared<int>(0);
        auto generator = std::make_shared<std::mt19937>(7);
        view.SetSizeToFitSources([readings] { return ((*readings)++ % 2) / 64.0; },
                                 [generator] { return std::uint32_t((*generator)()); });
        view.resize(500, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

        const int top = view.rowAt(0);
        const int bottom =
            view.rowAt(view.viewport()->height()) < 0 ? c.rows - 1 : view.rowAt(view.viewport()->height());
        const int visible = bottom - top + 1;
        ASSERT_GE(visible, 5);
        delegate.calls = 0;
        delegate.widths.clear();
        DoubleClickDivider(view.horizontalHeader(), c.column);

        EXPECT_GE(delegate.calls, std::min(c.rows, visible));
        EXPECT_LE(delegate.calls, std::min(c.rows, visible + c.sample));
        int widest = 0;
        for (int row = top; row <= std::min(bottom, c.rows - 1); ++row) {
            ASSERT_EQ(1u, delegate.widths.count(row)) << "row " << row << " in view was not measured";
            widest = std::max(widest, delegate.widths[row]);
        }
        const int width = view.columnWidth(c.column);
        const int title = view.horizontalHeader()->sectionSizeHint(c.column);
        EXPECT_GE(width, widest);
        EXPECT_GE(width, title);
        if (c.sample == 0) {
            EXPECT_EQ(std::max(widest, title), width);
        }
        if (c.column == 1) {
            EXPECT_EQ(title, width);
        } else {
            EXPECT_GT(width, 40);
        }
    }
}

} // namespace

namespace {

// Whether any pixel of the picture is not transparent.
bool DrawsSomething(const QPixmap& picture) {
    const QImage image = picture.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

TEST(FileListTableView, ADragShowsTheNameCellsOfItsRowsInTheirOrder) {
    ListingModel model(40);
    FileListTableView view;
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    const qreal ratio = view.devicePixelRatioF();
    const int rowHeight = view.rowHeight(0);
    const int width = view.columnWidth(0);

    EXPECT_TRUE(view.DraggingImage({}, QPoint(), nullptr).isNull());

    // Two rows, given out of order: two name cells high, the name column wide.
    QPoint hotSpot;
    const QRect first = view.visualRect(model.index(1, 0));
    const QPixmap two = view.DraggingImage({3, 1}, first.topLeft() + QPoint(7, 4), &hotSpot);
    ASSERT_FALSE(two.isNull());
    EXPECT_EQ(two.size(), QSize(width, 2 * rowHeight) * ratio);
    EXPECT_EQ(hotSpot, QPoint(7, 4));
    EXPECT_TRUE(DrawsSomething(two));

    // A drag of many rows shows the first twenty.
    std::vector<int> many;
    for (int row = 0; row < 30; ++row)
        many.push_back(row);
    const QPixmap capped = view.DraggingImage(many, QPoint(-50, -50), &hotSpot);
    EXPECT_EQ(capped.size(), QSize(width, FileListTableView::kDraggingImageRows * rowHeight) * ratio);
    EXPECT_EQ(hotSpot, QPoint(0, 0));
}

} // namespace
