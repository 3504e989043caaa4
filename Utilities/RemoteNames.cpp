#include "Utilities/RemoteNames.h"

#include "Platform/UTF8.h"

using Utilities::TextEncoding;
using Utilities::TextEncodingList;

namespace {

// The escape of a kept byte: U+DC80 + byte in UTF-8's three-byte form, ED B2 80 to ED B3 BF.
const unsigned char kEscapeLead = 0xED;

void AppendKeptByte(std::string& name, unsigned char byte) {
    name += char(kEscapeLead);
    name += char(0xB2 | (byte >> 6 & 1));
    name += char(0x80 | (byte & 0x3F));
}

// The kept byte whose escape starts at i, or -1.
int KeptByteAt(const std::string& name, size_t i) {
    if (i + 2 >= name.size() || static_cast<unsigned char>(name[i]) != kEscapeLead)
        return -1;
    const unsigned char second = static_cast<unsigned char>(name[i + 1]);
    const unsigned char third = static_cast<unsigned char>(name[i + 2]);
    if ((second != 0xB2 && second != 0xB3) || (third & 0xC0) != 0x80)
        return -1;
    return 0x80 | ((second & 1) << 6) | (third & 0x3F);
}

// The longest character of any encoding a server uses (GB 18030's four-byte forms).
const size_t kLongestCharacter = 4;

} // namespace

std::string RemoteNameFromBytes(const std::string& bytes, TextEncoding encoding) {
    // Decoding would normalize it: a name the server keeps decomposed (as macOS writes names)
    // would go back composed and name nothing.
    if (encoding == Utilities::encodingUTF8 && Platform::IsUTF8(bytes.data(), bytes.size()))
        return bytes;
    const TextEncodingList source(encoding);
    if (boost::optional<std::string> decoded =
            Utilities::TryTranscode(bytes, source, Utilities::encodingUTF8))
        return *decoded;
    std::string name;
    const auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        size_t taken = 0;
        if (encoding == Utilities::encodingUTF8) {
            const Platform::UTF8Character c = Platform::NextUTF8Character(data + i, bytes.size() - i);
            if (c.valid) {
                name.append(bytes, i, c.length);
                taken = c.length;
            }
        } else {
            // Character by character: the shortest run of bytes that reads as text.
            for (size_t length = 1; length <= kLongestCharacter && i + length <= bytes.size(); ++length) {
                if (boost::optional<std::string> decoded =
                        Utilities::TryTranscode(bytes.substr(i, length), source, Utilities::encodingUTF8)) {
                    name += *decoded;
                    taken = length;
                    break;
                }
            }
        }
        if (taken == 0) {
            // Only bytes of 128 and above can fail to read in the encodings servers use; a lower
            // one is kept as it is, so that the escape never stands for ASCII.
            if (data[i] >= 0x80)
                AppendKeptByte(name, data[i]);
            else
                name += char(data[i]);
            taken = 1;
        }
        i += taken;
    }
    return name;
}

std::string RemoteNameToBytes(const std::string& name, TextEncoding encoding) {
    const TextEncodingList source(Utilities::encodingUTF8);
    if (!HoldsKeptBytes(name)) {
        if (encoding == Utilities::encodingUTF8 && Platform::IsUTF8(name.data(), name.size()))
            return name;
        return Utilities::ConvertTextEncoding(name, source, encoding);
    }
    std::string bytes;
    std::string text; // the readable run before the next kept byte
    auto flush = [&] {
        if (text.empty())
            return;
        // A run from a server whose encoding is UTF-8 goes back as it came, unnormalized.
        bytes += encoding == Utilities::encodingUTF8 && Platform::IsUTF8(text.data(), text.size())
                     ? text
                     : Utilities::ConvertTextEncoding(text, source, encoding);
        text.clear();
    };
    for (size_t i = 0; i < name.size();) {
        const int kept = KeptByteAt(name, i);
        if (kept < 0) {
            text += name[i++];
            continue;
        }
        flush();
        bytes += char(kept);
        i += 3;
    }
    flush();
    return bytes;
}

bool HoldsKeptBytes(const std::string& name) {
    for (size_t i = name.find(char(kEscapeLead)); i != std::string::npos;
         i = name.find(char(kEscapeLead), i + 1))
        if (KeptByteAt(name, i) >= 0)
            return true;
    return false;
}

bool IsDisplayedAsItIs(const std::string& name) {
    // A kept byte's escape is a surrogate's form, which no well-formed UTF-8 holds.
    return Platform::IsUTF8(name.data(), name.size());
}

std::string DisplayedRemoteName(const std::string& name) {
    if (IsDisplayedAsItIs(name))
        return name;
    std::string shown;
    const auto data = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        if (KeptByteAt(name, i) >= 0) {
            Platform::AppendUTF8(shown, 0xFFFD);
            i += 3;
            continue;
        }
        const Platform::UTF8Character c = Platform::NextUTF8Character(data + i, name.size() - i);
        if (c.valid)
            shown.append(name, i, c.length);
        else
            Platform::AppendUTF8(shown, 0xFFFD);
        i += c.length;
    }
    return shown;
}
