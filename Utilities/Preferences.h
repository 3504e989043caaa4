// The application's settings, one typed preference each, built by the static initialiser of
// Preferences.cpp in registry order.
#pragma once

#include "Utilities/Preference.h"

// The text encoding of command arguments, replies, listings and remote names (a string-encoding
// number among the supported encodings).
extern Preference<unsigned int> PreferredEncoding;
// The Unicode normalization form of every decoded text: 2 (composed, C) or 0 (decomposed, D).
extern Preference<unsigned int> PreferredNormalizationForm;
