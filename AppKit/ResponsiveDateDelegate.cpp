#include "AppKit/ResponsiveDateDelegate.h"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"

namespace AppKit {

namespace {

constexpr SInt64 kSampleDateAge = 31536000; // 365 days

const QStyle& StyleOf(const QStyleOptionViewItem& option) {
    return option.widget ? *option.widget->style() : *QApplication::style();
}

} // namespace

const std::array<ResponsiveDateDelegate::Format, 4> ResponsiveDateDelegate::kFormats = {{
    {Platform::DateStyle::mediumStyle, Platform::DateStyle::mediumStyle},
    {Platform::DateStyle::mediumStyle, Platform::DateStyle::shortStyle},
    {Platform::DateStyle::shortStyle, Platform::DateStyle::shortStyle},
    {Platform::DateStyle::shortStyle, Platform::DateStyle::none},
}};

ResponsiveDateDelegate::ResponsiveDateDelegate(int dateRole, QObject* parent)
    : QStyledItemDelegate(parent), mDateRole(dateRole), mRelative(UseRelativeDates.Get()),
      mSampleDate(GetCurrentMacSeconds() - kSampleDateAge) {}

QString ResponsiveDateDelegate::Text(SInt64 date, const Format& format) const {
    return QString::fromStdString(date_std_string(date, format.date, format.time, mRelative));
}

ResponsiveDateDelegate::Format ResponsiveDateDelegate::FormatForWidth(SInt64 date, int width,
                                                                      const QFont& font) const {
    const SInt64 measured = date == 0 ? mSampleDate : date;
    const QFontMetricsF metrics(font);
    for (const Format& format : kFormats)
        if (std::ceil(metrics.horizontalAdvance(Text(measured, format))) <= width)
            return format;
    return kFormats.back();
}

QString ResponsiveDateDelegate::TextForWidth(SInt64 date, int width, const QFont& font) const {
    if (date == 0)
        return QString();
    return Text(date, FormatForWidth(date, width, font));
}

QString ResponsiveDateDelegate::TextForCell(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const SInt64 date = index.data(mDateRole).toLongLong();
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The style gives a text no more room than the text takes, so it lays out the longest candidate;
    // the room is its text rectangle less the margins it draws within.
    cell.text = Text(date == 0 ? mSampleDate : date, kFormats.front());
    const QStyle& style = StyleOf(cell);
    const int margin = style.pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const int width =
        style.subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget).width() - 2 * margin;
    return TextForWidth(date, width, cell.font);
}

void ResponsiveDateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    cell.text = TextForCell(option, index);
    StyleOf(cell).drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
}

} // namespace AppKit
