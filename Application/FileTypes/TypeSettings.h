// The state of one file type: its definition (super types, extensions, codes), its settings, each
// a (level, optional value) pair, and the lazy, layered look-up of those settings.
//
// Levels order the sources by authority; a layer's value replaces a type's only at a higher level.
// Settings are loaded from the layers group by group, the first time a getter asks for a group:
// the InternetConfig layer, the shipped layer's entry, the Launch Services layer, the user layer's
// entry; so each setting ends with the value of the highest level that gave one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/Icon.h"

enum ETypeLevel : SInt32 {
    kLevelNone = 0,           // no value; also the origin of an empty type nobody knows
    kLevelInternetConfig = 1, // the InternetConfig layer
    kLevelShipped = 2,        // the shipped table; the generic application lists of "public.data"
    kLevelDynamic = 3,        // a dynamic type made by the program
    kLevelLaunchServices = 4, // what Launch Services knows of applications
    kLevelSystem = 5,         // a system declaration
    kLevelUser = 6            // stored user settings, built-in defaults and every setter
};

// The setting groups: bits of a requested load and of Impl::mLoadedGroups.
enum ETypeSettingGroup : UInt32 {
    kCanAutoDecodeGroup = 1,
    kAutoDecodeGroup = 2,
    kAppendOutgoingExtensionGroup = 4,
    kTransferActionGroup = 8,
    kTransferModeGroup = 16,
    kOutgoingTypeGroup = 32,
    kApplicationsGroup = 64,
    kApplicationGroup = 128,
    kEditorsGroup = 256,
    kEditorGroup = 512
};

// The roles of applications for a type.
enum EApplicationRole : int { kViewerRole = 2, kEditorRole = 4 };

template <typename T> struct TypeSetting {
    TypeSetting() = default;
    TypeSetting(SInt32 level, const boost::optional<T>& value) : mLevel(level), mValue(value) {}

    SInt32 mLevel = kLevelNone;
    boost::optional<T> mValue;
};

// The eight settings a layer entry carries, as its reader or maker gives them.
struct TypeEntrySettings {
    TypeSetting<bool> mCanAutoDecode;
    TypeSetting<bool> mAutoDecode;
    TypeSetting<AbstractType::ETransferAction> mTransferAction;
    TypeSetting<bool> mAppendOutgoingExtension;
    TypeSetting<TransferMode> mTransferMode;
    TypeSetting<LazyType> mOutgoingType;
    TypeSetting<Utilities::LazyApplicationRef> mApplication;
    TypeSetting<Utilities::LazyApplicationRef> mEditor;
};

class AbstractType::Impl {
public:
    // Settings only: extrinsic (no super types, no extension or code list), declared by the
    // application. An entry for a type another source defines, or an empty type.
    Impl(SInt32 origin, const std::string& identifier, const TypeEntrySettings& settings);
    // A definition; the extensions are lower-cased.
    Impl(SInt32 origin, bool declaredByApplication, const std::string& identifier,
         const std::vector<LazyType>& superTypes, const boost::optional<std::vector<std::string>>& extensions,
         const boost::optional<std::vector<FileType>>& fileTypes, const TypeEntrySettings& settings);

    // The super types without those that conform back to this type, filtered at the first call.
    // A type met again during its own filtering shows no super types, so a cycle ends.
    const std::vector<LazyType>& GetSuperTypes();
    bool ConformsTo(const std::string& identifier);
    // Loads the requested groups not yet loaded from the four layers; asking is the type on which
    // the getter was called. A group whose load throws stays unloaded.
    void LoadGroups(UInt32 groups, const AbstractType& asking);

    SInt32 mOrigin;
    bool mDeclaredByApplication;
    std::string mIdentifier;
    bool mExtrinsic;
    std::vector<LazyType> mSuperTypes;
    bool mSuperTypesFiltered = false;
    boost::optional<std::string> mDescription; // the cached kind text
    boost::optional<Utilities::Icon> mIcon;    // the cached icon
    // The definition's own tag lists: set by the constructors and never changed afterwards (the
    // registry indexes its cached types by them).
    boost::optional<std::vector<std::string>> mExtensions;
    boost::optional<std::vector<FileType>> mFileTypes;

    TypeSetting<bool> mCanAutoDecode;
    TypeSetting<bool> mAutoDecode;
    TypeSetting<bool> mAppendOutgoingExtension;
    TypeSetting<AbstractType::ETransferAction> mTransferAction;
    TypeSetting<TransferMode> mTransferMode;
    TypeSetting<LazyType> mOutgoingType;
    TypeSetting<ApplicationList> mApplications;
    TypeSetting<Utilities::LazyApplicationRef> mApplication;
    TypeSetting<ApplicationList> mEditors;
    TypeSetting<Utilities::LazyApplicationRef> mEditor;

    UInt32 mLoadedGroups = 0;
    // The groups whose load is running on this state: a layer that asks this type again while it
    // loads (a mapping whose super type is this type) sees the values merged so far.
    UInt32 mLoadingGroups = 0;
};

// What the Launch Services layer adds; each part may be left empty. Installed by its owner.
struct TypeApplicationRules {
    // The Launch Services layer of a load: writes values at kLevelLaunchServices.
    std::function<void(AbstractType::Impl& type, UInt32 groups, const AbstractType& asking)>
        mLoadLaunchServicesSettings;
    // The generic application lists of "public.data", set for the groups 64 and 256 it is given.
    std::function<void(AbstractType::Impl& type, UInt32 groups, const AbstractType& asking)>
        mLoadGenericApplicationLists;
    // An application of the Launch Services level that must not serve the identifier in that role.
    std::function<bool(const Utilities::ApplicationRef& application, const std::string& identifier, int role)>
        mIsExcluded;
    // The list rules (exclusions, labels, order); the list unchanged when empty.
    std::function<ApplicationList(const ApplicationList& list, const std::string& identifier, int role)>
        mFilterList;
};
void SetTypeApplicationRules(const TypeApplicationRules& rules);

// The platform's locale-independent lower-casing, for extensions.
std::string LowerCaseTypeTag(const std::string& tag);
