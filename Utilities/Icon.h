// Icons as values: what names one icon, without any image. The interface (AppKit/IconResolver.h)
// makes the image. An icon is one of
//   - a theme icon: a freedesktop icon name, with the MIME type it stands for when it came from a
//     creator and type (their stand-in for the system's type icons);
//   - the icon of a local file or folder, by its path;
//   - an image among the bundle's resources, by its path;
//   - a composite: a badge drawn over a background.
// The description is immutable and shared: copies hold the same reference, as counted references
// do. Icons registered under a creator and type (bundle images, the copies a composite makes) stay
// registered for the rest of the process, and the creator-and-type constructor finds them first.
// Main thread only; nothing here locks.
#pragma once

#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

namespace Utilities {

struct IconDescription;
// The counted reference an icon holds.
using IconRef = std::shared_ptr<const IconDescription>;

enum class IconKind { theme, file, bundleImage, composite };

struct IconDescription {
    IconKind kind;
    // theme: the icon name; file and bundleImage: the path; composite: empty.
    std::string name;
    // theme icons of a creator and type: the MIME type whose icon stands for them, else empty.
    std::string mimeType;
    // file: whether the path named a folder when the icon was made.
    bool isFolder = false;
    // composite only: the background, drawn first, and the badge drawn over it.
    IconRef background;
    IconRef badge;
};

class Icon {
public:
    // Takes the reference over; a null reference fails the assertion.
    explicit Icon(IconRef ref);
    // The icon registered under the creator and type, else the theme icon that the type table gives
    // for the type (the generic document icon for a type it does not hold).
    Icon(OSType creator, OSType type);
    // The icon shown for that file or folder.
    explicit Icon(FileRef file);

    // A theme icon by its freedesktop name.
    static Icon FromThemeName(const std::string& name);
    // Registers the bundle's image of that name (without extension: "<name>.svg", ".png" or
    // ".icns" in the resources folder, first found) under the creator and type and returns it.
    // OSError as the Memory or Resource Manager reports it (-108 when neither does) when there is
    // no such image.
    static Icon FromBundleResource(OSType creator, OSType type, const std::string& name);
    // A new icon that shows the badge over the background. Each argument is copied and registered
    // under 'QRMQ' with the next number of the badge type counter, badge first.
    static Icon Composite(const Icon& background, const Icon& badge);

    // The icon registered under a creator and type, if any.
    static boost::optional<Icon> FindRegistered(OSType creator, OSType type);

    const IconRef& Get() const { return mRef; }
    const IconDescription& Description() const { return *mRef; }

private:
    IconRef mRef;
};

// The MIME type and theme icon name standing for a file type code; none for a type the table does
// not hold.
struct TypeIconEntry {
    OSType type;
    const char* mimeType;
    const char* iconName;
};
boost::optional<TypeIconEntry> FindTypeIcon(OSType type);

} // namespace Utilities
