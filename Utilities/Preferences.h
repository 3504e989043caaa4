// The application's settings, one typed preference each, built by the static initialiser of
// Preferences.cpp in registry order.
#pragma once

#include "Utilities/Preference.h"

// The text encoding of command arguments, replies, listings and remote names (a string-encoding
// number among the supported encodings).
extern Preference<unsigned int> PreferredEncoding;
// The Unicode normalization form of every decoded text: 2 (composed, C) or 0 (decomposed, D).
extern Preference<unsigned int> PreferredNormalizationForm;

// Upload and download names: whether names cross in the percent form (plain ASCII on the server).
extern Preference<bool> EncodedNames;
// Whether FTP and FTPS uploads may go under a name the server chooses (STOU).
extern Preference<bool> UseFTPSTOUCommand;
// Whether white space at the end of a local name is left off the name of its upload.
extern Preference<bool> StripTrailingSpacesOnUpload;
// Whether a kilobyte of the byte counts shown is 1024 bytes rather than 1000.
extern Preference<bool> KilobyteIs1024Bytes;
