#include "Application/FileTypes/AbstractType.h"

#include <algorithm>
#include <set>
#include <uuid/uuid.h>

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>

#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"

namespace {

const char* const kDirectoryIdentifier = "public.directory";
const char* const kUnknownFileIdentifier = "com.ostrel.unknown-file";
const char* const kUnknownFolderIdentifier = "com.ostrel.unknown-folder";
const char* const kImageIdentifier = "public.image";
const char* const kVideoIdentifier = "public.video";
const char* const kResourcePreservingIdentifier = "com.ostrel.resource-preserving";

struct Layer {
    AbstractType::TypeMap mMap;
    bool mLoaded = false;
    AbstractType::Registry::LayerLoader mLoader;
};

// The cache, with an index of the types' own tag lists (which never change once a type is made),
// so that the look-ups by tag need not walk every type. The dynamic types without an own list may
// inherit one: they are candidates of every dynamic look-up.
struct RegistryCache {
    AbstractType::TypeMap mTypes;
    std::map<std::string, std::set<std::string>> mByExtension;
    std::map<FileType, std::set<std::string>> mByFileType;
    std::set<std::string> mDynamicWithoutExtensions;
    std::set<std::string> mDynamicWithoutFileTypes;

    void Index(const AbstractType& type) {
        const AbstractType::Impl& impl = type.GetImpl();
        if (impl.mExtensions) {
            for (const std::string& extension : *impl.mExtensions)
                mByExtension[extension].insert(impl.mIdentifier);
        } else if (type.IsDynamic()) {
            mDynamicWithoutExtensions.insert(impl.mIdentifier);
        }
        if (impl.mFileTypes) {
            for (FileType code : *impl.mFileTypes)
                mByFileType[code].insert(impl.mIdentifier);
        } else if (type.IsDynamic()) {
            mDynamicWithoutFileTypes.insert(impl.mIdentifier);
        }
    }

    void Clear() {
        mTypes.clear();
        mByExtension.clear();
        mByFileType.clear();
        mDynamicWithoutExtensions.clear();
        mDynamicWithoutFileTypes.clear();
    }

    // The cached types whose own list holds the tag, and the inheriting ones when given, in
    // identifier order: the order of a walk of the whole cache. A copy, as the tests that follow
    // may register more types.
    template <typename Tag>
    std::vector<AbstractType> Candidates(const std::map<Tag, std::set<std::string>>& index, const Tag& tag,
                                         const std::set<std::string>* inheriting) const {
        std::set<std::string> identifiers;
        const auto found = index.find(tag);
        if (found != index.end())
            identifiers = found->second;
        if (inheriting)
            identifiers.insert(inheriting->begin(), inheriting->end());
        std::vector<AbstractType> types;
        for (const std::string& identifier : identifiers)
            types.push_back(mTypes.at(identifier));
        return types;
    }
};

RegistryCache& Cache() {
    static RegistryCache cache;
    return cache;
}

Layer& LayerOf(AbstractType::Registry::ELayer which) {
    static Layer layers[3];
    return layers[which];
}

std::map<std::string, std::string>& Aliases() {
    static std::map<std::string, std::string> aliases;
    return aliases;
}

struct Observers {
    std::map<int, AbstractType::Registry::SettingsObserver> mByID;
    int mNextID = 1;
};

Observers& SettingsObservers() {
    static Observers observers;
    return observers;
}

template <typename T> bool Contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool HoldsIdentifier(const std::vector<LazyType>& types, const std::string& identifier) {
    return std::any_of(types.begin(), types.end(),
                       [&](const LazyType& type) { return type.GetIdentifier() == identifier; });
}

// The extension list of the type, else the first one found through its super types.
const boost::optional<std::vector<std::string>>& InheritedExtensions(AbstractType::Impl& impl) {
    static const boost::optional<std::vector<std::string>> none;
    if (impl.mExtensions)
        return impl.mExtensions;
    const std::vector<LazyType> superTypes = impl.GetSuperTypes();
    for (const LazyType& superType : superTypes) {
        const boost::optional<std::vector<std::string>>& found = InheritedExtensions(superType->GetImpl());
        if (found)
            return found;
    }
    return none;
}

const boost::optional<std::vector<FileType>>& InheritedFileTypes(AbstractType::Impl& impl) {
    static const boost::optional<std::vector<FileType>> none;
    if (impl.mFileTypes)
        return impl.mFileTypes;
    const std::vector<LazyType> superTypes = impl.GetSuperTypes();
    for (const LazyType& superType : superTypes) {
        const boost::optional<std::vector<FileType>>& found = InheritedFileTypes(superType->GetImpl());
        if (found)
            return found;
    }
    return none;
}

// The copy gets lazy types of its own: a copy of the entry's would share their cells, and so keep
// the types they resolved to before a reload.
AbstractType PrivateCopy(const AbstractType& entry) {
    const boost::shared_ptr<AbstractType::Impl> copy =
        boost::make_shared<AbstractType::Impl>(entry.GetImpl());
    for (LazyType& superType : copy->mSuperTypes)
        superType = LazyType(superType.GetIdentifier());
    if (copy->mOutgoingType.mValue)
        copy->mOutgoingType.mValue = LazyType(copy->mOutgoingType.mValue->GetIdentifier());
    return AbstractType(copy);
}

boost::optional<AbstractType> CopyDefinitionForExtension(const AbstractType::TypeMap& layer,
                                                         const std::string& extension,
                                                         const LazyType& fallback, bool extrinsicQualifies) {
    const std::string fallbackIdentifier = fallback.GetIdentifier();
    for (const auto& entry : layer) {
        const AbstractType::Impl& impl = entry.second.GetImpl();
        if ((impl.mExtrinsic && !extrinsicQualifies) || !impl.mExtensions ||
            !Contains(*impl.mExtensions, extension))
            continue;
        // The conformance test filters super types: done on the copy, so that the entry stays as read.
        AbstractType copy = PrivateCopy(entry.second);
        if (copy.GetImpl().ConformsTo(fallbackIdentifier))
            return copy;
    }
    return boost::none;
}

// Steps of ForExtension before the found type is registered; ForFile shares them.
AbstractType FindTypeForExtension(const std::string& extension, const LazyType& fallback) {
    const std::string fallbackIdentifier = fallback->GetIdentifier();
    for (const AbstractType& cached : Cache().Candidates(Cache().mByExtension, extension, nullptr)) {
        if (cached.GetImpl().ConformsTo(fallbackIdentifier))
            return cached;
    }

    const std::string lowerCased = LowerCaseTypeTag(extension);
    if (boost::optional<AbstractType> system =
            AbstractType::Registry::LoadTypeForExtension(lowerCased, fallback)) {
        if (!system->IsDynamic())
            return *system;
    }
    // Shipped before user here, user before shipped in FindType.
    if (auto copy = AbstractType::Registry::CopyStoredDefinitionForExtension(
            AbstractType::Registry::LoadShippedTypes(), lowerCased, fallback))
        return *copy;
    if (auto copy = AbstractType::Registry::CopyStoredDefinitionForExtension(
            AbstractType::Registry::LoadUserTypes(false), lowerCased, fallback))
        return *copy;
    if (auto copy = AbstractType::Registry::CopyStoredDefinitionForExtension(
            AbstractType::Registry::ImportInternetConfigMappings(), lowerCased, fallback))
        return *copy;
    return AbstractType::Registry::MakeDynamicTypeForExtension(lowerCased, fallback);
}

// The second super type of a dynamic type.
LazyType UnknownTypeFor(const LazyType& fallback) {
    return LazyType(fallback->GetImpl().ConformsTo(kDirectoryIdentifier) ? kUnknownFolderIdentifier
                                                                         : kUnknownFileIdentifier);
}

template <typename T> void MoveToFront(std::vector<T>& list, const T& preferred, const T& other) {
    const auto preferredAt = std::find(list.begin(), list.end(), preferred);
    const auto otherAt = std::find(list.begin(), list.end(), other);
    if (preferredAt != list.end() && otherAt != list.end() && otherAt < preferredAt)
        std::iter_swap(preferredAt, otherAt);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The value

AbstractType::AbstractType(const std::string& identifier) : mImpl(Registry::FindType(identifier).mImpl) {}

AbstractType::AbstractType(const boost::shared_ptr<Impl>& impl) : mImpl(impl) {}

AbstractType::Impl& AbstractType::GetImpl() const {
    if (!mImpl)
        Assert("px != 0", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    return *mImpl;
}

std::string AbstractType::GetIdentifier() const {
    return GetImpl().mIdentifier;
}

bool AbstractType::IsDynamic() const {
    return IsDynamicTypeIdentifier(GetImpl().mIdentifier);
}

bool AbstractType::IsSystemType() const {
    return !GetImpl().mDeclaredByApplication;
}

bool AbstractType::ConformsTo(const AbstractType& other) const {
    return GetImpl().ConformsTo(other.GetImpl().mIdentifier);
}

bool operator==(const AbstractType& a, const AbstractType& b) {
    return a.GetImpl().mIdentifier == b.GetImpl().mIdentifier;
}

bool operator!=(const AbstractType& a, const AbstractType& b) {
    return !(a == b);
}

bool operator<(const AbstractType& a, const AbstractType& b) {
    return a.GetImpl().mIdentifier < b.GetImpl().mIdentifier;
}

AbstractType AbstractType::ForExtension(const std::string& extension, const LazyType& fallback) {
    return Registry::Register(FindTypeForExtension(extension, fallback));
}

AbstractType AbstractType::ForFileName(const std::string& name, const LazyType& fallback) {
    return ForExtension(GetExtension(name), fallback);
}

AbstractType AbstractType::ForFile(const Utilities::FileRef& file, const LazyType& fallback) {
    AbstractType type = FindTypeForExtension(GetExtension(file.GetName()), fallback);
    if (type.IsDynamic() || type.GetImpl().ConformsTo(kUnknownFileIdentifier))
        type = ForFileType(file.GetType(), fallback);
    return Registry::Register(type);
}

AbstractType AbstractType::ForFileType(FileType code, const LazyType& fallback) {
    const std::string fallbackIdentifier = fallback->GetIdentifier();
    for (const AbstractType& cached : Cache().Candidates(Cache().mByFileType, code, nullptr)) {
        if (cached.GetImpl().ConformsTo(fallbackIdentifier))
            return cached;
    }
    if (boost::optional<AbstractType> system = Registry::LoadTypeForFileType(code, fallback)) {
        if (!system->IsDynamic())
            return *system;
    }
    if (auto copy = Registry::CopyStoredDefinitionForFileType(Registry::LoadShippedTypes(), code, fallback))
        return *copy;
    if (auto copy = Registry::CopyStoredDefinitionForFileType(Registry::LoadUserTypes(false), code, fallback))
        return *copy;
    if (auto copy = Registry::CopyStoredDefinitionForFileType(Registry::ImportInternetConfigMappings(), code,
                                                              fallback))
        return *copy;
    return Registry::MakeDynamicTypeForFileType(code, fallback);
}

void AbstractType::SaveSettings(const AbstractType& type, bool refresh) {
    // A copy: an observer may add or remove observers.
    const std::map<int, Registry::SettingsObserver> observers = SettingsObservers().mByID;
    for (const auto& observer : observers)
        observer.second(type, refresh);
}

// ---------------------------------------------------------------------------------------------
// LazyType

LazyType::LazyType() : mResolved(boost::make_shared<boost::optional<AbstractType>>()) {}

LazyType::LazyType(const std::string& identifier)
    : mIdentifier(identifier), mResolved(boost::make_shared<boost::optional<AbstractType>>()) {}

LazyType::LazyType(const AbstractType& type)
    : mResolved(boost::make_shared<boost::optional<AbstractType>>(type)) {}

const AbstractType& LazyType::operator*() const {
    if (!*mResolved) {
        if (!mIdentifier)
            Assert("this->is_initialized()", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        *mResolved = AbstractType(*mIdentifier);
    }
    return **mResolved;
}

const AbstractType* LazyType::operator->() const {
    return &**this;
}

AbstractType LazyType::Get() const {
    return **this;
}

std::string LazyType::GetIdentifier() const {
    if (mIdentifier)
        return *mIdentifier;
    if (!*mResolved)
        Assert("this->is_initialized()", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    return (*mResolved)->GetIdentifier();
}

void LazyType::Reset() const {
    *mResolved = boost::none;
}

bool operator==(const AbstractType& a, const LazyType& b) {
    return a.GetIdentifier() == b.GetIdentifier();
}

bool operator==(const LazyType& a, const AbstractType& b) {
    return a.GetIdentifier() == b.GetIdentifier();
}

bool operator==(const LazyType& a, const LazyType& b) {
    return a.GetIdentifier() == b.GetIdentifier();
}

bool operator!=(const LazyType& a, const LazyType& b) {
    return !(a == b);
}

// ---------------------------------------------------------------------------------------------
// The registry: cache and layers

AbstractType AbstractType::Registry::FindType(const std::string& identifier) {
    const TypeMap& cache = Cache().mTypes;
    const auto cached = cache.find(identifier);
    if (cached != cache.end())
        return cached->second;
    if (boost::optional<AbstractType> system = LoadTypeFromUniformTypes(identifier))
        return Register(*system);
    if (auto copy = CopyStoredDefinition(LoadUserTypes(false), identifier))
        return Register(*copy);
    if (auto copy = CopyStoredDefinition(LoadShippedTypes(), identifier))
        return Register(*copy);
    if (auto copy = CopyStoredDefinition(ImportInternetConfigMappings(), identifier))
        return Register(*copy);
    return Register(AbstractType(boost::make_shared<Impl>(kLevelNone, identifier, TypeEntrySettings())));
}

AbstractType AbstractType::Registry::Register(const AbstractType& type) {
    RegistryCache& cache = Cache();
    const auto inserted = cache.mTypes.emplace(type.GetIdentifier(), type);
    if (inserted.second)
        cache.Index(type);
    return inserted.first->second;
}

const AbstractType::TypeMap& AbstractType::Registry::GetCachedTypes() {
    return Cache().mTypes;
}

void AbstractType::Registry::Reload() {
    Cache().Clear();
    LoadUserTypes(true);
}

void AbstractType::Registry::Refresh() {
    Reload();
    for (const LazyType& type : WellKnownTypesResetAtRefresh())
        type.Reset();
}

void AbstractType::Registry::Save() {}

namespace {

AbstractType::TypeMap& LoadLayer(AbstractType::Registry::ELayer which, bool force) {
    Layer& layer = LayerOf(which);
    if (layer.mLoaded && !force)
        return layer.mMap;
    layer.mLoaded = false;
    if (layer.mLoader)
        layer.mLoader(layer.mMap);
    layer.mLoaded = true;
    return layer.mMap;
}

} // namespace

AbstractType::TypeMap& AbstractType::Registry::LoadUserTypes(bool force) {
    return LoadLayer(kUserLayer, force);
}

AbstractType::TypeMap& AbstractType::Registry::LoadShippedTypes() {
    return LoadLayer(kShippedLayer, false);
}

AbstractType::TypeMap& AbstractType::Registry::ImportInternetConfigMappings() {
    Layer& layer = LayerOf(kInternetConfigLayer);
    if (!layer.mLoaded) {
        // Once per run: the import keeps what it made and never fails a look-up.
        layer.mLoaded = true;
        try {
            if (layer.mLoader)
                layer.mLoader(layer.mMap);
        } catch (...) {
            LogCurrentException();
        }
    }
    return layer.mMap;
}

void AbstractType::Registry::SetLayerLoader(ELayer which, LayerLoader loader) {
    Layer& layer = LayerOf(which);
    layer.mMap.clear();
    layer.mLoaded = false;
    layer.mLoader = std::move(loader);
}

// ---------------------------------------------------------------------------------------------
// Sources of definitions

boost::optional<AbstractType>
AbstractType::Registry::LoadTypeFromUniformTypes(const std::string& identifier) {
    const boost::optional<SystemTypeDeclaration> declaration =
        GetSystemTypeSource().CopyDeclaration(identifier);
    if (!declaration)
        return boost::none;
    std::vector<LazyType> superTypes;
    for (const std::string& superType : declaration->mConformsTo)
        superTypes.emplace_back(superType);
    boost::optional<std::vector<std::string>> extensions = declaration->mExtensions;
    boost::optional<std::vector<FileType>> fileTypes = declaration->mFileTypes;
    if (identifier == "com.allume.stuffit-archive") {
        // StuffIt X is the preferred form of the older identifier.
        if (extensions)
            MoveToFront<std::string>(*extensions, "sitx", "sit");
        if (fileTypes)
            MoveToFront(*fileTypes, MakeFourCharCode("SITX"), MakeFourCharCode("SIT5"));
    } else if (identifier == "com.apple.binhex-archive") {
        superTypes.insert(superTypes.begin(), LazyType("public.text"));
    }
    AddImpliedMediaSuperTypes(identifier, extensions, fileTypes, superTypes);
    AddImpliedResourcePreservingSuperType(identifier, superTypes);
    return AbstractType(boost::make_shared<Impl>(kLevelSystem, declaration->mDeclaredByApplication,
                                                 identifier, superTypes, extensions, fileTypes,
                                                 TypeEntrySettings()));
}

boost::optional<AbstractType> AbstractType::Registry::LoadTypeForExtension(const std::string& extension,
                                                                           const LazyType& fallback) {
    if (extension.empty())
        return boost::none;
    const boost::optional<std::string> identifier =
        GetSystemTypeSource().PreferredIdentifierForExtension(extension, fallback.GetIdentifier());
    if (!identifier)
        return boost::none;
    return LoadTypeFromUniformTypes(*identifier);
}

boost::optional<AbstractType> AbstractType::Registry::LoadTypeForFileType(FileType code,
                                                                          const LazyType& fallback) {
    const boost::optional<std::string> identifier =
        GetSystemTypeSource().PreferredIdentifierForFileType(code, fallback.GetIdentifier());
    if (!identifier)
        return boost::none;
    return LoadTypeFromUniformTypes(*identifier);
}

AbstractType AbstractType::Registry::MakeDynamicTypeForExtension(const std::string& extension,
                                                                 const LazyType& fallback) {
    const std::string fallbackIdentifier = fallback->GetIdentifier();
    const RegistryCache& cache = Cache();
    for (const AbstractType& cached :
         cache.Candidates(cache.mByExtension, extension, &cache.mDynamicWithoutExtensions)) {
        if (!cached.IsDynamic())
            continue;
        Impl& impl = cached.GetImpl();
        const boost::optional<std::vector<std::string>>& extensions = InheritedExtensions(impl);
        if (extensions && Contains(*extensions, extension) && impl.ConformsTo(fallbackIdentifier))
            return cached;
    }
    if (auto copy = CopyDefinitionForExtension(LoadUserTypes(false), extension, fallback, true))
        return *copy;

    std::vector<LazyType> superTypes{fallback, UnknownTypeFor(fallback)};
    const boost::optional<std::vector<std::string>> extensions = std::vector<std::string>{extension};
    const std::string identifier = MakeDynamicIdentifier();
    AddImpliedMediaSuperTypes(identifier, extensions, boost::none, superTypes);
    AddImpliedResourcePreservingSuperType(identifier, superTypes);
    return AbstractType(boost::make_shared<Impl>(kLevelDynamic, true, identifier, superTypes, extensions,
                                                 boost::none, TypeEntrySettings()));
}

AbstractType AbstractType::Registry::MakeDynamicTypeForFileType(FileType code, const LazyType& fallback) {
    const std::string fallbackIdentifier = fallback->GetIdentifier();
    const RegistryCache& cache = Cache();
    for (const AbstractType& cached :
         cache.Candidates(cache.mByFileType, code, &cache.mDynamicWithoutFileTypes)) {
        if (!cached.IsDynamic())
            continue;
        Impl& impl = cached.GetImpl();
        const boost::optional<std::vector<FileType>>& fileTypes = InheritedFileTypes(impl);
        if (fileTypes && Contains(*fileTypes, code) && impl.ConformsTo(fallbackIdentifier))
            return cached;
    }
    std::vector<LazyType> superTypes{fallback, UnknownTypeFor(fallback)};
    const boost::optional<std::vector<FileType>> fileTypes = std::vector<FileType>{code};
    const std::string identifier = MakeDynamicIdentifier();
    AddImpliedMediaSuperTypes(identifier, boost::none, fileTypes, superTypes);
    AddImpliedResourcePreservingSuperType(identifier, superTypes);
    return AbstractType(boost::make_shared<Impl>(kLevelDynamic, true, identifier, superTypes, boost::none,
                                                 fileTypes, TypeEntrySettings()));
}

std::string AbstractType::Registry::MakeDynamicIdentifier() {
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return std::string("com.ostrel.Quarn.dyn.") + text;
}

// ---------------------------------------------------------------------------------------------
// Layer searches

boost::optional<AbstractType> AbstractType::Registry::CopyStoredDefinition(const TypeMap& layer,
                                                                           const std::string& identifier) {
    const auto found = layer.find(identifier);
    if (found == layer.end() || found->second.GetImpl().mExtrinsic)
        return boost::none;
    return PrivateCopy(found->second);
}

boost::optional<AbstractType>
AbstractType::Registry::CopyStoredDefinitionForExtension(const TypeMap& layer, const std::string& extension,
                                                         const LazyType& fallback) {
    return CopyDefinitionForExtension(layer, extension, fallback, false);
}

boost::optional<AbstractType>
AbstractType::Registry::CopyStoredDefinitionForFileType(const TypeMap& layer, FileType code,
                                                        const LazyType& fallback) {
    const std::string fallbackIdentifier = fallback.GetIdentifier();
    for (const auto& entry : layer) {
        const Impl& impl = entry.second.GetImpl();
        if (impl.mExtrinsic || !impl.mFileTypes || !Contains(*impl.mFileTypes, code))
            continue;
        AbstractType copy = PrivateCopy(entry.second);
        if (HoldsIdentifier(copy.GetImpl().GetSuperTypes(), fallbackIdentifier))
            return copy;
    }
    return boost::none;
}

// ---------------------------------------------------------------------------------------------
// Implied super types

void AbstractType::Registry::AddImpliedResourcePreservingSuperType(const std::string& identifier,
                                                                   std::vector<LazyType>& superTypes) {
    if (identifier == "com.allume.stuffit-archive" || identifier == "com.stuffit.archive.sit" ||
        identifier == "com.stuffit.archive.sitx" || identifier == "com.apple.binhex-archive")
        superTypes.emplace_back(kResourcePreservingIdentifier);
}

void AbstractType::Registry::AddImpliedMediaSuperTypes(
    const std::string& identifier, const boost::optional<std::vector<std::string>>& extensions,
    const boost::optional<std::vector<FileType>>& fileTypes, std::vector<LazyType>& superTypes) {
    if (identifier == kVideoIdentifier || identifier == kImageIdentifier)
        return;
    bool image = HoldsIdentifier(superTypes, kImageIdentifier);
    bool video = HoldsIdentifier(superTypes, kVideoIdentifier);
    const SystemTypeSource& source = GetSystemTypeSource();
    // An answer the system made up ("dyn.") means it does not know the tag as that kind.
    const auto check = [&](const std::function<boost::optional<std::string>(const std::string&)>& ask) {
        if (!image) {
            const boost::optional<std::string> answer = ask(kImageIdentifier);
            if (answer && answer->compare(0, 4, "dyn.") != 0) {
                superTypes.emplace_back(kImageIdentifier);
                image = true;
            }
        }
        if (!video) {
            const boost::optional<std::string> answer = ask(kVideoIdentifier);
            if (answer && answer->compare(0, 4, "dyn.") != 0) {
                superTypes.emplace_back(kVideoIdentifier);
                video = true;
            }
        }
    };
    if (extensions) {
        for (const std::string& extension : *extensions)
            check([&](const std::string& kind) {
                return source.PreferredIdentifierForExtension(extension, kind);
            });
    }
    if (fileTypes) {
        for (FileType code : *fileTypes)
            check([&](const std::string& kind) { return source.PreferredIdentifierForFileType(code, kind); });
    }
}

// ---------------------------------------------------------------------------------------------
// Aliases and observers

std::string AbstractType::Registry::ResolveAlias(const std::string& identifier) {
    const std::map<std::string, std::string>& aliases = Aliases();
    const auto found = aliases.find(identifier);
    return found == aliases.end() ? identifier : found->second;
}

void AbstractType::Registry::SetTypeAliases(const std::map<std::string, std::string>& aliases) {
    Aliases() = aliases;
}

int AbstractType::Registry::AddSettingsObserver(SettingsObserver observer) {
    Observers& observers = SettingsObservers();
    const int id = observers.mNextID++;
    observers.mByID.emplace(id, std::move(observer));
    return id;
}

void AbstractType::Registry::RemoveSettingsObserver(int observerID) {
    SettingsObservers().mByID.erase(observerID);
}
