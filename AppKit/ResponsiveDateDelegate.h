// The cells of a date column: each date in the longest of four formats whose text fits the cell,
// so that narrowing the column drops the seconds, then the month's name, then the time, rather
// than cutting the text. The date comes from the model under the role given at construction, as
// Mac seconds, 0 for none; a cell without one shows nothing. Days next to today are named
// ("Today", "Yesterday") while the preference UseRelativeDates is on, as it was when the delegate
// was made.
//
// Main thread only, with a QApplication.
#pragma once

#include <array>

#include <QString>
#include <QStyledItemDelegate>

#include "Platform/Dates.h"
#include "Platform/MacTypes.h"

class QFont;

namespace AppKit {

class ResponsiveDateDelegate : public QStyledItemDelegate {
public:
    struct Format {
        Platform::DateStyle date;
        Platform::DateStyle time;
        bool operator==(const Format& other) const { return date == other.date && time == other.time; }
    };
    // The candidates, longest first: (medium, medium), (medium, short), (short, short), (short, none).
    static const std::array<Format, 4> kFormats;

    explicit ResponsiveDateDelegate(int dateRole, QObject* parent = nullptr);

    bool Relative() const { return mRelative; }
    // 365 days before the delegate was made: what a cell without a date is measured with, so that
    // the format follows the width even while the cell is empty.
    SInt64 SampleDate() const { return mSampleDate; }

    // The first format whose text of the date (the sample date for 0) in the font is at most width
    // wide; the last when none is.
    Format FormatForWidth(SInt64 date, int width, const QFont& font) const;
    // The text the cell shows for the date with width for its text: empty for 0.
    QString TextForWidth(SInt64 date, int width, const QFont& font) const;
    // The text the cell of the index shows in the option's rectangle, within the style's text margins.
    QString TextForCell(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QString Text(SInt64 date, const Format& format) const;

    int mDateRole;
    bool mRelative;
    SInt64 mSampleDate;
};

} // namespace AppKit
