/*
 * Turns type codes, files, theme names and bundle images into shared icon descriptions. Each
 * description is filled in through a local pointer and then stored as a reference to const, so it
 * can be shared without copying. A process-wide registry, keyed by creator and type, is filled by
 * FromBundleResource and Composite and consulted by the creator-and-type constructor before the
 * type table. The order of calls therefore matters: an icon made before a registration keeps its
 * earlier description.
 */
#include "Utilities/Icon.h"

#include <sys/stat.h>

#include <map>
#include <utility>

#include <boost/current_function.hpp>

#include "Platform/ApplicationBundle.h"
#include "Utilities/Exceptions64.h"

namespace Utilities {

namespace {

constexpr OSType kCompositeCreator = MakeFourCharCode("QRMQ");

// Only grows: every copy a composite registers takes a new number.
UInt32 theBadgeTypeCounter = 0;

// A function-local static is built on first use, so icons can be made from another source file's
// static initialiser, as the protocol descriptors are.
std::map<std::pair<OSType, OSType>, IconRef>& Registry() {
    static std::map<std::pair<OSType, OSType>, IconRef> registry;
    return registry;
}

// An existing entry under the same key is replaced. Icons already made from the old entry hold
// their own reference and keep showing it.
IconRef Register(OSType creator, OSType type, IconRef ref) {
    Registry()[{creator, type}] = ref;
    return ref;
}

// Type codes to the MIME type their icon stands for and the freedesktop icon name of it.
const TypeIconEntry kTypeIcons[] = {
    {MakeFourCharCode("fldr"), "inode/directory", "folder"},
    {MakeFourCharCode("APPL"), "application/x-executable", "application-x-executable"},
    {MakeFourCharCode("docu"), "application/octet-stream", "text-x-generic"},
    {MakeFourCharCode("abdg"), "inode/symlink", "emblem-symbolic-link"},
    {MakeFourCharCode("disk"), "inode/blockdevice", "drive-harddisk"},
    {MakeFourCharCode("srvr"), "inode/directory", "network-server"},
    {MakeFourCharCode("TEXT"), "text/plain", "text-x-generic"},
    {MakeFourCharCode("utxt"), "text/plain", "text-x-generic"},
    {MakeFourCharCode("HTML"), "text/html", "text-html"},
    {MakeFourCharCode("PDF "), "application/pdf", "application-pdf"},
    {MakeFourCharCode("PNGf"), "image/png", "image-x-generic"},
    {MakeFourCharCode("JPEG"), "image/jpeg", "image-x-generic"},
    {MakeFourCharCode("GIFf"), "image/gif", "image-x-generic"},
    {MakeFourCharCode("TIFF"), "image/tiff", "image-x-generic"},
    {MakeFourCharCode("MPG3"), "audio/mpeg", "audio-x-generic"},
    {MakeFourCharCode("MooV"), "video/quicktime", "video-x-generic"},
    {MakeFourCharCode("ZIP "), "application/zip", "package-x-generic"},
    {MakeFourCharCode("Gzip"), "application/gzip", "package-x-generic"},
    // The network places of the protocol descriptors stand for no file type.
    {MakeFourCharCode("ftps"), "", "folder-remote"},
    {MakeFourCharCode("htps"), "", "web-browser"},
    {MakeFourCharCode("gnet"), "", "network-workgroup"},
    {MakeFourCharCode("ilge"), "", "applications-internet"},
};

// What a type the table does not hold shows: the generic document.
const TypeIconEntry kGenericDocument = {0, "application/octet-stream", "text-x-generic"};

// stat follows symbolic links, so a link to a regular file passes, while a folder or a dangling
// link does not.
bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

boost::optional<TypeIconEntry> FindTypeIcon(OSType type) {
    for (const TypeIconEntry& entry : kTypeIcons)
        if (entry.type == type)
            return entry;
    return boost::none;
}

// Description dereferences mRef without a check, so null has to be stopped here.
Icon::Icon(IconRef ref) : mRef(std::move(ref)) {
    QUARN_ASSERT(mRef != nullptr);
}

// The creator counts only in the registry look-up. With nothing registered, 'macs' and 'ftps' give
// the theme icon "folder-remote" with an empty MIME type, as would any other creator.
Icon::Icon(OSType creator, OSType type) {
    if (boost::optional<Icon> registered = FindRegistered(creator, type)) {
        mRef = registered->mRef;
        return;
    }
    const TypeIconEntry entry = FindTypeIcon(type).value_or(kGenericDocument);
    auto description = std::make_shared<IconDescription>();
    description->kind = IconKind::theme;
    description->name = entry.iconName;
    description->mimeType = entry.mimeType;
    mRef = std::move(description);
}

Icon::Icon(FileRef file) {
    auto description = std::make_shared<IconDescription>();
    description->kind = IconKind::file;
    description->name = file.GetPath();
    // Recorded once; the icon does not follow a later change at the path.
    description->isFolder = !file.IsFile();
    mRef = std::move(description);
}

Icon Icon::FromThemeName(const std::string& name) {
    auto description = std::make_shared<IconDescription>();
    description->kind = IconKind::theme;
    description->name = name;
    return Icon(std::move(description));
}

Icon Icon::FromBundleResource(OSType creator, OSType type, const std::string& name) {
    const std::string folder = Platform::Bundle::Main()->ResourcesPath() + "/";
    // The order is the preference: when both "name.svg" and "name.png" exist, the SVG is taken.
    // Nothing is cached, so each call searches the folder again and replaces the registration.
    for (const char* extension : {".svg", ".png", ".icns"}) {
        const std::string path = folder + name + extension;
        if (!IsRegularFile(path))
            continue;
        auto description = std::make_shared<IconDescription>();
        description->kind = IconKind::bundleImage;
        description->name = path;
        return Icon(Register(creator, type, std::move(description)));
    }
    ThrowIfMemOrResError(nullptr);
    ThrowRuntimeError(std::runtime_error("Icon resource " + name + " not found"));
}

// Two separate statements fix the numbering: the first composite registers its badge as 0 and its
// background as 1, the next one uses 2 and 3. These entries are never removed, so each call makes
// the registry grow, even for the same pair of icons.
Icon Icon::Composite(const Icon& background, const Icon& badge) {
    auto description = std::make_shared<IconDescription>();
    description->kind = IconKind::composite;
    // The descriptions are immutable, so a registered copy shares the original's.
    description->badge = Register(kCompositeCreator, theBadgeTypeCounter++, badge.mRef);
    description->background = Register(kCompositeCreator, theBadgeTypeCounter++, background.mRef);
    return Icon(std::move(description));
}

// Uses find rather than the index operator, which would insert a null reference for an unknown key
// and trip the constructor's assertion later.
boost::optional<Icon> Icon::FindRegistered(OSType creator, OSType type) {
    const auto found = Registry().find({creator, type});
    if (found == Registry().end())
        return boost::none;
    return Icon(found->second);
}

} // namespace Utilities
