// What the file-type registry asks of the system's own type declarations. The registry turns the
// answers into types (adjustments of a few identifiers, implied super types, the type entry); the
// source only reports what the system declares. One source is installed at a time; until one is,
// the source in place knows nothing and every look-up misses, so the registry relies on its layers
// and on the dynamic types it makes.
//
// Main thread only, like the registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"

// One system declaration, as the system gives it: lists in the declared order.
struct SystemTypeDeclaration {
    // Set when the declaring bundle is the application's own, or when no declaring bundle is known.
    bool mDeclaredByApplication = false;
    // The identifiers the type conforms to ("UTTypeConformsTo").
    std::vector<std::string> mConformsTo;
    // The file-name extensions without the dot; none when the declaration names none, an empty
    // list when it names an empty list.
    boost::optional<std::vector<std::string>> mExtensions;
    // The four-character file type codes, the same way.
    boost::optional<std::vector<OSType>> mFileTypes;
};

class SystemTypeSource {
public:
    virtual ~SystemTypeSource() = default;

    // The declaration of the identifier, none when the system declares none. For an identifier
    // beginning "dyn." the declaration holds the preferred extension and code of the tag the
    // identifier was made for (when it has them), no super types, and the flag clear.
    // A malformed declaration throws std::runtime_error; no type is made of it.
    virtual boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string& identifier) const = 0;

    // The system's preferred identifier for a file-name extension (lower case) or a four-character
    // code, among the types conforming to the given identifier. For a tag the system does not know
    // the answer is an identifier beginning "dyn."; none means the system cannot be asked at all.
    virtual boost::optional<std::string>
    PreferredIdentifierForExtension(const std::string& extension, const std::string& conformingTo) const = 0;
    virtual boost::optional<std::string>
    PreferredIdentifierForFileType(OSType code, const std::string& conformingTo) const = 0;
};

// The source in place.
const SystemTypeSource& GetSystemTypeSource();
// Installs a source; a null pointer puts back the one that knows nothing. Types already made from
// the former source stay in the registry until it is reloaded.
void SetSystemTypeSource(std::shared_ptr<const SystemTypeSource> source);

// True when the identifier was made for a tag nobody declares: by the system ("dyn.") or by this
// program ("com.ostrel.Quarn.dyn."). Case-sensitive; each prefix includes its final dot.
bool IsDynamicTypeIdentifier(const std::string& identifier);
