// The signature with which the program marks the files it writes for this user alone (mirror
// documents that run without asking, droplets), so that a file anyone else wrote or changed is
// known and shown to the user before it does anything.
//
// A signature is the HMAC-SHA256 of the signed bytes under this user's key, as 64 lowercase
// hexadecimal digits. The key (32 random bytes, as 64 hexadecimal digits) is kept in the keyring as
// an internet password of its own (kDocumentSigningKeyServer, account kDocumentSigningKeyAccount,
// no path, port 0, protocol 'QMrr', authentication type 'dflt') and made the first time something
// is signed; a keyring that is not available signs nothing and verifies nothing.
//
// Main thread only.
#pragma once

#include <string>

// The keyring item of the key. Its name is the one the first signed files (mirror documents) gave
// it: the keys users already hold stay theirs.
constexpr const char* kDocumentSigningKeyServer = "com.ostrel.Quarn.MirrorDocuments";
constexpr const char* kDocumentSigningKeyAccount = "signing key";

// The signature of the bytes; the key is made in the keyring when there is none. OSError from the
// keyring (errSecNotAvailable without one, userCanceledErr when it refused).
std::string sign_with_users_key(const std::string& bytes);

// Whether the text is the signature of the bytes under this user's key: false for any other text,
// without a key, and when the keyring cannot be asked (that failure is logged).
bool is_users_signature(const std::string& bytes, const std::string& signature);
