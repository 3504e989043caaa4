// File types: the value every decision by kind of file starts from, the lazily resolved reference
// to one, and the registry through which every type is obtained.
//
// A type is named by an identifier in the reverse-domain style ("public.text"). The registry keeps
// one shared state (AbstractType::Impl, TypeSettings.h) per identifier: every handle obtained for
// an identifier shares it, so a setting changed through one handle is seen through all. A look-up
// never fails for want of a type: an unknown identifier gives an empty type, an unknown extension
// a dynamic type made for it.
//
// Main thread only: the cache, the layer maps and the LazyType cells are not locked, and even the
// getters change the state (lazy loads, the super-type filter).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/TransferMode.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"

class LazyType;

namespace Utilities {
class FileRef;
}

// A four-character Finder file type code; 0 stands for no code ('????').
typedef OSType FileType;

// (label, application) pairs, one per application: the Open With and Edit With lists.
typedef std::vector<std::pair<std::string, Utilities::ApplicationRef>> ApplicationList;

class AbstractType {
public:
    class Impl;
    class Registry;

    // Identifier to type: the registry's cache and its layers.
    typedef std::map<std::string, AbstractType> TypeMap;

    // What a download of a type does.
    enum ETransferAction : SInt32 {
        kTransferActionSave = 1,        // save the file (the value when none is set)
        kTransferActionSaveAndOpen = 2, // save it and open it
        kTransferActionEdit = 3         // edit it
    };

    // The registered type of the identifier (Registry::FindType).
    explicit AbstractType(const std::string& identifier);
    // A handle over a state that is not registered yet (a layer entry, a type being made). Pass the
    // handle to Registry::Register before handing it out.
    explicit AbstractType(const boost::shared_ptr<Impl>& impl);

    // The shared state; a handle without one fails the assertion "px != 0".
    Impl& GetImpl() const;

    std::string GetIdentifier() const;
    // The identifier is dynamic (IsDynamicTypeIdentifier).
    bool IsDynamic() const;
    // Declared by the system rather than by this program.
    bool IsSystemType() const;
    // The other type's identifier is this one's or that of a super type at any depth.
    bool ConformsTo(const AbstractType& other) const;

    // Getters. A handle is a shared reference, so getters and setters act on the shared state
    // whatever the constness of the handle. Each getter that looks at super types takes the first
    // value found depth-first, this type first; the defaults apply when none is found.
    std::string GetPreferredExtension() const; // "" when none
    FileType GetPreferredFileType() const;     // 0 when none
    bool GetAutoDecode() const;
    bool GetAppendOutgoingExtension() const;
    // This type's own action only, never a super type's; kTransferActionSave when none is set.
    ETransferAction GetTransferAction() const;
    TransferMode GetTransferMode() const; // "Binary" when none
    AbstractType GetOutgoingType() const; // "com.ostrel.resource-preserving" when none
    ApplicationList GetApplications() const;
    ApplicationList GetEditors() const;
    boost::optional<Utilities::ApplicationRef> GetApplication() const;
    boost::optional<Utilities::ApplicationRef> GetEditor() const;
    // The kind text and the icon shown for items of the type, computed once and kept on the state
    // (SetApplication discards them). Throws what the look-ups throw; nothing is kept then.
    std::string GetDescription() const;
    Utilities::Icon GetIcon() const;
    // This type when the predicate holds for it, then the collections of its super types in order;
    // a type reachable along two paths is listed twice.
    std::vector<AbstractType> CollectTypes(const boost::function<bool(const AbstractType&)>& predicate) const;

    // Setters: each stores the value at the user level, marks its group loaded and announces the
    // change (SaveSettings); setting the value a loaded group already holds changes nothing.
    void SetAutoDecode(bool value) const;
    void SetAppendOutgoingExtension(bool value) const;
    void SetTransferAction(ETransferAction value) const;
    void SetTransferMode(const TransferMode& value) const;
    // Also discards the cached description and icon, which depend on the application.
    void SetApplication(const Utilities::ApplicationRef& application) const;
    void SetEditor(const Utilities::ApplicationRef& application) const;

    // Look-ups by name. The fallback names the most general acceptable type ("public.data" for
    // files, "public.directory" for folders): only types conforming to it are taken, and a dynamic
    // type made here has it as its first super type. Every result is registered.
    // The extension is matched as given in the cache, lower-cased in the system and the layers.
    static AbstractType ForExtension(const std::string& extension, const LazyType& fallback);
    // ForExtension of the name's extension ("" when it has none).
    static AbstractType ForFileName(const std::string& name, const LazyType& fallback);
    // By the item's name; when that gives only a dynamic or unknown-file type, by its file type
    // code instead. Throws what reading the item's name or code throws.
    static AbstractType ForFile(const Utilities::FileRef& file, const LazyType& fallback);
    // By a four-character code. Not registered: the caller registers the result.
    static AbstractType ForFileType(FileType code, const LazyType& fallback);

    // Announces a changed type to the registry's settings observers (Registry::AddSettingsObserver):
    // the store writes the type's entry, the windows refresh when refresh is set. Every setter calls
    // it with refresh set.
    static void SaveSettings(const AbstractType& type, bool refresh);

private:
    boost::shared_ptr<Impl> mImpl;
};

// By identifier, byte for byte; two handles of different states with equal identifiers are equal.
bool operator==(const AbstractType& a, const AbstractType& b);
bool operator!=(const AbstractType& a, const AbstractType& b);
// Byte-wise order of the identifiers, a prefix first.
bool operator<(const AbstractType& a, const AbstractType& b);

// A type named by identifier and resolved through the registry on first use. Copies share one
// cell, so resolving or resetting one copy resolves or resets all of them.
class LazyType {
public:
    // Neither an identifier nor a type: resolving or asking for the identifier fails the assertion
    // "this->is_initialized()". Exists so that containers can hold the type.
    LazyType();
    // Nothing is looked up yet.
    explicit LazyType(const std::string& identifier);
    // Already resolved; Reset leaves it without a type (and so unusable).
    explicit LazyType(const AbstractType& type);

    // The resolved type, resolving it first when the cell is empty.
    const AbstractType& operator*() const;
    const AbstractType* operator->() const;
    AbstractType Get() const;

    // The identifier given, else that of the type held.
    std::string GetIdentifier() const;
    // Empties the cell (of every copy): the next use resolves again through the current cache.
    void Reset() const;

private:
    boost::optional<std::string> mIdentifier;
    boost::shared_ptr<boost::optional<AbstractType>> mResolved;
};

bool operator==(const AbstractType& a, const LazyType& b);
bool operator==(const LazyType& a, const AbstractType& b);
bool operator==(const LazyType& a, const LazyType& b);
bool operator!=(const LazyType& a, const LazyType& b);

// The registry: a static facility. The cache (one type per identifier, only grows until Reload)
// and three layer maps, each loaded on first use by a loader that its owner installs:
// the user layer (stored user settings and built-in defaults), the shipped layer (the application's
// own table) and the InternetConfig layer (the old mapping table). The registry never hands out a
// layer entry, only private copies, so the layers stay as they were read.
class AbstractType::Registry {
public:
    Registry() = delete;

    // The cached type of the identifier; else, in this order, the system's declaration, a copy of
    // the user layer's definition, the shipped layer's, the InternetConfig layer's, else a new
    // empty type (origin level 0). The type found is registered. Extrinsic entries never make a type.
    // An exception while a layer or declaration is read leaves the look-up; nothing is registered.
    static AbstractType FindType(const std::string& identifier);
    // Inserts the type unless its identifier is cached; the cached type either way. Callers go on
    // with the result, so that one state stands for each identifier.
    static AbstractType Register(const AbstractType& type);
    // Every type handed out, by identifier.
    static const TypeMap& GetCachedTypes();
    // Empties the cache and loads the user layer again (forced). Handles obtained before keep their
    // old states. Dynamic types are not stored: only types the user set are.
    static void Reload();
    // Reload, then LazyType::Reset on the well-known types (WellKnownTypes.h) in their order, so
    // that they resolve again through the reloaded registry. The transfer window's Refresh command.
    static void Refresh();
    // The registry's part of the application-wide save: nothing, as every setter has stored its
    // type already.
    static void Save();

    // The layers, loaded on first use. A loader that throws leaves the layer not loaded (entries
    // it put in stay) and the next use tries again; the InternetConfig import is tried once and its
    // failure only logged. LoadUserTypes loads again whenever force is set, without emptying the map.
    enum ELayer { kUserLayer, kShippedLayer, kInternetConfigLayer };
    typedef std::function<void(TypeMap& layer)> LayerLoader;
    static TypeMap& LoadUserTypes(bool force = false);
    static TypeMap& LoadShippedTypes();
    static TypeMap& ImportInternetConfigMappings();
    // Installs the layer's loader and empties the layer, which is loaded again at its next use.
    static void SetLayerLoader(ELayer layer, LayerLoader loader);

    // Sources of definitions. None of these registers what it makes.
    // The system's declaration (SystemTypeSource) made into a type of origin level 5.
    static boost::optional<AbstractType> LoadTypeFromUniformTypes(const std::string& identifier);
    // The system's type for a lower-cased extension, conforming to the fallback; none for "".
    static boost::optional<AbstractType> LoadTypeForExtension(const std::string& extension,
                                                              const LazyType& fallback);
    static boost::optional<AbstractType> LoadTypeForFileType(FileType code, const LazyType& fallback);
    // A cached dynamic type that knows the extension (own or inherited list) and conforms to the
    // fallback, else a user-layer definition, else a new dynamic type (origin 3) whose super types
    // are the fallback and "com.ostrel.unknown-folder" (fallback a folder type) or
    // "com.ostrel.unknown-file", plus the implied ones.
    static AbstractType MakeDynamicTypeForExtension(const std::string& extension, const LazyType& fallback);
    static AbstractType MakeDynamicTypeForFileType(FileType code, const LazyType& fallback);
    // "com.ostrel.Quarn.dyn." and a new UUID, upper-case with hyphens.
    static std::string MakeDynamicIdentifier();

    // Layer searches: a private copy of the first qualifying entry in identifier order, else none.
    // Extrinsic entries never qualify.
    static boost::optional<AbstractType> CopyStoredDefinition(const TypeMap& layer,
                                                              const std::string& identifier);
    // An entry whose own extension list holds the extension exactly, conforming to the fallback.
    static boost::optional<AbstractType> CopyStoredDefinitionForExtension(const TypeMap& layer,
                                                                          const std::string& extension,
                                                                          const LazyType& fallback);
    // An entry whose own code list holds the code and one of whose own (filtered) super types is
    // the fallback's identifier.
    static boost::optional<AbstractType> CopyStoredDefinitionForFileType(const TypeMap& layer, FileType code,
                                                                         const LazyType& fallback);

    // Implied super types, applied to the super-type list of a type being built.
    // BinHex and StuffIt archives get "com.ostrel.resource-preserving" appended (even twice).
    static void AddImpliedResourcePreservingSuperType(const std::string& identifier,
                                                      std::vector<LazyType>& superTypes);
    // "public.image" and "public.video", each at most once, when the system knows one of the
    // extensions (first) or codes as such.
    static void AddImpliedMediaSuperTypes(const std::string& identifier,
                                          const boost::optional<std::vector<std::string>>& extensions,
                                          const boost::optional<std::vector<FileType>>& fileTypes,
                                          std::vector<LazyType>& superTypes);

    // The identifier that stands for the given one in the alias table, else the argument; no chains.
    static std::string ResolveAlias(const std::string& identifier);
    // Installs the alias table (read from the bundle by its owner); empty until then.
    static void SetTypeAliases(const std::map<std::string, std::string>& aliases);

    // The merge of the entry of one layer into a type's state, and the InternetConfig layer:
    // see TypeSettings.h.
    static void LoadSettingsFromMap(Impl& type, UInt32 groups, const TypeMap& layer,
                                    const AbstractType& asking, bool resolveAliases);
    static void LoadInternetConfigSettings(Impl& type, UInt32 groups, const AbstractType& asking);

    // Applications for types (TypeApplications.cpp). Roles are Launch Services role masks
    // (Platform::kRolesViewer, kRolesEditor, kRolesAll); role is one of them, 2 or 4.
    // The Launch Services layer: the requested groups 64, 128, 256 and 512 from the type's own
    // first code and extension, at kLevelLaunchServices; an empty list leaves its group alone.
    static void LoadLaunchServicesSettings(Impl& type, UInt32 groups);
    // The applications for each code, then for each (non-empty) extension, in the order the
    // platform prefers them; none for an absent list.
    static std::vector<Utilities::ApplicationRef>
    ApplicationsForFileTypes(const boost::optional<std::vector<FileType>>& codes, UInt32 roles);
    static std::vector<Utilities::ApplicationRef>
    ApplicationsForExtensions(const boost::optional<std::vector<std::string>>& extensions, UInt32 roles);
    // The list without the applications the "com.ostrel.Quarn.ExcludedApplications" table names for
    // the identifier in the role, order kept; then, for the included table, the list followed by
    // the named applications that can be found (even when listed already).
    static std::vector<Utilities::ApplicationRef>
    RemoveExcludedApplications(const std::vector<Utilities::ApplicationRef>& applications,
                               const std::string& identifier, int role);
    static std::vector<Utilities::ApplicationRef>
    AddIncludedApplications(const std::vector<Utilities::ApplicationRef>& applications,
                            const std::string& identifier, int role);
    // One labelled entry per application (signature and bundle identifier), sorted by name ignoring
    // case; the label is the name, or "name (version)" when copies lie at several places.
    static ApplicationList MakeApplicationList(const std::vector<Utilities::ApplicationRef>& applications);
    // Whether the application accepts one of the codes (files only) or extensions in the roles.
    static bool ApplicationAcceptsType(const Utilities::ApplicationRef& application, UInt32 roles,
                                       bool folder, const boost::optional<std::vector<FileType>>& codes,
                                       const boost::optional<std::vector<std::string>>& extensions);
    enum ESampleApplications { kSampleOpeningApplications, kSampleEditors };
    // The list made of the opening applications or editors of the sample types.
    static ApplicationList SampleTypeApplications(ESampleApplications which);
    // The generic lists of "public.data" merged on behalf of asking, at kLevelShipped.
    static void LoadGenericApplicationLists(Impl& type, UInt32 groups, const AbstractType& asking);
    // The list rules of the getters: exclusions for the identifier, then labels and order.
    static ApplicationList FilterApplicationList(const ApplicationList& list, const std::string& identifier,
                                                 int role);

    // Descriptions and icons (TypeDescriptions.cpp), from the inputs the getters gather (the
    // extensions and codes with super types, the opening application, the conformance flags). The
    // codes take no part in the description.
    static std::string LoadTypeDescription(const std::string& identifier,
                                           const boost::optional<std::vector<std::string>>& extensions,
                                           const boost::optional<Utilities::ApplicationRef>& application,
                                           const boost::optional<std::vector<FileType>>& fileTypes,
                                           bool isDirectory, bool isAlias, bool isStuffItDecodable);
    static Utilities::Icon LoadTypeIcon(const std::string& identifier,
                                        const boost::optional<std::vector<std::string>>& extensions,
                                        const boost::optional<Utilities::ApplicationRef>& application,
                                        const boost::optional<std::vector<FileType>>& fileTypes,
                                        bool isDirectory, bool isStuffItDecodable);

    // Called by SaveSettings with the changed type and the refresh flag, in the order added.
    typedef std::function<void(const AbstractType& type, bool refresh)> SettingsObserver;
    static int AddSettingsObserver(SettingsObserver observer);
    static void RemoveSettingsObserver(int observerID);
};

// The Edit With entries common to all the types (by application name, ignoring case); the
// editor all of them agree on (none when one has none and another has one, or two differ).
ApplicationList GetCommonEditors(const std::vector<AbstractType>& types);
boost::optional<Utilities::ApplicationRef> GetCommonEditor(const std::vector<AbstractType>& types);
