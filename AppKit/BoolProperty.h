// A boolean property that other objects follow: a window's "show the extras" or "pane open"
// state, to which its collapsing views and disclosure buttons are bound. Every Set tells the
// followers the new and the old value, even when they are equal; each follower decides what an
// unchanged value means.
//
// PreferenceBoolProperty starts from a preference's value and writes each new value into the
// preference when it differs from the preference's current value, so a pane's state lasts from
// one run to the next.
//
// Main thread only.
#pragma once

#include <QObject>

#include "Utilities/Preference.h"

namespace AppKit {

class BoolProperty : public QObject {
    Q_OBJECT

public:
    explicit BoolProperty(bool value = false, QObject* parent = nullptr) : QObject(parent), mValue(value) {}

    bool Get() const { return mValue; }
    void Set(bool value);

signals:
    void Changed(bool newValue, bool oldValue);

private:
    bool mValue;
};

class PreferenceBoolProperty : public BoolProperty {
public:
    // The preference outlives the property (preferences are never destroyed).
    explicit PreferenceBoolProperty(Preference<bool>& preference, QObject* parent = nullptr);

private:
    Preference<bool>& mPreference;
};

} // namespace AppKit
