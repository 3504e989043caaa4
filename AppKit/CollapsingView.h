// A view that shows or hides one content view by changing its own height between the content's
// fitting height (its size hint) and zero, following a BoolProperty: the connect sheet's extras,
// the information window's panes.
//
// Each change of the bound value to a value other than the one before: the view is shown, the
// window's focus is taken away, the height moves to its new value (over 0.25 s when animated), the
// view is hidden when it ends collapsed, and the focus goes back to the nearest widget of the focus
// widget's ancestor chain (the focus widget first) that is still shown in this window and takes the
// focus, unless another widget of the window has taken the focus meanwhile. Keys typed into the
// window while the height moves (its focus taken away) wait, and go to the focus in their order once
// it is back: a Tab typed at once still reaches the next field. The binding's first call applies the
// value at once, without animation.
//
// Main thread only. The content lies at the top of the view at its full height; what the view's
// height leaves out is clipped.
#pragma once

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <boost/optional.hpp>

class QKeyEvent;
class QVariantAnimation;

namespace AppKit {

class BoolProperty;

class CollapsingView : public QWidget {
public:
    explicit CollapsingView(QWidget* parent = nullptr);
    ~CollapsingView() override;

    QWidget* ContentView() const { return mContentView; }
    // Makes the widget the content, a child of this view.
    void SetContentView(QWidget* content);

    bool Expanded() const { return mExpanded; }
    // Sets the state only; the height follows at the next UpdateConstraint.
    void SetExpanded(bool expanded) { mExpanded = expanded; }
    // The height the view is held to.
    int Constraint() const { return mConstraint; }
    // Holds the view to the content's fitting height when expanded, else to 0.
    void UpdateConstraint();

    // Follows the property from now on until either goes; the first value applies at once.
    void BindTo(BoolProperty* property, bool animate = true);

    // Gives the focus to the first of the widgets (nearest first) that is in this view's window,
    // shown there with all its ancestors, enabled and willing to take the focus.
    void RestoreFirstResponder(const std::vector<QPointer<QWidget>>& responders);

    bool IsAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int FittingHeight() const;
    void HoldTo(int height);
    void LayOutWindow();
    void Apply(bool newValue, boost::optional<bool> oldValue, bool animate);
    void Finish();
    void PlaceContent();

    QPointer<QWidget> mContentView;
    bool mExpanded = false;
    int mConstraint = 0;
    QVariantAnimation* mAnimation;
    // The focus chain of the change whose animation runs.
    std::vector<QPointer<QWidget>> mPendingResponders;
    // The keys typed into the window while the height moves.
    std::vector<std::unique_ptr<QKeyEvent>> mHeldKeys;
};

} // namespace AppKit
