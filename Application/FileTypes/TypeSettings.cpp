#include "Application/FileTypes/TypeSettings.h"

#include <algorithm>
#include <set>

#include "Platform/TextConversion.h"
#include "Utilities/utility.h"

namespace {

const char* const kDataIdentifier = "public.data";
const char* const kResourcePreservingIdentifier = "com.ostrel.resource-preserving";
const char* const kDirectoryIdentifier = "public.directory";
const char* const kAliasIdentifier = "com.ostrel.alias";
const char* const kStuffItDecodableIdentifier = "com.ostrel.stuffit-decodable";

TypeApplicationRules& ApplicationRules() {
    static TypeApplicationRules rules;
    return rules;
}

ApplicationList FilterList(const ApplicationList& list, const std::string& identifier, int role) {
    const TypeApplicationRules& rules = ApplicationRules();
    return rules.mFilterList ? rules.mFilterList(list, identifier, role) : list;
}

bool IsExcluded(const Utilities::ApplicationRef& application, const std::string& identifier, int role) {
    const TypeApplicationRules& rules = ApplicationRules();
    return rules.mIsExcluded && rules.mIsExcluded(application, identifier, role);
}

// The inherited look-up: the group loaded on the type, its own value, else depth-first and
// pre-order through the filtered super types. A group of 0 loads nothing (the lists of the
// definition are not layered).
template <typename R, typename Own>
boost::optional<R> Inherited(AbstractType::Impl& impl, UInt32 group, const AbstractType& asking,
                             const Own& own) {
    if (group != 0)
        impl.LoadGroups(group, asking);
    if (boost::optional<R> value = own(impl))
        return value;
    const std::vector<LazyType> superTypes = impl.GetSuperTypes();
    for (const LazyType& superType : superTypes) {
        if (boost::optional<R> value = Inherited<R>(superType->GetImpl(), group, asking, own))
            return value;
    }
    return boost::none;
}

template <typename T>
boost::optional<T> InheritedSetting(const AbstractType& type, TypeSetting<T> AbstractType::Impl::*member,
                                    UInt32 group) {
    return Inherited<T>(type.GetImpl(), group, type,
                        [member](AbstractType::Impl& impl) { return (impl.*member).mValue; });
}

boost::optional<Utilities::ApplicationRef>
InheritedApplication(const AbstractType& type,
                     TypeSetting<Utilities::LazyApplicationRef> AbstractType::Impl::*member, UInt32 group,
                     int role) {
    const std::string askingIdentifier = type.GetIdentifier();
    return Inherited<Utilities::ApplicationRef>(
        type.GetImpl(), group, type,
        [&](AbstractType::Impl& impl) -> boost::optional<Utilities::ApplicationRef> {
            TypeSetting<Utilities::LazyApplicationRef>& setting = impl.*member;
            if (!setting.mValue)
                return boost::none;
            boost::optional<Utilities::ApplicationRef> application = setting.mValue->Resolve();
            if (application && setting.mLevel == kLevelLaunchServices &&
                IsExcluded(*application, askingIdentifier, role))
                return boost::none;
            return application;
        });
}

ApplicationList InheritedList(const AbstractType& type,
                              TypeSetting<ApplicationList> AbstractType::Impl::*member, UInt32 group,
                              int role) {
    const std::string askingIdentifier = type.GetIdentifier();
    const boost::optional<ApplicationList> list = Inherited<ApplicationList>(
        type.GetImpl(), group, type, [&](AbstractType::Impl& impl) -> boost::optional<ApplicationList> {
            const TypeSetting<ApplicationList>& setting = impl.*member;
            if (setting.mValue && setting.mLevel == kLevelLaunchServices)
                return FilterList(*setting.mValue, askingIdentifier, role);
            return setting.mValue;
        });
    return list ? FilterList(*list, askingIdentifier, role) : ApplicationList();
}

// The setter's rule: nothing when the loaded group already holds the value; else the value at the
// user level, the group marked loaded without loading the layers, and the change announced.
template <typename T, typename Same, typename BeforeStore>
void SetUserValue(const AbstractType& type, TypeSetting<T> AbstractType::Impl::*member, UInt32 group,
                  const T& value, const Same& same, const BeforeStore& beforeStore) {
    AbstractType::Impl& impl = type.GetImpl();
    TypeSetting<T>& setting = impl.*member;
    if ((impl.mLoadedGroups & group) != 0 && setting.mValue && same(*setting.mValue))
        return;
    beforeStore(impl);
    setting = TypeSetting<T>(kLevelUser, value);
    impl.mLoadedGroups |= group;
    AbstractType::SaveSettings(type, true);
}

template <typename T>
void SetUserValue(const AbstractType& type, TypeSetting<T> AbstractType::Impl::*member, UInt32 group,
                  const T& value) {
    SetUserValue(
        type, member, group, value, [&](const T& current) { return current == value; },
        [](AbstractType::Impl&) {});
}

template <typename BeforeStore>
void SetApplicationValue(const AbstractType& type,
                         TypeSetting<Utilities::LazyApplicationRef> AbstractType::Impl::*member, UInt32 group,
                         const Utilities::ApplicationRef& application, const BeforeStore& beforeStore) {
    SetUserValue(
        type, member, group, Utilities::LazyApplicationRef(application),
        [&](Utilities::LazyApplicationRef& current) {
            const boost::optional<Utilities::ApplicationRef> resolved = current.Resolve();
            return resolved && *resolved == application;
        },
        beforeStore);
}

template <typename T>
void Merge(AbstractType::Impl& type, const AbstractType::Impl& entry, UInt32 pending, UInt32 group,
           TypeSetting<T> AbstractType::Impl::*member) {
    if ((pending & group) != 0 && (entry.*member).mLevel > (type.*member).mLevel)
        type.*member = entry.*member;
}

// A lazy type of its own: sharing the entry's cell would keep what it resolved to before a reload.
void Merge(AbstractType::Impl& type, const AbstractType::Impl& entry, UInt32 pending, UInt32 group,
           TypeSetting<LazyType> AbstractType::Impl::*member) {
    const TypeSetting<LazyType>& setting = entry.*member;
    if ((pending & group) != 0 && setting.mLevel > (type.*member).mLevel) {
        type.*member = TypeSetting<LazyType>(
            setting.mLevel, setting.mValue
                                ? boost::optional<LazyType>(LazyType(setting.mValue->GetIdentifier()))
                                : boost::none);
    }
}

bool SameName(const Utilities::ApplicationRef& a, const Utilities::ApplicationRef& b) {
    return compare_names(a.GetName().c_str(), b.GetName().c_str(), false) == 0;
}

} // namespace

void SetTypeApplicationRules(const TypeApplicationRules& rules) {
    ApplicationRules() = rules;
}

std::string LowerCaseTypeTag(const std::string& tag) {
    return Platform::LowerCaseUTF8(tag);
}

// ---------------------------------------------------------------------------------------------
// The state

AbstractType::Impl::Impl(SInt32 origin, const std::string& identifier, const TypeEntrySettings& settings)
    : mOrigin(origin), mDeclaredByApplication(true), mIdentifier(identifier), mExtrinsic(true),
      mCanAutoDecode(settings.mCanAutoDecode), mAutoDecode(settings.mAutoDecode),
      mAppendOutgoingExtension(settings.mAppendOutgoingExtension), mTransferAction(settings.mTransferAction),
      mTransferMode(settings.mTransferMode), mOutgoingType(settings.mOutgoingType),
      mApplication(settings.mApplication), mEditor(settings.mEditor) {}

AbstractType::Impl::Impl(SInt32 origin, bool declaredByApplication, const std::string& identifier,
                         const std::vector<LazyType>& superTypes,
                         const boost::optional<std::vector<std::string>>& extensions,
                         const boost::optional<std::vector<FileType>>& fileTypes,
                         const TypeEntrySettings& settings)
    : Impl(origin, identifier, settings) {
    mDeclaredByApplication = declaredByApplication;
    mExtrinsic = false;
    mSuperTypes = superTypes;
    if (extensions) {
        mExtensions.emplace();
        for (const std::string& extension : *extensions)
            mExtensions->push_back(LowerCaseTypeTag(extension));
    }
    mFileTypes = fileTypes;
}

namespace {

bool LazyConformsTo(const LazyType& type, const std::string& identifier) {
    if (type.GetIdentifier() == identifier)
        return true;
    const std::vector<LazyType> superTypes = type->GetImpl().GetSuperTypes();
    for (const LazyType& superType : superTypes) {
        if (LazyConformsTo(superType, identifier))
            return true;
    }
    return false;
}

} // namespace

const std::vector<LazyType>& AbstractType::Impl::GetSuperTypes() {
    if (mSuperTypesFiltered)
        return mSuperTypes;
    // Emptied before the recursion: a type met again while it is filtered shows no super types.
    std::vector<LazyType> unfiltered;
    unfiltered.swap(mSuperTypes);
    for (const LazyType& superType : unfiltered) {
        if (!LazyConformsTo(superType, mIdentifier))
            mSuperTypes.push_back(superType);
    }
    mSuperTypesFiltered = true;
    return mSuperTypes;
}

bool AbstractType::Impl::ConformsTo(const std::string& identifier) {
    if (mIdentifier == identifier)
        return true;
    const std::vector<LazyType> superTypes = GetSuperTypes();
    for (const LazyType& superType : superTypes) {
        if (superType->GetImpl().ConformsTo(identifier))
            return true;
    }
    return false;
}

void AbstractType::Impl::LoadGroups(UInt32 groups, const AbstractType& asking) {
    const UInt32 pending = groups & ~mLoadedGroups & ~mLoadingGroups;
    if (pending == 0)
        return;
    mLoadingGroups |= pending;
    try {
        Registry::LoadInternetConfigSettings(*this, pending, asking);
        Registry::LoadSettingsFromMap(*this, pending, Registry::LoadShippedTypes(), asking, true);
        const TypeApplicationRules& rules = ApplicationRules();
        if (rules.mLoadLaunchServicesSettings)
            rules.mLoadLaunchServicesSettings(*this, pending, asking);
        Registry::LoadSettingsFromMap(*this, pending, Registry::LoadUserTypes(false), asking, true);
    } catch (...) {
        mLoadingGroups &= ~pending;
        throw;
    }
    mLoadingGroups &= ~pending;
    mLoadedGroups |= pending;
}

// ---------------------------------------------------------------------------------------------
// Layer merges

void AbstractType::Registry::LoadSettingsFromMap(Impl& type, UInt32 groups, const TypeMap& layer,
                                                 const AbstractType& asking, bool resolveAliases) {
    const std::string key = resolveAliases ? ResolveAlias(type.mIdentifier) : type.mIdentifier;
    const auto found = layer.find(key);
    if (found == layer.end())
        return;
    const Impl& entry = found->second.GetImpl();
    const UInt32 pending = groups & ~type.mLoadedGroups;
    Merge(type, entry, pending, kCanAutoDecodeGroup, &Impl::mCanAutoDecode);
    Merge(type, entry, pending, kAutoDecodeGroup, &Impl::mAutoDecode);
    Merge(type, entry, pending, kAppendOutgoingExtensionGroup, &Impl::mAppendOutgoingExtension);
    Merge(type, entry, pending, kTransferActionGroup, &Impl::mTransferAction);
    Merge(type, entry, pending, kTransferModeGroup, &Impl::mTransferMode);
    Merge(type, entry, pending, kOutgoingTypeGroup, &Impl::mOutgoingType);
    Merge(type, entry, pending, kApplicationGroup, &Impl::mApplication);
    Merge(type, entry, pending, kEditorGroup, &Impl::mEditor);
    const TypeApplicationRules& rules = ApplicationRules();
    if (type.mIdentifier == kDataIdentifier && rules.mLoadGenericApplicationLists)
        rules.mLoadGenericApplicationLists(type, groups & (kApplicationsGroup | kEditorsGroup), asking);
}

void AbstractType::Registry::LoadInternetConfigSettings(Impl& type, UInt32 groups,
                                                        const AbstractType& asking) {
    TypeMap& mappings = ImportInternetConfigMappings();
    if (type.mOrigin == kLevelInternetConfig) {
        LoadSettingsFromMap(type, groups, mappings, asking, false);
        return;
    }
    // Only the outgoing type is taken from the mappings that match this type's tags.
    if ((groups & kOutgoingTypeGroup) == 0 || (type.mLoadedGroups & kOutgoingTypeGroup) != 0 ||
        mappings.empty())
        return;
    const LazyType data(kDataIdentifier);
    std::vector<AbstractType> collected;
    const boost::optional<std::vector<std::string>> extensions =
        Inherited<std::vector<std::string>>(type, 0, asking, [](Impl& impl) { return impl.mExtensions; });
    if (extensions) {
        for (const std::string& extension : *extensions) {
            if (auto mapping = CopyStoredDefinitionForExtension(mappings, extension, data))
                collected.push_back(*mapping);
        }
    }
    const boost::optional<std::vector<FileType>> fileTypes =
        Inherited<std::vector<FileType>>(type, 0, asking, [](Impl& impl) { return impl.mFileTypes; });
    if (fileTypes) {
        for (FileType code : *fileTypes) {
            if (auto mapping = CopyStoredDefinitionForFileType(mappings, code, data))
                collected.push_back(*mapping);
        }
    }
    if (collected.empty())
        return;
    const std::string outgoing = collected.front().GetOutgoingType().GetIdentifier();
    for (const AbstractType& mapping : collected) {
        if (mapping.GetOutgoingType().GetIdentifier() != outgoing)
            return;
    }
    type.mOutgoingType = TypeSetting<LazyType>(kLevelInternetConfig, LazyType(outgoing));
}

// ---------------------------------------------------------------------------------------------
// Getters and setters

std::string AbstractType::GetPreferredExtension() const {
    const boost::optional<std::vector<std::string>> list =
        Inherited<std::vector<std::string>>(GetImpl(), 0, *this, [](Impl& impl) { return impl.mExtensions; });
    return list && !list->empty() ? list->front() : std::string();
}

FileType AbstractType::GetPreferredFileType() const {
    const boost::optional<std::vector<FileType>> list =
        Inherited<std::vector<FileType>>(GetImpl(), 0, *this, [](Impl& impl) { return impl.mFileTypes; });
    return list && !list->empty() ? list->front() : 0;
}

bool AbstractType::GetAutoDecode() const {
    return InheritedSetting(*this, &Impl::mAutoDecode, kAutoDecodeGroup).value_or(false);
}

bool AbstractType::GetAppendOutgoingExtension() const {
    return InheritedSetting(*this, &Impl::mAppendOutgoingExtension, kAppendOutgoingExtensionGroup)
        .value_or(false);
}

AbstractType::ETransferAction AbstractType::GetTransferAction() const {
    Impl& impl = GetImpl();
    impl.LoadGroups(kTransferActionGroup, *this);
    return impl.mTransferAction.mValue.value_or(kTransferActionSave);
}

TransferMode AbstractType::GetTransferMode() const {
    const boost::optional<TransferMode> mode =
        InheritedSetting(*this, &Impl::mTransferMode, kTransferModeGroup);
    return mode ? *mode : TransferMode::Binary;
}

AbstractType AbstractType::GetOutgoingType() const {
    const boost::optional<LazyType> outgoing =
        InheritedSetting(*this, &Impl::mOutgoingType, kOutgoingTypeGroup);
    return outgoing ? outgoing->Get() : AbstractType(kResourcePreservingIdentifier);
}

ApplicationList AbstractType::GetApplications() const {
    return InheritedList(*this, &Impl::mApplications, kApplicationsGroup, kViewerRole);
}

ApplicationList AbstractType::GetEditors() const {
    return InheritedList(*this, &Impl::mEditors, kEditorsGroup, kEditorRole);
}

boost::optional<Utilities::ApplicationRef> AbstractType::GetApplication() const {
    return InheritedApplication(*this, &Impl::mApplication, kApplicationGroup, kViewerRole);
}

boost::optional<Utilities::ApplicationRef> AbstractType::GetEditor() const {
    return InheritedApplication(*this, &Impl::mEditor, kEditorGroup, kEditorRole);
}

// The description and icon are computed from inherited inputs and kept on this state.
std::string AbstractType::GetDescription() const {
    Impl& impl = GetImpl();
    if (impl.mDescription)
        return *impl.mDescription;
    const boost::optional<std::vector<std::string>> extensions =
        Inherited<std::vector<std::string>>(impl, 0, *this, [](Impl& state) { return state.mExtensions; });
    const boost::optional<std::vector<FileType>> fileTypes =
        Inherited<std::vector<FileType>>(impl, 0, *this, [](Impl& state) { return state.mFileTypes; });
    const std::string description = Registry::LoadTypeDescription(
        impl.mIdentifier, extensions, GetApplication(), fileTypes, impl.ConformsTo(kDirectoryIdentifier),
        impl.ConformsTo(kAliasIdentifier), impl.ConformsTo(kStuffItDecodableIdentifier));
    impl.mDescription = description;
    return description;
}

Utilities::Icon AbstractType::GetIcon() const {
    Impl& impl = GetImpl();
    if (impl.mIcon)
        return *impl.mIcon;
    const boost::optional<std::vector<std::string>> extensions =
        Inherited<std::vector<std::string>>(impl, 0, *this, [](Impl& state) { return state.mExtensions; });
    const boost::optional<std::vector<FileType>> fileTypes =
        Inherited<std::vector<FileType>>(impl, 0, *this, [](Impl& state) { return state.mFileTypes; });
    const Utilities::Icon icon = Registry::LoadTypeIcon(impl.mIdentifier, extensions, GetApplication(),
                                                        fileTypes, impl.ConformsTo(kDirectoryIdentifier),
                                                        impl.ConformsTo(kStuffItDecodableIdentifier));
    impl.mIcon = icon;
    return icon;
}

std::vector<AbstractType>
AbstractType::CollectTypes(const boost::function<bool(const AbstractType&)>& predicate) const {
    std::vector<AbstractType> collected;
    if (predicate(*this))
        collected.push_back(*this);
    const std::vector<LazyType> superTypes = GetImpl().GetSuperTypes();
    for (const LazyType& superType : superTypes) {
        const std::vector<AbstractType> more = superType->CollectTypes(predicate);
        collected.insert(collected.end(), more.begin(), more.end());
    }
    return collected;
}

void AbstractType::SetAutoDecode(bool value) const {
    SetUserValue(*this, &Impl::mAutoDecode, kAutoDecodeGroup, value);
}

void AbstractType::SetAppendOutgoingExtension(bool value) const {
    SetUserValue(*this, &Impl::mAppendOutgoingExtension, kAppendOutgoingExtensionGroup, value);
}

void AbstractType::SetTransferAction(ETransferAction value) const {
    SetUserValue(*this, &Impl::mTransferAction, kTransferActionGroup, value);
}

void AbstractType::SetTransferMode(const TransferMode& value) const {
    SetUserValue(*this, &Impl::mTransferMode, kTransferModeGroup, value);
}

void AbstractType::SetApplication(const Utilities::ApplicationRef& application) const {
    // The description and icon depend on the application.
    SetApplicationValue(*this, &Impl::mApplication, kApplicationGroup, application, [](Impl& impl) {
        impl.mDescription = boost::none;
        impl.mIcon = boost::none;
    });
}

void AbstractType::SetEditor(const Utilities::ApplicationRef& application) const {
    SetApplicationValue(*this, &Impl::mEditor, kEditorGroup, application, [](Impl&) {});
}

// ---------------------------------------------------------------------------------------------
// Several types

ApplicationList GetCommonEditors(const std::vector<AbstractType>& types) {
    if (types.empty())
        return ApplicationList();
    const std::set<AbstractType> distinct(types.begin(), types.end());
    std::vector<ApplicationList> lists;
    for (const AbstractType& type : distinct)
        lists.push_back(type.GetEditors());
    ApplicationList common = lists.back();
    for (std::size_t index = 0; index + 1 < lists.size(); ++index) {
        const ApplicationList& other = lists[index];
        ApplicationList kept;
        for (const auto& entry : common) {
            const bool inOther = std::any_of(other.begin(), other.end(), [&](const auto& candidate) {
                return SameName(entry.second, candidate.second);
            });
            if (inOther)
                kept.push_back(entry);
        }
        common.swap(kept);
    }
    return common;
}

boost::optional<Utilities::ApplicationRef> GetCommonEditor(const std::vector<AbstractType>& types) {
    if (types.empty())
        return boost::none;
    const boost::optional<Utilities::ApplicationRef> first = types.front().GetEditor();
    const std::set<AbstractType> distinct(types.begin(), types.end());
    for (const AbstractType& type : distinct) {
        const boost::optional<Utilities::ApplicationRef> editor = type.GetEditor();
        if (bool(editor) != bool(first) || (editor && *editor != *first))
            return boost::none;
    }
    return first;
}
