// The transfer window's file list. Double-clicking a column divider sizes the column to its cells
// by a sampled estimate (Utilities::SizeToFitWidthOfColumn): the rows in view and a sample of the
// rest are measured, so a listing of a hundred thousand entries resizes as quickly as a short one.
// Typing selects by the names of the first column.
//
// Main thread only, as every widget.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QPixmap>
#include <QPoint>

#include <QTableView>

namespace AppKit {

class FileListTableView : public QTableView {
    Q_OBJECT

public:
    explicit FileListTableView(QWidget* parent = nullptr);

    // For tests, which must not depend on the passing of time or on chance: the clock (seconds)
    // and the 32-bit random numbers that the sizing uses. Null restores the live ones.
    void SetSizeToFitSources(std::function<double()> now, std::function<std::uint32_t()> random);

    // A cell's width is the item delegate's size hint for it (or its persistent editor's, when
    // wider), plus a pixel for the grid when shown; the column is never narrower than its header
    // section's own size hint. -1 without a model.
    int sizeHintForColumn(int column) const override;

    // Typing selects the next entry by its name, whichever column the current cell is in.
    void keyboardSearch(const QString& search) override;

    // The picture a drag of the rows shows: each row's name cell (its icon and name) as the list
    // draws it unselected, one under the other in their order on screen, on a transparent ground;
    // at most kDraggingImageRows rows, and null for none. hotSpot gets where pointer (in the
    // viewport) lies over it, at the place it has over the first row's cell.
    static constexpr int kDraggingImageRows = 20;
    QPixmap DraggingImage(const std::vector<int>& rows, const QPoint& pointer, QPoint* hotSpot) const;

    // Who drags the selected rows out, once the pointer has moved far enough from a selected row
    // (with dragging enabled); without one nothing is dragged.
    void SetDragStarter(std::function<void(Qt::DropActions)> starter) { mDragStarter = std::move(starter); }

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    std::function<double()> mNow;
    std::function<std::uint32_t()> mRandom;
    std::function<void(Qt::DropActions)> mDragStarter;
};

} // namespace AppKit
