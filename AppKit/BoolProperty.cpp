#include "AppKit/BoolProperty.h"

namespace AppKit {

void BoolProperty::Set(bool value) {
    const bool old = mValue;
    mValue = value;
    emit Changed(value, old);
}

PreferenceBoolProperty::PreferenceBoolProperty(Preference<bool>& preference, QObject* parent)
    : BoolProperty(preference.Get(), parent), mPreference(preference) {
    connect(this, &BoolProperty::Changed, this, [this](bool value, bool) {
        if (mPreference.Get() != value)
            mPreference.Set(value);
    });
}

} // namespace AppKit
