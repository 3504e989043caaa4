#include "AppKit/FileListTableView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QAbstractItemDelegate>
#include <QHeaderView>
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

void FileListTableView::startDrag(Qt::DropActions supportedActions) {
    if (mDragStarter)
        mDragStarter(supportedActions);
}

} // namespace AppKit
