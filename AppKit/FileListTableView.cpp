#include "AppKit/FileListTableView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionViewItem>

#include "Utilities/ColumnSizeToFit.h"

namespace AppKit {

FileListTableView::FileListTableView(QWidget* parent) : QTableView(parent) {
    SetSizeToFitSources(nullptr, nullptr);
}

void FileListTableView::SetSizeToFitSources(std::function<double()> now,
                                            std::function<std::uint32_t()> random) {
    mNow = now ? std::move(now) : Utilities::MonotonicSeconds;
    mRandom = random ? std::move(random) : Utilities::UniformRandom32;
}

int FileListTableView::sizeHintForColumn(int column) const {
    QAbstractItemModel* const model = this->model();
    if (!model)
        return -1;
    ensurePolished();
    const QHeaderView* const rowHeader = verticalHeader();
    const int count = model->rowCount(rootIndex());

    // The rows in view order; rows hidden in the header are left out, as they show nothing.
    std::vector<int> shown;
    const bool anyHidden = rowHeader->hiddenSectionCount() > 0;
    if (anyHidden)
        for (int visual = 0; visual < count; ++visual)
            if (!rowHeader->isSectionHidden(rowHeader->logicalIndex(visual)))
                shown.push_back(visual);
    const auto position = [&](int visual) {
        return anyHidden ? int(std::lower_bound(shown.begin(), shown.end(), visual) - shown.begin()) : visual;
    };
    const int rows = anyHidden ? int(shown.size()) : count;

    const int top = std::max(0, rowHeader->visualIndexAt(0));
    int bottom = rowHeader->visualIndexAt(viewport()->height());
    if (bottom == -1) // the rows end above the bottom of the view
        bottom = count - 1;
    Utilities::SizeToFitRows range;
    range.count = rows;
    range.firstVisible = position(top);
    range.visibleCount = std::max(0, position(bottom + 1) - range.firstVisible);

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const auto measure = [&](int row) {
        const int visual = anyHidden ? shown[size_t(row)] : row;
        const QModelIndex index = model->index(rowHeader->logicalIndex(visual), column, rootIndex());
        int width = itemDelegateForIndex(index)->sizeHint(option, index).width();
        if (const QWidget* editor = indexWidget(index))
            width = std::clamp(std::max(width, editor->sizeHint().width()), editor->minimumWidth(),
                               editor->maximumWidth());
        return double(width);
    };
    const double cells = Utilities::SizeToFitWidthOfColumn(range, measure, mNow, mRandom);
    const int width = int(std::ceil(cells)) + (showGrid() ? 1 : 0);
    return std::max(width, horizontalHeader()->sectionSizeHint(column));
}

void FileListTableView::keyboardSearch(const QString& search) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.column() != 0)
        selectionModel()->setCurrentIndex(current.sibling(current.row(), 0), QItemSelectionModel::NoUpdate);
    QTableView::keyboardSearch(search);
}

QPixmap FileListTableView::DraggingImage(const std::vector<int>& rows, const QPoint& pointer,
                                         QPoint* hotSpot) const {
    QAbstractItemModel* const model = this->model();
    if (!model || rows.empty())
        return QPixmap();
    const QHeaderView* const rowHeader = verticalHeader();
    std::vector<int> shown = rows;
    std::sort(shown.begin(), shown.end(),
              [rowHeader](int a, int b) { return rowHeader->visualIndex(a) < rowHeader->visualIndex(b); });
    if (shown.size() > size_t(kDraggingImageRows))
        shown.resize(size_t(kDraggingImageRows));
    const int column = horizontalHeader()->logicalIndex(0);
    const int width = std::max(1, columnWidth(column));
    int height = 0;
    for (int row : shown)
        height += rowHeight(row);
    if (height <= 0)
        return QPixmap();
    const qreal ratio = devicePixelRatioF();
    QPixmap image(QSize(width, height) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    int top = 0;
    for (int row : shown) {
        const QModelIndex index = model->index(row, column, rootIndex());
        option.rect = QRect(0, top, width, rowHeight(row));
        itemDelegateForIndex(index)->paint(&painter, option, index);
        top += rowHeight(row);
    }
    if (hotSpot) {
        const QRect first = visualRect(model->index(shown.front(), column, rootIndex()));
        const QPoint at = pointer - first.topLeft();
        *hotSpot = QPoint(std::clamp(at.x(), 0, width - 1), std::clamp(at.y(), 0, height - 1));
    }
    return image;
}

void FileListTableView::startDrag(Qt::DropActions supportedActions) {
    if (mDragStarter)
        mDragStarter(supportedActions);
}

} // namespace AppKit
