/*
 * Signs byte strings with a per-user secret and checks such signatures. Signing and checking both
 * take the key from SigningKey, which looks in the keyring anew on each call and keeps nothing in
 * memory between calls. Signing may create the key and lets keyring failures out as exceptions,
 * while checking never creates one and turns a failure into false.
 */
#include "Application/Documents/DocumentSignatures.h"

#include <vector>

#include <boost/optional.hpp>
#include <openssl/crypto.h>

#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Keychain.h"
#include "Utilities/Localize.h"
#include "Utilities/SHA256.h"
#include "Utilities/utility.h"

namespace {

constexpr size_t kSigningKeySize = 32;
constexpr OSType kSigningKeyProtocol = MakeFourCharCode("QMrr");
constexpr FourCharCode kSigningKeyAuthentication = MakeFourCharCode("dflt");

// High half first, so the byte 0x4f becomes "4f", the order in which HexBytes reads the pair back.
std::string HexText(const std::vector<UInt8>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (UInt8 byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// The bytes of exactly 2 × size hexadecimal digits; empty for any other text.
boost::optional<std::vector<UInt8>> HexBytes(const std::string& text, size_t size) {
    // The exact length also keeps text[i + 1] inside the text in the loop below.
    if (text.size() != 2 * size)
        return boost::none;
    std::vector<UInt8> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return boost::none;
        bytes.push_back(UInt8(high << 4 | low));
    }
    return bytes;
}

boost::optional<Utilities::KeychainItemRef> FindSigningKeyItem() {
    return Utilities::KeychainItemRef::FindInternetPassword(kDocumentSigningKeyServer,
                                                            kDocumentSigningKeyAccount, "", 0,
                                                            kSigningKeyProtocol, kSigningKeyAuthentication);
}

// The user's signing key; without one, a new one stored in the keyring when create is set, else
// none. Keyring failures throw OSError.
boost::optional<std::string> SigningKey(bool create) {
    // An item whose password is not handed over ends in an exception rather than in a new key,
    // since under a new key the existing signatures would no longer verify. A stored text that is
    // not 64 hexadecimal digits counts as no key.
    if (const boost::optional<Utilities::KeychainItemRef> item = FindSigningKeyItem()) {
        const boost::optional<std::string> stored = item->GetPassword();
        if (!stored)
            ThrowOSError(OSError(userCanceledErr));
        if (const boost::optional<std::vector<UInt8>> key = HexBytes(*stored, kSigningKeySize))
            return std::string(key->begin(), key->end());
    }
    if (!create)
        return boost::none;
    const std::string key = random_bytes(kSigningKeySize);
    // The keyring holds the hexadecimal text, but the raw 32 bytes are returned, just as a later
    // call decodes them, so the first signature verifies afterwards.
    const boost::optional<Utilities::KeychainItemRef> added = Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), kDocumentSigningKeyServer, kDocumentSigningKeyAccount,
        "", 0, kSigningKeyProtocol, kSigningKeyAuthentication,
        HexText(std::vector<UInt8>(key.begin(), key.end())), true);
    if (!added)
        ThrowOSError(OSError(userCanceledErr));
    added->SetDescription(Localize("Quarn mirror document signing key", "Keychain item description"));
    return key;
}

} // namespace

std::string sign_with_users_key(const std::string& bytes) {
    // The dereference relies on SigningKey(true) either returning a key or throwing.
    return HexText(hmac_sha256(*SigningKey(true), bytes));
}

bool is_users_signature(const std::string& bytes, const std::string& signature) {
    // Decoding before the keyring is asked means that a malformed or missing signature causes no
    // keyring access.
    const boost::optional<std::vector<UInt8>> given = HexBytes(signature, kSHA256DigestSize);
    if (!given)
        return false;
    try {
        const boost::optional<std::string> key = SigningKey(false);
        if (!key)
            return false;
        const std::vector<UInt8> expected = hmac_sha256(*key, bytes);
        // Compares in a time that does not depend on where the bytes differ. HexBytes has made
        // sure that the given side holds the full digest size.
        return CRYPTO_memcmp(expected.data(), given->data(), kSHA256DigestSize) == 0;
    } catch (...) {
        // No keyring, or one that refused: the file counts as unsigned.
        LogCurrentException();
        return false;
    }
}
