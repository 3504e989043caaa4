#include "AppKit/StatusPaneViews.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QLabel>
#include <QProgressBar>

namespace AppKit {

namespace {

int Steps(double value) {
    if (!(value > 0))
        return 0;
    return int(std::lround(std::min(value, double(std::numeric_limits<int>::max()))));
}

} // namespace

StatusLabelView::StatusLabelView(QLabel* label) : mLabel(label) {}

void StatusLabelView::SetStdStringValue(const std::string& utf8) {
    if (mLabel)
        mLabel->setText(QString::fromStdString(utf8));
}

std::string StatusLabelView::StdStringValue() const {
    return mLabel ? mLabel->text().toStdString() : std::string();
}

StatusProgressBarView::StatusProgressBarView(QProgressBar* bar) : mBar(bar) {
    if (mBar) {
        mMaximum = mBar->maximum();
        mValue = std::max(mBar->value(), 0);
        mIndeterminate = mBar->minimum() == 0 && mBar->maximum() == 0;
    }
}

void StatusProgressBarView::SetMaxValue(double maximum) {
    mMaximum = Steps(maximum);
    ApplyRange();
}

double StatusProgressBarView::MaxValue() const {
    return mMaximum;
}

void StatusProgressBarView::SetDoubleValue(double value) {
    mValue = std::min(Steps(value), mMaximum);
    if (mBar && !mIndeterminate)
        mBar->setValue(mValue);
}

double StatusProgressBarView::DoubleValue() const {
    return mValue;
}

void StatusProgressBarView::SetIndeterminate(bool indeterminate) {
    mIndeterminate = indeterminate;
    ApplyRange();
}

bool StatusProgressBarView::IsIndeterminate() const {
    return mIndeterminate;
}

void StatusProgressBarView::SetHidden(bool hidden) {
    if (mBar)
        mBar->setHidden(hidden);
}

bool StatusProgressBarView::IsHidden() const {
    return !mBar || mBar->isHidden();
}

void StatusProgressBarView::ApplyRange() {
    if (!mBar)
        return;
    if (mIndeterminate) {
        mBar->setRange(0, 0);
        return;
    }
    mBar->setRange(0, mMaximum);
    mBar->setValue(std::min(mValue, mMaximum));
}

} // namespace AppKit
