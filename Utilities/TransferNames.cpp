/*
 * Turns local names into the names uploads get on a server, and remote paths into local names for
 * downloads, steered by the server type and by preferences read on each call. make_remote_name and
 * make_local_name do the work on strings and let exceptions out; their buffer forms run them
 * through ConvertInPlace, which logs a failure and keeps the old text. With EncodedNames on, both
 * directions use the percent form, which works on bytes of the preferred encoding, not on UTF-8.
 */
#include "Utilities/TransferNames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/TextConversions.h"
#include "Utilities/utility.h"

namespace {

bool IsASCIIWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What follows the last occurrence of the separator; all of it when there is none.
std::string AfterLast(const std::string& text, char separator) {
    const size_t at = text.rfind(separator);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// "[DIR.SUB]FILE.TXT;1" names the file "FILE.TXT;1", "[.SUB]" the folder "SUB".
std::string LastVMSComponent(const std::string& path) {
    const size_t close = path.rfind(']');
    if (path.empty() || path[0] != '[' || close == std::string::npos)
        return path;
    if (close + 1 < path.size())
        return path.substr(close + 1);
    // Takes off the leading "[." and the closing bracket: "[.SUB]" has 6 characters, so 3 are
    // taken from index 2. The minimum of 4 keeps "[.]", which holds no name, whole.
    if (path.size() >= 4 && path[1] == '.')
        return path.substr(2, path.size() - 3);
    return path;
}

std::string LastComponent(const std::string& path, ServerType serverType) {
    switch (serverType) {
    case ServerType::Unix:
    case ServerType::MachTen:
    case ServerType::WindowsNT:
    case ServerType::NetWare:
    case ServerType::SFTP:
    case ServerType::WindowsCE:
        return AfterLast(path, '/');
    case ServerType::VMS:
        return LastVMSComponent(path);
    case ServerType::WFTPD:
        // Either separator may occur, so the text is cut at the last backslash and then at the
        // last slash: "a/b\c" gives "c", and so does "a\b/c".
        return AfterLast(AfterLast(path, '\\'), '/');
    default:
        return path;
    }
}

// The conversion of a buffer form, in place; a failure is logged and changes nothing.
template <typename Convert>
void ConvertInPlace(char* buffer, size_t size, ServerType serverType, Convert convert) {
    try {
        // A buffer without its NUL would be read past its end.
        const char* end = static_cast<const char*>(std::memchr(buffer, '\0', size));
        if (end == nullptr)
            ThrowOSError(OSError(paramErr));
        const std::string result = convert(std::string(static_cast<const char*>(buffer), end), serverType);
        // The NUL needs a byte too, so a buffer of 8 bytes takes a result of at most 7.
        if (result.size() >= size)
            ThrowOSError(OSError(errFSNameTooLong));
        // A decoded "%00" would cut the name short in the buffer and so name another item.
        if (result.find('\0') != std::string::npos)
            ThrowOSError(OSError(bdNamErr));
        std::memcpy(buffer, result.c_str(), result.size() + 1);
    } catch (...) {
        LogCurrentException();
    }
}

} // namespace

std::string make_remote_name(const std::string& localName, ServerType serverType) {
    std::string name = localName;
    // Runs before CR and LF are replaced, so that a trailing line end is dropped here instead of
    // becoming "_".
    if (StripTrailingSpacesOnUpload.Get())
        while (!name.empty() && IsASCIIWhiteSpace(name.back()))
            name.pop_back();
    std::replace(name.begin(), name.end(), '\r', '_');
    std::replace(name.begin(), name.end(), '\n', '_');
    if (EncodedNames.Get())
        return percent_encode_name(name);
    // A "/" inside a local name would split the path on the server. Local names hold no ":", so
    // make_local_name can turn it back into "/".
    if (serverType != ServerType::PSOS)
        std::replace(name.begin(), name.end(), '/', ':');
    return TranscodeFromPreferredEncodingOnly(TranscodeToPreferredEncodingLossy(name));
}

std::string make_local_name(const std::string& remotePath, ServerType serverType) {
    // The path is cut before it is decoded, so a "%2f" inside a name becomes a slash of that name
    // and does not split the path.
    std::string name = LastComponent(remotePath, serverType);
    // Bytes of the remote name that its encoding could not read have no local form.
    if (HoldsKeptBytes(name))
        name = DisplayedRemoteName(name);
    if (EncodedNames.Get())
        name = percent_decode_name(name);
    // Comes after the decoding so that a ":" written as "%3a" is replaced too.
    std::replace(name.begin(), name.end(), ':', '/');
    return name;
}

void make_remote_name_c(char* name, size_t size, ServerType serverType) {
    ConvertInPlace(name, size, serverType, make_remote_name);
}

void make_local_name_c(char* path, size_t size, ServerType serverType) {
    ConvertInPlace(path, size, serverType, make_local_name);
}

std::string local_name_in_buffer(const char* remote, size_t size, ServerType serverType) {
    std::vector<char> name(size);
    copy_cstring(name.data(), remote, size);
    make_local_name_c(name.data(), size, serverType);
    return name.data();
}

std::string percent_encode_name(const std::string& name) {
    static const char kDigits[] = "0123456789abcdef";
    std::string encoded;
    for (char c : TranscodeToPreferredEncodingLossy(name)) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // "%" is escaped as well, so that decoding can tell it from the start of an escape: "50%"
        // becomes "50%25".
        if (byte == 0 || c == '%' || c == '/' || byte >= 128) {
            encoded += '%';
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 0xF];
        } else {
            encoded += c;
        }
    }
    return TranscodeFromPreferredEncodingOnly(encoded);
}

std::string percent_decode_name(const std::string& name) {
    const std::string bytes = TranscodeToPreferredEncodingLossy(name);
    std::string decoded;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Both digits must lie inside the text: "%41" passes at i = 0 because 2 < 3, while a
        // trailing "%4" is copied as it is. A decoded byte is not examined again, so "%2541" gives
        // "%41".
        if (bytes[i] == '%' && i + 2 < bytes.size() && hex_digit_value(bytes[i + 1]) >= 0 &&
            hex_digit_value(bytes[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit_value(bytes[i + 1]) * 16 + hex_digit_value(bytes[i + 2]));
            i += 2;
        } else {
            decoded += bytes[i];
        }
    }
    return TranscodeFromPreferredEncodingOnly(decoded);
}

bool use_unique_upload_names(const IProtocol& protocol) {
    if (protocol == IProtocol::FTP || protocol == IProtocol::FTPS)
        return UseFTPSTOUCommand.Get();
    return protocol == IProtocol::SFTP;
}
