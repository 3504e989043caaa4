#include "AppKit/ContentScaling.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <QVariant>

namespace AppKit {

namespace {

const char* const kShouldScaleContent = "ContentScaling.shouldScaleContent";
const char* const kContentScalingInitialized = "ContentScaling.contentScalingInitialized";
const char* const kContentScale = "ContentScaling.contentScale";
const char* const kInitialFontSize = "ContentScaling.initialFontSize";
const char* const kInitialHeaderFontSize = "ContentScaling.initialHeaderFontSize";
const char* const kRowHeightProvider = "ContentScaling.rowHeightProvider";

const double kMaximumHeaderFontSize = 18;

// The remembered sizes stay doubles, so that factor 1 gives back any size exactly.
double Number(const QWidget* view, const char* key) {
    return view->property(key).toDouble();
}

bool Flag(const QWidget* view, const char* key) {
    return view->property(key).toBool();
}

QHeaderView* ColumnHeader(QAbstractItemView* view) {
    if (auto* table = qobject_cast<QTableView*>(view))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(view))
        return tree->header();
    return nullptr;
}

void SetFontSize(QWidget* widget, double size) {
    QFont font = widget->font();
    font.setPointSizeF(size);
    widget->setFont(font);
}

// Makes each child's current size its own, so that it does not follow the parent's new font.
void KeepChildrenFontSizes(QWidget* view) {
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!ShouldScaleContent(child) && child->font().pointSizeF() > 0)
            SetFontSize(child, child->font().pointSizeF());
}

void InitializeContentScalingImpl(QWidget* view) {
    view->setProperty(kInitialFontSize, view->font().pointSizeF());
    if (auto* items = qobject_cast<QAbstractItemView*>(view))
        if (QHeaderView* header = ColumnHeader(items))
            view->setProperty(kInitialHeaderFontSize, header->font().pointSizeF());
}

void SetContentScaleImpl(QWidget* view) {
    const double scale = ContentScale(view);
    const double initial = InitialFontSize(view);
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (initial > 0) {
        if (!items)
            KeepChildrenFontSizes(view);
        SetFontSize(view, initial * scale);
        view->updateGeometry();
    }
    if (!items)
        return;
    const double initialHeader = Number(view, kInitialHeaderFontSize);
    QHeaderView* header = ColumnHeader(items);
    if (header && initialHeader > 0)
        SetFontSize(header, std::min(kMaximumHeaderFontSize, initialHeader * scale));
    auto* table = qobject_cast<QTableView*>(view);
    const QVariant provider = view->property(kRowHeightProvider);
    if (table && provider.canConvert<RowHeightProvider>())
        table->verticalHeader()->setDefaultSectionSize(provider.value<RowHeightProvider>()(table));
    items->viewport()->update();
}

} // namespace

bool ShouldScaleContent(const QWidget* view) {
    return Flag(view, kShouldScaleContent);
}

void SetShouldScaleContent(QWidget* view, bool scale) {
    view->setProperty(kShouldScaleContent, scale);
}

bool ContentScalingInitialized(const QWidget* view) {
    return Flag(view, kContentScalingInitialized);
}

void SetContentScalingInitialized(QWidget* view, bool initialized) {
    view->setProperty(kContentScalingInitialized, initialized);
}

double ContentScale(const QWidget* view) {
    return Number(view, kContentScale);
}

double InitialFontSize(const QWidget* view) {
    return Number(view, kInitialFontSize);
}

void InitializeContentScaling(QWidget* view) {
    if (!ContentScalingInitialized(view)) {
        for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            InitializeContentScaling(child);
        if (ShouldScaleContent(view))
            InitializeContentScalingImpl(view);
    }
    SetContentScalingInitialized(view, true);
}

void SetContentScale(QWidget* view, double factor) {
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        SetContentScale(child, factor);
    if (!ShouldScaleContent(view))
        return;
    view->setProperty(kContentScale, factor);
    SetContentScaleImpl(view);
}

double ContentScaleForZoomStep(std::int16_t step) {
    return std::pow(1.2, step);
}

void SetDefaultRowHeightProvider(QAbstractItemView* view, RowHeightProvider provider) {
    view->setProperty(kRowHeightProvider, QVariant::fromValue(std::move(provider)));
}

} // namespace AppKit
