#include "AppKit/CollapsingView.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QVariantAnimation>

#include "AppKit/BoolProperty.h"

namespace AppKit {

namespace {

const int kAnimationMilliseconds = 250;

bool HiddenWithAnAncestor(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (widget->isHidden())
            return true;
    return false;
}

} // namespace

CollapsingView::CollapsingView(QWidget* parent) : QWidget(parent), mAnimation(new QVariantAnimation(this)) {
    mAnimation->setDuration(kAnimationMilliseconds);
    connect(mAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        HoldTo(value.toInt());
        LayOutWindow();
    });
    connect(mAnimation, &QVariantAnimation::finished, this, &CollapsingView::Finish);
    HoldTo(0);
}

CollapsingView::~CollapsingView() = default;

void CollapsingView::SetContentView(QWidget* content) {
    if (mContentView)
        mContentView->removeEventFilter(this);
    mContentView = content;
    if (content) {
        content->setParent(this);
        content->installEventFilter(this);
        content->show();
        PlaceContent();
    }
}

void CollapsingView::UpdateConstraint() {
    HoldTo(mExpanded ? FittingHeight() : 0);
}

void CollapsingView::BindTo(BoolProperty* property, bool animate) {
    connect(property, &BoolProperty::Changed, this,
            [this, animate](bool newValue, bool oldValue) { Apply(newValue, oldValue, animate); });
    Apply(property->Get(), boost::none, false);
}

void CollapsingView::RestoreFirstResponder(const std::vector<QPointer<QWidget>>& responders) {
    QWidget* ownWindow = window();
    for (const QPointer<QWidget>& responder : responders) {
        if (!responder || responder->window() != ownWindow || HiddenWithAnAncestor(responder))
            continue;
        if (responder->focusPolicy() == Qt::NoFocus || !responder->isEnabled())
            continue;
        responder->setFocus(Qt::OtherFocusReason);
        if (ownWindow->focusWidget())
            return;
    }
}

bool CollapsingView::IsAnimating() const {
    return mAnimation->state() == QAbstractAnimation::Running;
}

QSize CollapsingView::sizeHint() const {
    return QSize(mContentView ? mContentView->sizeHint().width() : 0, mConstraint);
}

QSize CollapsingView::minimumSizeHint() const {
    return QSize(mContentView ? mContentView->minimumSizeHint().width() : 0, mConstraint);
}

void CollapsingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceContent();
}

bool CollapsingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && IsAnimating() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        mHeldKeys.emplace_back(static_cast<QKeyEvent*>(event->clone()));
        return true;
    }
    // The content's fitting height changed: an expanded view follows it.
    if (watched == mContentView && event->type() == QEvent::LayoutRequest && !IsAnimating()) {
        PlaceContent();
        if (mExpanded)
            UpdateConstraint();
    }
    return QWidget::eventFilter(watched, event);
}

int CollapsingView::FittingHeight() const {
    return mContentView ? std::max(0, mContentView->sizeHint().height()) : 0;
}

void CollapsingView::HoldTo(int height) {
    mConstraint = height;
    setFixedHeight(height);
}

void CollapsingView::LayOutWindow() {
    if (QLayout* layout = window()->layout())
        layout->activate();
}

void CollapsingView::Apply(bool newValue, boost::optional<bool> oldValue, bool animate) {
    if (!oldValue)
        animate = false;
    else if (*oldValue == newValue)
        return;
    if (IsAnimating()) {
        mAnimation->stop();
        Finish();
    }
    setHidden(false);
    mExpanded = newValue;

    std::vector<QPointer<QWidget>> responders;
    QWidget* ownWindow = window();
    for (QWidget* responder = ownWindow->focusWidget(); responder && responder != ownWindow;
         responder = responder->parentWidget())
        responders.emplace_back(responder);
    if (QWidget* focus = ownWindow->focusWidget())
        focus->clearFocus();

    if (animate) {
        mPendingResponders = std::move(responders);
        ownWindow->installEventFilter(this);
        mAnimation->setStartValue(mConstraint);
        mAnimation->setEndValue(mExpanded ? FittingHeight() : 0);
        mAnimation->start();
        return;
    }
    UpdateConstraint();
    LayOutWindow();
    mPendingResponders = std::move(responders);
    Finish();
}

void CollapsingView::Finish() {
    if (height() == 0 && !mExpanded)
        setHidden(true);
    const std::vector<QPointer<QWidget>> responders = std::move(mPendingResponders);
    mPendingResponders.clear();
    // A focus given meanwhile, while the height moved, is where the window wants it now.
    if (!window()->focusWidget())
        RestoreFirstResponder(responders);
    window()->removeEventFilter(this);
    std::vector<std::unique_ptr<QKeyEvent>> held = std::move(mHeldKeys);
    mHeldKeys.clear();
    for (size_t key = 0; key < held.size(); ++key) {
        // A key that starts another change: the rest wait for its end.
        if (IsAnimating()) {
            for (; key < held.size(); ++key)
                mHeldKeys.push_back(std::move(held[key]));
            return;
        }
        QWidget* focus = window()->focusWidget();
        QCoreApplication::sendEvent(focus ? focus : window(), held[key].get());
    }
}

void CollapsingView::PlaceContent() {
    if (mContentView)
        mContentView->setGeometry(0, 0, width(), FittingHeight());
}

} // namespace AppKit
