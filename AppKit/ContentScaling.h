// Scaling the text of chosen widgets, and of item views' rows and headers, by one factor without
// touching the rest of the layout: a window marks the widgets that scale, initialises its widget
// tree once it is built, and sets the factor (1.2 to the power of the user's zoom step) on its
// top widget.
//
// Each widget remembers its font size at factor 1 when the tree is initialised, and every factor
// is applied to that remembered size, so factors never compound and going back to 1 gives each
// font its size again exactly. The state is kept in dynamic properties of the widgets, named
// "ContentScaling.shouldScaleContent", "ContentScaling.contentScalingInitialized",
// "ContentScaling.contentScale", "ContentScaling.initialFontSize" and
// "ContentScaling.initialHeaderFontSize"; an absent number reads as 0.
//
// A widget that scales keeps its children that do not scale at their own font size (Qt would
// otherwise hand them its new font). Sizes are in points.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

class QAbstractItemView;
class QWidget;

namespace AppKit {

bool ShouldScaleContent(const QWidget* view);
void SetShouldScaleContent(QWidget* view, bool scale);
bool ContentScalingInitialized(const QWidget* view);
void SetContentScalingInitialized(QWidget* view, bool initialized);
// The factor last applied to the widget (stored only on widgets that scale).
double ContentScale(const QWidget* view);
double InitialFontSize(const QWidget* view);

// Depth first, each widget not yet initialised: its children, then, when it scales, it remembers
// its sizes. A second call keeps the sizes remembered by the first, even after scaling; a widget
// marked to scale later remembers nothing until this is called on that widget itself.
void InitializeContentScaling(QWidget* view);
// Depth first: the children, then the widget stores the factor when it scales and applies it: its
// font becomes its remembered size times the factor (nothing without a remembered size). An item
// view also gives its column header the remembered header size times the factor, at most 18
// points, and a table view takes its rows' height from its row-height provider.
void SetContentScale(QWidget* view, double factor);

// 1.2 to the power of the step.
double ContentScaleForZoomStep(std::int16_t step);

// What a table view's rows are high at its current scale; the view is its argument.
using RowHeightProvider = std::function<int(QAbstractItemView* view)>;
// Installs the provider for the view's life.
void SetDefaultRowHeightProvider(QAbstractItemView* view, RowHeightProvider provider);

} // namespace AppKit
