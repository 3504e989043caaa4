#include "Application/Shortcuts/LegacyURLRecord.h"

#include <algorithm>
#include <cstring>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Platform/ByteOrder.h"
#include "Platform/MemoryManager.h"
#include "Utilities/Handle.h"
#include "Utilities/Preferences.h"

namespace {

constexpr size_t kHeaderSize = offsetof(curl, strings);
// The slack the URL-list writer adds whenever it has to grow the handle.
constexpr Size kURLBufferGrowth = 0x3FF0;

// The header's numbers, as offset and width. Records inside a list lie at any address, so they
// are handled as bytes.
constexpr size_t kHeaderNumbers[][2] = {{offsetof(curl, date), 8},
                                        {offsetof(curl, size), 8},
                                        {offsetof(curl, retries), 8},
                                        {offsetof(curl, kind), 2}};

void SwapHeaderBytes(void* record) {
    unsigned char* bytes = static_cast<unsigned char*>(record);
    for (const auto& number : kHeaderNumbers)
        std::reverse(bytes + number[0], bytes + number[0] + number[1]);
}

// CurlRecordLength of a whole stored record: the header and three terminated strings.
Size StoredCurlLength(const void* record) {
    const char* strings = static_cast<const char*>(record) + kHeaderSize;
    size_t used = 0;
    for (int terminators = 0; terminators < 3 && used < sizeof(curl::strings); ++used) {
        if (strings[used] == 0)
            ++terminators;
    }
    return Size(kHeaderSize + used);
}

// The list keeps records in host order; the 'URL2' form is big-endian.
void ConvertCurlHeader(void* record) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    SwapHeaderBytes(record);
#else
    (void)record;
#endif
}

// Whether the bytes after the tag are whole records back to back: each a header and three
// terminated strings within its string area. The list's loader measures records with
// CurlRecordLength, which must not run past the handle's end on a truncated one.
bool HoldsWholeRecords(const unsigned char* bytes, size_t size) {
    size_t offset = 0;
    while (offset < size) {
        if (size - offset < kHeaderSize)
            return false;
        const size_t area = std::min(size - offset - kHeaderSize, sizeof(curl::strings));
        const unsigned char* strings = bytes + offset + kHeaderSize;
        size_t used = 0;
        for (int terminators = 0; terminators < 3; ++used) {
            if (used == area)
                return false;
            if (strings[used] == 0)
                ++terminators;
        }
        offset += kHeaderSize + used;
    }
    return true;
}

const Utilities::TextEncodingList kNameEncodings(Utilities::encodingUTF8, Utilities::encodingMacRoman);

// The four-character word of a URL-list entry.
const char* ModeWord(const RemoteItemSpec& location) {
    const Utilities::required_ptr<const RemoteItemInfo> info = location.GetConstInfo();
    if (info->IsFolder())
        return "DIR ";
    if (!info->IsFile())
        return "QRN ";
    const AbstractType type = AbstractType::ForFileName(location.GetName(), kDataType);
    return type.GetTransferMode() == TransferMode::Text ? "TXT " : "GET ";
}

// "KRB4 " or "GSSAPI " for the FTP security exchanges an AUTH line names; empty for the others.
const char* AuthMechanismWord(const SecurityOptions& options) {
    switch (options.GetAuthType()) {
    case SecurityOptions::auth_KerberosV4:
        return "KRB4 ";
    case SecurityOptions::auth_GSSAPI:
        return "GSSAPI ";
    default:
        return "";
    }
}

void ResizeOrThrow(Handle handle, Size size) {
    if (const OSErr status = grow_handle(handle, size))
        ThrowOSError(OSError(status));
}

} // namespace

void SwapCurlHeader(curl& record) {
    SwapHeaderBytes(&record);
}

bool SetCurlNameAndURL(curl& record, const std::string& name, const std::string& url) {
    curl changed = record;
    changed.SetName("");
    if (changed.SetURL(url.c_str()) != 0 || CurlURL(changed) != url)
        return false;
    changed.SetName(name.c_str());
    record = changed;
    return true;
}

CodedURLList::CodedURLList() : mList(StoredCurlLength, nullptr, ConvertCurlHeader, ConvertCurlHeader) {}

bool CodedURLList::GetItem(SInt32 index, curl& record) const {
    curl copy;
    std::memset(static_cast<void*>(&copy), 0, sizeof copy);
    if (!mList.GetItem(index, Size(sizeof copy), &copy))
        return false;
    record = copy;
    return true;
}

void CodedURLList::Append(const curl& record) {
    if (mList.Insert(mList.GetCount() + 1, &record) == 0)
        ThrowOSError(OSError(memFullErr));
}

OSErr CodedURLList::LoadURL2(Handle handle) {
    // Whatever comes, the old contents go: a refused handle leaves the list empty.
    const char emptyList[4] = {'U', 'R', 'L', '2'};
    Utilities::Handle empty(emptyList, Size(sizeof emptyList));
    mList.Load(empty.Get(), kURLListTag);

    const Size size = handle ? GetHandleSize(handle) : 0;
    if (size < 4)
        return paramErr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*handle);
    if (UInt32(Platform::ReadBigEndian(bytes, 4)) != kURLListTag ||
        !HoldsWholeRecords(bytes + 4, size_t(size - 4)))
        return paramErr;
    if (const OSErr status = mList.Load(handle, kURLListTag))
        return status;

    const Utilities::TextEncodingList utf8(Utilities::encodingUTF8);
    const Utilities::TextEncodingList preferred((Utilities::TextEncoding(PreferredEncoding.Get())));
    for (SInt32 index = mList.GetCount(); index >= 1; --index) {
        curl record;
        if (!GetItem(index, record))
            continue;
        const std::string url = CurlURL(record);
        if (RemoteItemSpec::TryCreateFromURL(url, utf8, SecurityOptionsOptionalPtr(), {}))
            continue;
        const RemoteItemSpecPtr location =
            RemoteItemSpec::TryCreateFromURL(url, preferred, SecurityOptionsOptionalPtr(), {});
        if (location &&
            SetCurlNameAndURL(record, record.Name(),
                              location->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                               RemoteItemSpec::kNoBrackets))) {
            if (mList.Replace(mList.IndexToIdentifier(index), &record) < 0)
                return memFullErr;
        } else {
            mList.Delete(index);
        }
    }
    return noErr;
}

Utilities::required_ptr<Shortcut> ShortcutForCurl(const curl& record) {
    // A record from outside may lack its terminators; its name then ends with the string area.
    const std::string raw(record.strings, strnlen(record.strings, sizeof record.strings));
    const std::string name = Utilities::ConvertTextEncoding(raw, kNameEncodings, Utilities::encodingUTF8);
    return Utilities::required_ptr<Shortcut>(
        new Shortcut(name, Deprecated::ItemAccessSpecForCurl(record), NewShortcutID()));
}

curl CurlFromShortcut(const ShortcutConstPtr& shortcut, RemoteItemSpec::EIncludePassword includePassword) {
    QUARN_ASSERT(shortcut);
    const Utilities::required_ptr<const ItemAccessSpec> spec = shortcut->AccessSpec();
    curl record = Deprecated::CurlForItemAccessSpec(*spec, includePassword);
    const std::string url =
        spec->GetLocation()->GetURL(Utilities::encodingUTF8, includePassword, RemoteItemSpec::kNoBrackets);
    if (!SetCurlNameAndURL(record, shortcut->Name(), url))
        ThrowRuntimeError(std::runtime_error("The address of the shortcut \"" + shortcut->Name() +
                                             "\" is too long for a legacy shortcut record"));
    return record;
}

ShortcutPtr ShortcutForPasteboardData(const std::string& data) {
    if (data.size() > kCurlRecordCapacity)
        return ShortcutPtr();
    curl record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    std::memcpy(static_cast<void*>(&record), data.data(), data.size());
    return ShortcutForCurl(record);
}

CodedFFname CodedFFnameForShortcut(const ShortcutConstPtr& shortcut, bool urlAsName) {
    QUARN_ASSERT(shortcut);
    return Deprecated::CodedFFnameForItemAccessSpec(*shortcut->AccessSpec(), urlAsName);
}

namespace Deprecated {

void ShortcutsToURLBuffer(const std::vector<ShortcutPtr>& shortcuts, bool modeWords,
                          RemoteItemSpec::EIncludeBrackets brackets, Utilities::TextEncoding encoding,
                          bool authLines, bool preferWebURLs, Handle handle) {
    ResizeOrThrow(handle, 512);
    Size written = 0;
    for (const ShortcutPtr& shortcut : shortcuts) {
        QUARN_ASSERT(shortcut);
        const RemoteItemSpecPtr own = shortcut->AccessSpec()->GetLocation();
        RemoteItemSpecPtr location = own;
        if (preferWebURLs) {
            if (RemoteItemSpecPtr web = WebViewMappingsController::Get()->WebItemForFTPItem(own))
                location = web;
        }
        std::string text = &shortcut == &shortcuts.front() ? "" : "\r";
        if (modeWords)
            text += ModeWord(*location);
        text += location->GetURL(encoding, RemoteItemSpec::kOmitPassword, brackets);
        const SecurityOptionsPtr security = own->GetSecurityOptions();
        const std::string mechanism = AuthMechanismWord(*security);
        const IProtocol& protocol = location->GetProtocol();
        if (authLines && !mechanism.empty() && (protocol == IProtocol::FTP || protocol == IProtocol::FTPS)) {
            text += "\rAUTH " + mechanism;
            switch (security->GetProtectionLevel()) {
            case SecurityOptions::prot_Clear:
                text += "CLEAR";
                break;
            case SecurityOptions::prot_Safe:
                text += "INTEGRITY";
                break;
            case SecurityOptions::prot_Confidential:
                text += "ENCRYPTION";
                break;
            case SecurityOptions::prot_Private:
                text += "BOTH";
                break;
            default:
                QUARN_ASSERT(false);
            }
        }

        const Size needed = written + Size(text.size());
        if (GetHandleSize(handle) < needed)
            ResizeOrThrow(handle, needed + kURLBufferGrowth);
        std::memcpy(*handle + written, text.data(), text.size());
        written = needed;
    }
    ResizeOrThrow(handle, written);
}

} // namespace Deprecated

std::string ShortcutPlainText(const ShortcutPtr& shortcut, bool preferWebURL) {
    Utilities::Handle buffer;
    Deprecated::ShortcutsToURLBuffer({shortcut}, false, RemoteItemSpec::kNoBrackets, Utilities::encodingUTF8,
                                     false, preferWebURL, buffer.Get());
    return std::string(*buffer.Get(), size_t(buffer.GetSize()));
}

void ParseCurlAuthLine(const std::string& line, curl& record) {
    static const struct {
        const char* word;
        LegacyAuthMethod method;
    } kMethods[] = {{"GSSAPI ", LegacyAuthMethod::GSSAPI},
                    {"KRB4 ", LegacyAuthMethod::Kerberos4},
                    {"TLS ", LegacyAuthMethod::TLS}};
    // Whether the bytes at offset are the text; a line that ends first has other bytes there.
    const auto at = [&line](size_t offset, const char* text) {
        return offset <= line.size() && line.compare(offset, std::strlen(text), text) == 0;
    };
    if (!at(0, "AUTH "))
        return;
    for (const auto& method : kMethods) {
        if (!at(5, method.word))
            continue;
        record.method = UInt8(method.method);
        if (!at(5 + std::strlen(method.word), "CLEAR"))
            record.protect = 1;
        return;
    }
}
