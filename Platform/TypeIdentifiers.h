// Stands in for the platform's uniform type identifiers: the declarations of type identifiers, the
// look-up of an identifier by a tag (file-name extension, MIME type, four-character code),
// conformance, the declaring bundle and the four-character code texts.
//
// Where the declarations come from here:
// - Our own table, resources/TypeIdentifiers.plist of the main bundle (else of the bundle the
//   running program lies in): the well-known identifiers ("public.data", "public.plain-text",
//   "com.apple.binhex-archive" ...) and the application's own, each with its conforms-to list, its
//   MIME types, file-name extensions and four-character codes. Under the key "TypeDeclarations",
//   an array of dictionaries shaped as the platform's declarations: "UTTypeIdentifier", "UTTypeConformsTo",
//   "UTTypeDescription", "UTTypeTags" (with "public.filename-extension",
//   "public.mime-type" and "com.apple.ostype"), plus "DeclaredBy" ("application" for our own
//   types; else the system's) and "ExtensionsFromMIMETypes" (false: the MIME types' patterns add
//   no extensions). Earlier entries are preferred where several claim a tag.
// - The freedesktop shared-mime-info database ($XDG_DATA_HOME/mime, then each of
//   $XDG_DATA_DIRS/mime): its types, aliases, sub-class-of relations and "*.ext" patterns (the
//   globs2 files). A table entry gets the extensions of its MIME types after its own. A MIME type
//   that no table entry claims has an identifier of its own (see MimeTypeIdentifier); it conforms
//   to the identifiers of its sub-class-of parents, or when it has none to the implicit parent
//   (text/plain for text/*, none for inode/*, application/octet-stream for the rest), and also to
//   "public.image", "public.audio" or "public.video" for the image/, audio/ and video/ families.
// - Descriptions are shared-mime-info's comment of the type's first MIME type that the database
//   knows, in the user's language (through GIO); else the table's description.
// - Tags nobody declares get dynamic identifiers (see DynamicIdentifier).
//
// The table is read on first use (and again when the main bundle changes); a malformed table makes
// every look-up throw std::runtime_error naming the fault. The database files are read on first use
// and again whenever the set of MIME folders changes (the XDG variables) or RegisterMimePackage has
// run. All functions but RegisterMimePackage are safe on any thread.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"

namespace Platform {

// The tag classes (kUTTagClassFilenameExtension, kUTTagClassMIMEType, kUTTagClassOSType).
enum class TypeTagClass { filenameExtension, mimeType, osType };

// The platform's name of a tag class, the key of a declaration's tags: "public.filename-extension",
// "public.mime-type", "com.apple.ostype".
const char* TypeTagClassName(TypeTagClass tagClass);

// A declaration, as UTTypeCopyDeclaration gives it. Lists are in the declared order, preferred
// first.
struct TypeDeclaration {
    std::string identifier;                      // "UTTypeIdentifier"
    std::vector<std::string> conformsTo;         // "UTTypeConformsTo": the direct super types
    std::vector<std::string> filenameExtensions; // "public.filename-extension": without the dot
    std::vector<std::string> mimeTypes;          // "public.mime-type"
    std::vector<std::string> osTypes;            // "com.apple.ostype": four-character texts
    std::string description;                     // "UTTypeDescription"; empty when there is none
};

// The declaration of an identifier (UTTypeCopyDeclaration); none when nobody declares it. A dynamic
// identifier is declared with the one tag it was made for and, when it was made for one, the
// identifier it was to conform to.
boost::optional<TypeDeclaration> DeclarationOfType(const std::string& identifier);

// The first tag of the class in the identifier's declaration (UTTypeCopyPreferredTagWithClass);
// none when it has none or is not declared.
boost::optional<std::string> PreferredTagOfType(const std::string& identifier, TypeTagClass tagClass);

// The preferred identifier for a tag (UTTypeCreatePreferredIdentifierForTag): the first declared
// type that has the tag and conforms to conformingTo (any type when conformingTo is empty). Types of
// the table come first, in table order; then, for an extension, the MIME types whose "*.ext"
// patterns match it (heaviest pattern first). Extensions compare without regard to ASCII case
// (except patterns that shared-mime-info marks case-sensitive), MIME types without regard to
// case and through aliases, four-character texts exactly. When no declared type qualifies, the
// dynamic identifier of the tag (DynamicIdentifier); never empty.
std::string PreferredIdentifierForTag(TypeTagClass tagClass, const std::string& tag,
                                      const std::string& conformingTo);

// Whether identifier is conformsTo or has it among its super types at any depth (UTTypeConformsTo).
// An undeclared identifier conforms only to itself.
bool TypeConformsTo(const std::string& identifier, const std::string& conformsTo);

// Where the declaring bundle is (UTTypeCopyDeclaringBundleURL): the main bundle's folder
// (Bundle::Main()->Path()) for the application's own types; for the system's, the shared-mime-info
// folder whose database declares the type's MIME type, else the system's MIME folder (the last of
// $XDG_DATA_DIRS/mime, /usr/share/mime by default). None for dynamic and undeclared identifiers.
boost::optional<std::string> DeclaringBundlePathOfType(const std::string& identifier);

// The four characters of a code as text (UTCreateStringForOSType): its four bytes, highest first,
// read as Mac OS Roman.
std::string StringForOSType(OSType code);
// The code of a text of four Mac OS Roman characters (UTGetOSTypeFromString); 0 for any other text.
OSType OSTypeFromString(const std::string& text);

// Dynamic identifiers, made for tags that nobody declares: "dyn.", the class ("ext", "mime" or
// "ostype"), ".", the tag's UTF-8 bytes in lower-case hexadecimal, and, when the look-up named one,
// "." and the identifier the type was to conform to. For example "dyn.ext.717a78.public.data" for
// the extension "qzx" conforming to "public.data". The same tag and identifier always give the
// same identifier, and DynamicTagOfIdentifier takes it apart again.
std::string DynamicIdentifier(TypeTagClass tagClass, const std::string& tag, const std::string& conformingTo);

struct DynamicTypeTag {
    TypeTagClass tagClass;
    std::string tag;
    std::string conformingTo; // empty when the identifier names none
};
// The parts of a dynamic identifier; none when the identifier is not one in the form above.
boost::optional<DynamicTypeTag> DynamicTagOfIdentifier(const std::string& identifier);

// Whether the identifier is dynamic in the system's sense: it begins with "dyn." (case matters).
// The registry's own dynamic identifiers ("com.ostrel.Quarn.dyn.") are not the system's.
bool IsSystemDynamicIdentifier(const std::string& identifier);

// The identifier of our own for a MIME type that no table entry claims: "org.freedesktop.mime.",
// the media type, "." and the subtype ("org.freedesktop.mime.image.webp") when the MIME type holds
// only letters, digits, "-", "." and one "/", and the result reads back unchanged; otherwise
// "org.freedesktop.mime-encoded." and the MIME type's bytes in lower-case hexadecimal. This is the
// encoding alone: the identifier that a MIME type has is PreferredIdentifierForTag's, which is the
// first table entry listing the type, else this encoding of its canonical name.
std::string MimeTypeIdentifier(const std::string& mimeType);
// The MIME type that MimeTypeIdentifier made the identifier of; none for any other identifier.
boost::optional<std::string> MimeTypeOfIdentifier(const std::string& identifier);

// The shared-mime-info package that declares the types Debian does not (AppleSingle, StuffIt X,
// the application's documents) and the file-name patterns it lacks (BinHex), shipped in the
// bundle's resources as mime/quarn.xml.
std::string ShippedMimePackagePath();

enum class MimePackageRegistration {
    alreadyRegistered, // an identical package is in place and its database is up to date
    registered,        // the package was copied and the database rebuilt
    failed,            // see the problem text
};

// Registers the shipped package for the user when it is missing or differs: writes it as
// $XDG_DATA_HOME/mime/packages/quarn.xml (through a temporary file and a rename) and runs
// update-mime-database on $XDG_DATA_HOME/mime, as an argument vector. An identical package in
// one of $XDG_DATA_DIRS/mime/packages counts as registered. Afterwards GIO and these look-ups read
// the database again. problem, when given, receives why it failed. Main thread, at start-up: GIO's
// content-type functions must not be running on other threads meanwhile.
MimePackageRegistration RegisterMimePackage(std::string* problem = nullptr);

} // namespace Platform
