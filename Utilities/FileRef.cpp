#include "Utilities/FileRef.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <typeinfo>

#include <boost/lexical_cast.hpp>

#include "Platform/Forks.h"
#include "Platform/SystemFolders.h"
#include "Platform/TextConversion.h"
#include "Platform/Trash.h"
#include "Platform/UTF8.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextConversions.h"
#include "Utilities/utility.h"

const FSRef kNullFSRef = {};

namespace {

constexpr OSType kUnknownCode = 0x3F3F3F3F; // '????'

void ThrowIfError(OSStatus status) {
    if (status != noErr)
        ThrowOSError(OSError(status));
}

FileInfo ReadFinderInfo(const Utilities::FileRef& file) {
    FSCatalogInfo info;
    file.GetCatalogInfo(info, kFSCatInfoFinderInfo);
    FileInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    return finder;
}

bool IsURLSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

// The reference of a POSIX path; any failure is -43.
FSRef PathRef(const std::string& path) {
    FSRef ref;
    if (path.find('\0') != std::string::npos ||
        FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                 kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr) != noErr)
        ThrowOSError(OSError(fnfErr));
    return ref;
}

} // namespace

namespace Utilities {

void ToHFSName(const std::string& name, HFSUniStr255& hfsName) {
    // The C string conversion would end the name at a NUL and so name another item.
    if (name.find('\0') != std::string::npos)
        ThrowOSError(OSError(bdNamErr));
    OSStatus status = UTF8ToHFSName(name.c_str(), &hfsName.length, hfsName.unicode);
    if (status == errFSNameTooLong) {
        RecordCurrentBacktrace();
        throw boost::bad_lexical_cast(typeid(std::string), typeid(HFSUniStr255));
    }
    ThrowIfError(status);
}

FileRef::FileRef(const FSRef& ref, bool resolveAlias) : mRef(ref) {
    if (resolveAlias)
        ResolveAlias();
}

FileRef::FileRef(const FileRef& folder, const std::string& name, bool resolveAlias) {
    HFSUniStr255 hfsName;
    ToHFSName(name, hfsName);
    ThrowIfError(FSMakeFSRefUnicode(folder.Get(), hfsName.length, hfsName.unicode, 0, &mRef));
    if (resolveAlias)
        ResolveAlias();
}

FileRef::FileRef(const std::string& path, bool resolveAlias) : mRef(PathRef(path)) {
    if (resolveAlias)
        ResolveAlias();
}

FileRef::FileRef(const char* path, bool resolveAlias)
    : FileRef(std::string(path ? path : ""), resolveAlias) {}

FileRef FileRef::FromURLString(const std::string& url, bool resolveAlias) {
    std::string rest;
    for (const char* prefix : {"file://localhost/", "file:///"})
        if (url.size() >= std::strlen(prefix) && strncasecmp(url.c_str(), prefix, std::strlen(prefix)) == 0) {
            rest = url.substr(std::strlen(prefix) - 1);
            break;
        }
    if (rest.empty())
        ThrowOSError(OSError(fnfErr));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#')
            break;
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int high = i + 2 < rest.size() ? hex_digit_value(rest[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(rest[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            ThrowOSError(OSError(fnfErr));
        path += char(high << 4 | low);
        i += 2;
    }
    return FileRef(path, resolveAlias);
}

void FileRef::ResolveAlias() {
    Boolean isFolder = false, wasAliased = false;
    OSStatus status =
        FSResolveAliasFileWithMountFlags(&mRef, true, &isFolder, &wasAliased, kResolveAliasFileNoUI);
    switch (status) {
    case noErr:
    case nsvErr:
    case fnfErr:
    case userCanceledErr:
    case -199:
        return;
    default:
        ThrowOSError(OSError(status));
    }
}

FSVolumeRefNum FileRef::GetVolume() const {
    FSCatalogInfo info;
    return GetCatalogInfo(info, kFSCatInfoVolume).volume;
}

UInt32 FileRef::GetNodeID() const {
    FSCatalogInfo info;
    return GetCatalogInfo(info, kFSCatInfoNodeID).nodeID;
}

bool FileRef::IsFile() const {
    FSCatalogInfo info;
    return (GetCatalogInfo(info, kFSCatInfoNodeFlags).nodeFlags & kFSNodeIsDirectoryMask) == 0;
}

std::string FileRef::GetName() const {
    HFSUniStr255 name;
    ThrowIfError(FSGetCatalogInfo(&mRef, kFSCatInfoNone, nullptr, &name, nullptr, nullptr));
    std::string text;
    // Exactly the units, unnormalized, so that the name finds the item again.
    if (!Platform::UTF8FromUTF16(reinterpret_cast<const char16_t*>(name.unicode), name.length, text))
        ThrowOSError(OSError(bdNamErr));
    return text;
}

std::string FileRef::GetDisplayName() const {
    return GetName();
}

std::string FileRef::GetPath(PathStyle style) const {
    if (style != kPOSIXPathStyle)
        ThrowOSError(OSError(paramErr));
    UInt8 path[PATH_MAX];
    if (FSRefMakePath(&mRef, path, sizeof path) != noErr)
        ThrowOSError(OSError(fnfErr));
    return reinterpret_cast<const char*>(path);
}

std::string FileRef::GetURLString() const {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string path = GetPath();
    std::string url = "file://";
    for (unsigned char c : path) {
        if (IsURLSafe(c)) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    if (!IsFile() && url.back() != '/')
        url += '/';
    return url;
}

OSType FileRef::GetType() const {
    const OSType type = ReadFinderInfo(*this).fileType;
    return type == kUnknownCode ? 0 : type;
}

OSType FileRef::GetCreator() const {
    const OSType creator = ReadFinderInfo(*this).fileCreator;
    return creator == kUnknownCode ? 0 : creator;
}

void FileRef::SetTypeAndCreator(OSType creator, OSType type) {
    FSCatalogInfo info;
    GetCatalogInfo(info, kFSCatInfoFinderInfo);
    FileInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    finder.fileType = type;
    finder.fileCreator = creator;
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    ThrowIfError(FSSetCatalogInfo(&mRef, kFSCatInfoFinderInfo, &info));
}

FSCatalogInfo& FileRef::GetCatalogInfo(FSCatalogInfo& info, FSCatalogInfoBitmap which) const {
    ThrowIfError(FSGetCatalogInfo(&mRef, which, &info, nullptr, nullptr, nullptr));
    return info;
}

SInt64 FileRef::GetModificationTime() const {
    FSCatalogInfo info;
    const UTCDateTime& date = GetCatalogInfo(info, kFSCatInfoContentMod).contentModDate;
    return (SInt64(date.highSeconds) << 32 | date.lowSeconds) - kMacSecondsOfUnixEpoch;
}

FileRef FileRef::GetParent() const {
    FSRef parent;
    ThrowIfError(FSGetCatalogInfo(&mRef, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent));
    if (IsNullFSRef(&parent))
        ThrowOSError(OSError(dirNFErr));
    return FileRef(parent, true);
}

boost::optional<FileRef> FileRef::FindChild(const std::string& name) const {
    // A missing child is an ordinary answer here: it is found without an exception, whose unwinding
    // and recorded stack would read the unwind tables of every frame (pages a run otherwise never
    // touches).
    HFSUniStr255 hfsName;
    FSRef child;
    if (name.find('\0') != std::string::npos ||
        UTF8ToHFSName(name.c_str(), &hfsName.length, hfsName.unicode) != noErr ||
        FSMakeFSRefUnicode(Get(), hfsName.length, hfsName.unicode, 0, &child) != noErr)
        return boost::none;
    try {
        return FileRef(child, true);
    } catch (...) {
        return boost::none;
    }
}

std::string FileRef::UniqueChildName(const std::string& name) const {
    if (!FindChild(name))
        return name;
    return FirstUnusedNumberedName(*this, name);
}

bool FileRef::IsInside(const FileRef& folder) const {
    const FSCatalogInfoBitmap identity = kFSCatInfoNodeID | kFSCatInfoVolume;
    FSCatalogInfo target, info;
    folder.GetCatalogInfo(target, identity);
    GetCatalogInfo(info, identity);
    FileRef item = *this;
    // Up the chain of parents by identity, never by path text, and never off the volume.
    while (info.deviceID == target.deviceID) {
        if (info.fileID == target.fileID)
            return true;
        if (info.nodeID == fsRtDirID)
            return false;
        item = item.GetParent();
        item.GetCatalogInfo(info, identity);
    }
    return false;
}

void FileRef::Rename(const std::string& name) {
    std::string converted = name;
    std::replace(converted.begin(), converted.end(), ':', '/');
    HFSUniStr255 hfsName;
    ToHFSName(converted, hfsName);
    FSRef renamed;
    ThrowIfError(FSRenameUnicode(&mRef, hfsName.length, hfsName.unicode, 0, &renamed));
    mRef = renamed;
}

namespace {

typedef OSErr (*CreateCall)(const FSRef* parent, const HFSUniStr255& name, FSRef* made);

FileRef CreateChild(const FSRef* parent, const std::string& name, CreateCall create) {
    HFSUniStr255 hfsName;
    ToHFSName(name, hfsName);
    FSRef made;
    OSErr status = create(parent, hfsName, &made);
    if (status == dupFNErr) {
        // The item already there, as it is: whatever a link there points at is not the folder's.
        ThrowIfError(FSMakeFSRefUnicode(parent, hfsName.length, hfsName.unicode, 0, &made));
        return FileRef(made, false);
    }
    ThrowIfError(status);
    return FileRef(made, true);
}

} // namespace

FileRef FileRef::Create(const std::string& name) const {
    return CreateChild(&mRef, name, [](const FSRef* parent, const HFSUniStr255& hfsName, FSRef* made) {
        return FSCreateFileUnicode(parent, hfsName.length, hfsName.unicode, kFSCatInfoNone, nullptr, made,
                                   nullptr);
    });
}

FileRef FileRef::CreateFolder(const std::string& name) const {
    return CreateChild(&mRef, name, [](const FSRef* parent, const HFSUniStr255& hfsName, FSRef* made) {
        return FSCreateDirectoryUnicode(parent, hfsName.length, hfsName.unicode, kFSCatInfoNone, nullptr,
                                        made, nullptr, nullptr);
    });
}

void FileRef::MoveToTrash() const {
    ThrowIfError(FSPathMoveObjectToTrashSync(GetPath().c_str(), nullptr, kFSFileOperationDefaultOptions));
}

bool FileRef::operator==(const FileRef& other) const {
    return FSCompareFSRefs(&mRef, &other.mRef) == noErr;
}

FileRef FindFolder(SInt16 domainOrVolume, OSType folderType, bool create) {
    FSRef found;
    ThrowIfError(FSFindFolder(domainOrVolume, folderType, create, &found));
    return FileRef(found, true);
}

boost::optional<FileRef> TryFindFolder(SInt16 domainOrVolume, OSType folderType, bool create) {
    FSRef found;
    if (FSFindFolder(domainOrVolume, folderType, create, &found) != noErr)
        return boost::none;
    try {
        return FileRef(found, true);
    } catch (const OSError&) {
        return boost::none;
    }
}

void ReplaceItem(FileRef& destination, FileRef& replacement) {
    Platform::ErrorObject error;
    FSRef result;
    if (!Platform::ReplaceItem(destination.Get(), replacement.Get(),
                               Platform::kReplaceItemUsingNewMetadataOnly, &result, &error)) {
        RecordCurrentBacktrace();
        throw Platform::ErrorObjectException(error);
    }
    destination = FileRef(result, true);
    replacement = destination;
}

std::string FirstUnusedNumberedName(const FileRef& folder, const std::string& name) {
    const std::string extension = GetExtension(name);
    const std::string base = RemoveExtension(name);
    for (unsigned long n = 1;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!extension.empty())
            candidate = AddExtension(candidate, extension);
        // A name the File Manager cannot take would seem free and be returned.
        HFSUniStr255 hfsName;
        ThrowIfError(UTF8ToHFSName(candidate.c_str(), &hfsName.length, hfsName.unicode));
        if (!folder.FindChild(candidate))
            return candidate;
    }
}

OpenFork::OpenFork(const FileRef& file, SInt8 permission, bool resourceFork) {
    HFSUniStr255 forkName;
    ThrowIfError(resourceFork ? FSGetResourceForkName(&forkName) : FSGetDataForkName(&forkName));
    ThrowIfError(FSOpenFork(file.Get(), forkName.length, forkName.unicode, permission, &mFork));
}

OpenFork::~OpenFork() {
    FSCloseFork(mFork);
}

void OpenFork::Read(void* buffer, ByteCount count) {
    ThrowIfError(FSReadFork(mFork, fsAtMark, 0, count, buffer, nullptr));
}

void OpenFork::Write(const std::string& bytes) {
    ThrowIfError(FSWriteFork(mFork, fsAtMark, 0, bytes.size(), bytes.data(), nullptr));
}

SInt64 OpenFork::GetSize() const {
    SInt64 size = 0;
    ThrowIfError(FSGetForkSize(mFork, &size));
    return size;
}

void OpenFork::SetSize(SInt64 size) {
    ThrowIfError(FSSetForkSize(mFork, fsFromStart, size));
}

} // namespace Utilities

OSStatus GetFinderExtendedInfo(const FSRef* ref, void* buffer) {
    FSCatalogInfo info;
    OSStatus status = FSGetCatalogInfo(ref, kFSCatInfoFinderXInfo, &info, nullptr, nullptr, nullptr);
    if (status == noErr)
        std::memcpy(buffer, info.extFinderInfo, sizeof info.extFinderInfo);
    return status;
}

OSStatus SetFinderExtendedInfo(const FSRef* ref, const void* buffer) {
    FSCatalogInfo info;
    std::memcpy(info.extFinderInfo, buffer, sizeof info.extFinderInfo);
    return FSSetCatalogInfo(ref, kFSCatInfoFinderXInfo, &info);
}

bool IsNullFSRef(const FSRef* ref) {
    return reinterpret_cast<const unsigned char*>(ref)[0] ==
           reinterpret_cast<const unsigned char*>(&kNullFSRef)[0];
}

std::pair<std::string::size_type, std::string::size_type> FindExtension(const std::string& name) {
    const std::string::size_type length = name.size();
    std::string::size_type dot = name.rfind('.');
    if (dot == 0)
        dot = std::string::npos;
    for (std::string::size_type i = dot == std::string::npos ? length : dot + 1; i < length;) {
        Platform::UTF8Character c =
            Platform::NextUTF8Character(reinterpret_cast<const unsigned char*>(name.data()) + i, length - i);
        if (c.valid && Platform::IsUnicodeWhiteSpace(c.codePoint)) {
            dot = std::string::npos;
            break;
        }
        i += c.length;
    }
    const std::string::size_type semicolon = name.rfind(';');
    if (dot == std::string::npos)
        return {semicolon == std::string::npos ? length : semicolon, 0};
    if (semicolon == std::string::npos || semicolon < dot)
        return {dot, length - dot};
    return {dot, semicolon - dot};
}

std::string GetExtension(const std::string& name) {
    auto found = FindExtension(name);
    return found.second == 0 ? std::string() : name.substr(found.first + 1, found.second - 1);
}

std::string RemoveExtension(const std::string& name) {
    auto found = FindExtension(name);
    return std::string(name).erase(found.first, found.second);
}

std::string AddExtension(const std::string& name, const std::string& extension) {
    if (extension.empty())
        return name;
    auto found = FindExtension(name);
    return std::string(name).insert(found.first + found.second, DottedExtension(extension));
}

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
    auto found = FindExtension(name);
    return std::string(name).replace(found.first, found.second, DottedExtension(extension));
}

std::string DottedExtension(const std::string& extension) {
    return extension.empty() || extension[0] == '.' ? extension : "." + extension;
}

std::string RemoveAllExtensions(const std::string& name) {
    std::string current = name;
    for (;;) {
        std::string shorter = RemoveExtension(current);
        if (shorter == current)
            return current;
        current = shorter;
    }
}

std::string StripSpecificExtension(const std::string& name, const std::string& extension) {
    std::string pattern = DottedExtension(extension);
    std::string current = name;
    for (;;) {
        const auto x = FindExtension(current);
        const auto y = FindExtension(pattern);
        if (y.second == 0) {
            // A single dotted part: the name's last extension must be all of it.
            if (current.compare(x.first, x.second, pattern) == 0)
                return current.erase(x.first, x.second);
            return name;
        }
        if (x.second == 0 || current.compare(x.first, x.second, pattern, y.first, y.second) != 0)
            return name;
        current.erase(x.first, x.second);
        pattern.erase(y.first, y.second);
        if (pattern.empty())
            return current;
    }
}
