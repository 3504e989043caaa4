// The status pane's views over the transfer window's widgets: its two text lines are labels and
// its progress indicator a progress bar. The window keeps the widgets; a view whose widget has
// gone does nothing and reads as empty.
//
// Main thread only, with a QApplication.
#pragma once

#include <QPointer>

#include "Application/Status/TransferStatusViews.h"

class QLabel;
class QProgressBar;

namespace AppKit {

class StatusLabelView : public StatusTextField {
public:
    explicit StatusLabelView(QLabel* label);

    void SetStdStringValue(const std::string& utf8) override;
    std::string StdStringValue() const override;

private:
    QPointer<QLabel> mLabel;
};

// The bar counts in whole steps, so a maximum reads back rounded. Indeterminate is the bar's busy
// form (an empty range); the maximum set meanwhile comes back when it is determinate again.
class StatusProgressBarView : public StatusProgressBar {
public:
    explicit StatusProgressBarView(QProgressBar* bar);

    void SetMaxValue(double maximum) override;
    double MaxValue() const override;
    void SetDoubleValue(double value) override;
    double DoubleValue() const override;
    void SetIndeterminate(bool indeterminate) override;
    bool IsIndeterminate() const override;
    void SetHidden(bool hidden) override;
    bool IsHidden() const override;

private:
    void ApplyRange();

    QPointer<QProgressBar> mBar;
    int mMaximum = 100;
    int mValue = 0;
    bool mIndeterminate = false;
};

} // namespace AppKit
