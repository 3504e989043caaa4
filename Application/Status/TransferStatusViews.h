// The three views of a transfer window's status pane as the code below the windows sees them: the
// status text field (first line), the progress text field (second line) and the progress bar. The
// window layer gives TransferStatusUI its own views over its widgets; without windows (tests, runs
// without a display) the headless views keep what they are given, for the caller to read.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

class StatusTextField {
public:
    virtual ~StatusTextField();
    virtual void SetStdStringValue(const std::string& utf8) = 0;
    virtual std::string StdStringValue() const = 0;
};

class StatusProgressBar {
public:
    virtual ~StatusProgressBar();
    // A view may hold a maximum coarser than asked for: callers read it back.
    virtual void SetMaxValue(double maximum) = 0;
    virtual double MaxValue() const = 0;
    virtual void SetDoubleValue(double value) = 0;
    virtual double DoubleValue() const = 0;
    virtual void SetIndeterminate(bool indeterminate) = 0;
    virtual bool IsIndeterminate() const = 0;
    virtual void SetHidden(bool hidden) = 0;
    virtual bool IsHidden() const = 0;
};

using StatusTextFieldPtr = std::shared_ptr<StatusTextField>;
using StatusProgressBarPtr = std::shared_ptr<StatusProgressBar>;

class HeadlessStatusTextField : public StatusTextField {
public:
    void SetStdStringValue(const std::string& utf8) override {
        mValue = utf8;
        ++mWrites;
    }
    std::string StdStringValue() const override { return mValue; }
    // How many times a value was set, changed or not.
    int WriteCount() const { return mWrites; }

private:
    std::string mValue;
    int mWrites = 0;
};

// Starts as a fresh platform bar: maximum 100, value 0, indeterminate, shown.
class HeadlessStatusProgressBar : public StatusProgressBar {
public:
    void SetMaxValue(double maximum) override { mMaximum = maximum; }
    double MaxValue() const override { return mMaximum; }
    void SetDoubleValue(double value) override { mValue = value; }
    double DoubleValue() const override { return mValue; }
    void SetIndeterminate(bool indeterminate) override { mIndeterminate = indeterminate; }
    bool IsIndeterminate() const override { return mIndeterminate; }
    void SetHidden(bool hidden) override { mHidden = hidden; }
    bool IsHidden() const override { return mHidden; }

private:
    double mMaximum = 100;
    double mValue = 0;
    bool mIndeterminate = true;
    bool mHidden = false;
};
