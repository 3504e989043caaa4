#include "Application/FileTypes/TypeApplications.h"

#include <algorithm>
#include <map>

#include <boost/format.hpp>
#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Application/Items/BundleInfo.h"
#include "Platform/LaunchServices.h"
#include "Platform/TypeIdentifiers.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Localize.h"
#include "Utilities/utility.h"

const char* const kSampleTypeIdentifiers[] = {"public.jpeg", "com.compuserve.gif", "public.png",
                                              "public.tiff", "public.plain-text",  ""};

namespace {

typedef std::vector<Utilities::ApplicationRef> Applications;

const char* const kDirectoryIdentifier = "public.directory";

// ---------------------------------------------------------------------------------------------
// The information-property-list tables

// For one role: type identifier to the desktop-file ids named for it.
typedef std::map<std::string, std::vector<std::string>> RoleTable;

struct ApplicationTable {
    RoleTable mViewer;
    RoleTable mEditor;
};

CFTypeRef AsObject(const void* value) {
    return static_cast<CFTypeRef>(value);
}

std::string TextOf(CFTypeRef value) {
    return CFStringToStdString(static_cast<CFStringRef>(value));
}

// A role dictionary; entries of the wrong kind are left out, and so mean no applications.
RoleTable ReadRoleTable(CFTypeRef value) {
    RoleTable table;
    if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID())
        return table;
    const auto dictionary = static_cast<CFDictionaryRef>(value);
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(count), values(count);
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex index = 0; index < count; ++index) {
        if (CFGetTypeID(AsObject(keys[index])) != CFStringGetTypeID() ||
            CFGetTypeID(AsObject(values[index])) != CFArrayGetTypeID())
            continue;
        const auto array = static_cast<CFArrayRef>(AsObject(values[index]));
        std::vector<std::string>& ids = table[TextOf(AsObject(keys[index]))];
        for (CFIndex item = 0; item < CFArrayGetCount(array); ++item) {
            const CFTypeRef id = AsObject(CFArrayGetValueAtIndex(array, item));
            if (id && CFGetTypeID(id) == CFStringGetTypeID())
                ids.push_back(TextOf(id));
        }
    }
    return table;
}

ApplicationTable ReadApplicationTable(const char* key) {
    ApplicationTable table;
    const Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoValue(key);
    if (value.IsNull() || CFGetTypeID(value.Get()) != CFDictionaryGetTypeID())
        return table;
    const auto roles = static_cast<CFDictionaryRef>(value.Get());
    table.mViewer =
        ReadRoleTable(AsObject(CFDictionaryGetValue(roles, Utilities::MakeCFString("kLSRolesViewer").get())));
    table.mEditor =
        ReadRoleTable(AsObject(CFDictionaryGetValue(roles, Utilities::MakeCFString("kLSRolesEditor").get())));
    return table;
}

// Read at their first use after InstallTypeApplicationRules, from the main bundle of then.
boost::optional<ApplicationTable> sExcludedApplications;
boost::optional<ApplicationTable> sIncludedApplications;

const ApplicationTable& ExcludedApplications() {
    if (!sExcludedApplications)
        sExcludedApplications = ReadApplicationTable("com.ostrel.Quarn.ExcludedApplications");
    return *sExcludedApplications;
}

const ApplicationTable& IncludedApplications() {
    if (!sIncludedApplications)
        sIncludedApplications = ReadApplicationTable("com.ostrel.Quarn.IncludedApplications");
    return *sIncludedApplications;
}

const std::vector<std::string>& NamedApplications(const ApplicationTable& table,
                                                  const std::string& identifier, int role) {
    static const std::vector<std::string> none;
    const RoleTable& roleTable = role == kEditorRole ? table.mEditor : table.mViewer;
    const auto found = roleTable.find(identifier);
    return found == roleTable.end() ? none : found->second;
}

// ---------------------------------------------------------------------------------------------
// Types as MIME types

// The MIME type an item of that extension has by its name.
std::string MimeTypeForExtension(const std::string& extension, bool folder) {
    return Platform::MimeTypeForFileName("probe." + extension, folder);
}

// The first MIME type of the identifier that declares the code; "" when none does.
std::string MimeTypeForFileType(FileType code) {
    const std::string identifier = Platform::PreferredIdentifierForTag(Platform::TypeTagClass::osType,
                                                                       Platform::StringForOSType(code), "");
    const boost::optional<Platform::TypeDeclaration> declaration = Platform::DeclarationOfType(identifier);
    if (!declaration || declaration->mimeTypes.empty())
        return std::string();
    return declaration->mimeTypes.front();
}

boost::optional<Utilities::ApplicationRef> FindApplication(OSType signature, const std::string& bundleID) {
    return Utilities::LazyApplicationRef(signature, bundleID, boost::none).Resolve();
}

void AppendApplications(const std::string& mimeType, UInt32 roles, Applications& applications) {
    if (mimeType.empty())
        return;
    for (const Platform::DesktopApplication& entry :
         Platform::ApplicationsForMimeTypeInRoles(mimeType, roles))
        if (boost::optional<Utilities::ApplicationRef> application = FindApplication(0, entry.id))
            applications.push_back(*application);
}

// LSGetApplicationForInfo: the extension's MIME type, else the code's.
boost::optional<Utilities::ApplicationRef>
DefaultApplicationForInfo(FileType code, const boost::optional<std::string>& extension, UInt32 roles) {
    const std::string mimeType = extension   ? MimeTypeForExtension(*extension, false)
                                 : code != 0 ? MimeTypeForFileType(code)
                                             : std::string();
    if (mimeType.empty())
        return boost::none;
    const boost::optional<Platform::DesktopApplication> entry =
        Platform::DefaultApplicationForMimeTypeInRoles(mimeType, roles);
    return entry ? FindApplication(0, entry->id) : boost::none;
}

bool IsExcluded(const Utilities::ApplicationRef& application, const std::string& identifier, int role) {
    return AbstractType::Registry::RemoveExcludedApplications(Applications{application}, identifier, role)
        .empty();
}

// Steps shared by the opening application and the editor.
boost::optional<Utilities::ApplicationRef>
LaunchServicesApplication(AbstractType::Impl& type, UInt32 defaultRoles, int role,
                          const std::vector<UInt32>& acceptedRoles) {
    const FileType code = type.mFileTypes && !type.mFileTypes->empty() ? type.mFileTypes->front() : 0;
    boost::optional<std::string> extension;
    if (type.mExtensions && !type.mExtensions->empty())
        extension = type.mExtensions->front();
    const boost::optional<Utilities::ApplicationRef> application =
        DefaultApplicationForInfo(code, extension, defaultRoles);
    if (!application || IsExcluded(*application, type.mIdentifier, role))
        return boost::none;
    const bool folder = type.ConformsTo(kDirectoryIdentifier);
    for (UInt32 roles : acceptedRoles) {
        if (AbstractType::Registry::ApplicationAcceptsType(*application, roles, folder, type.mFileTypes,
                                                           type.mExtensions))
            return application;
    }
    return boost::none;
}

void LoadLaunchServicesList(AbstractType::Impl& type, TypeSetting<ApplicationList>& setting, UInt32 roles,
                            int role) {
    Applications candidates = AbstractType::Registry::ApplicationsForFileTypes(type.mFileTypes, roles);
    const Applications byExtension =
        AbstractType::Registry::ApplicationsForExtensions(type.mExtensions, roles);
    candidates.insert(candidates.end(), byExtension.begin(), byExtension.end());
    candidates = AbstractType::Registry::RemoveExcludedApplications(candidates, type.mIdentifier, role);
    candidates = AbstractType::Registry::AddIncludedApplications(candidates, type.mIdentifier, role);
    ApplicationList list = AbstractType::Registry::MakeApplicationList(candidates);
    if (!list.empty())
        setting = TypeSetting<ApplicationList>(kLevelLaunchServices, list);
}

} // namespace

void AbstractType::Registry::LoadLaunchServicesSettings(Impl& type, UInt32 groups) {
    if (groups & kApplicationsGroup)
        LoadLaunchServicesList(type, type.mApplications, Platform::kRolesAll, kViewerRole);
    if (groups & kApplicationGroup) {
        if (auto application = LaunchServicesApplication(type, Platform::kRolesAll, kViewerRole,
                                                         {Platform::kRolesViewer, Platform::kRolesEditor}))
            type.mApplication = TypeSetting<Utilities::LazyApplicationRef>(
                kLevelLaunchServices, Utilities::LazyApplicationRef(*application));
    }
    if (groups & kEditorsGroup)
        LoadLaunchServicesList(type, type.mEditors, Platform::kRolesEditor, kEditorRole);
    if (groups & kEditorGroup) {
        if (auto application = LaunchServicesApplication(type, Platform::kRolesEditor, kEditorRole,
                                                         {Platform::kRolesEditor}))
            type.mEditor = TypeSetting<Utilities::LazyApplicationRef>(
                kLevelLaunchServices, Utilities::LazyApplicationRef(*application));
    }
}

std::vector<Utilities::ApplicationRef>
AbstractType::Registry::ApplicationsForFileTypes(const boost::optional<std::vector<FileType>>& codes,
                                                 UInt32 roles) {
    Applications applications;
    if (codes) {
        for (FileType code : *codes)
            AppendApplications(MimeTypeForFileType(code), roles, applications);
    }
    return applications;
}

std::vector<Utilities::ApplicationRef>
AbstractType::Registry::ApplicationsForExtensions(const boost::optional<std::vector<std::string>>& extensions,
                                                  UInt32 roles) {
    Applications applications;
    if (extensions) {
        for (const std::string& extension : *extensions) {
            if (!extension.empty())
                AppendApplications(MimeTypeForExtension(extension, false), roles, applications);
        }
    }
    return applications;
}

std::vector<Utilities::ApplicationRef>
AbstractType::Registry::RemoveExcludedApplications(const std::vector<Utilities::ApplicationRef>& applications,
                                                   const std::string& identifier, int role) {
    const std::vector<std::string>& excluded = NamedApplications(ExcludedApplications(), identifier, role);
    Applications kept;
    for (const Utilities::ApplicationRef& application : applications) {
        if (std::find(excluded.begin(), excluded.end(), application.GetBundleID()) == excluded.end())
            kept.push_back(application);
    }
    return kept;
}

std::vector<Utilities::ApplicationRef>
AbstractType::Registry::AddIncludedApplications(const std::vector<Utilities::ApplicationRef>& applications,
                                                const std::string& identifier, int role) {
    Applications result = applications;
    for (const std::string& bundleID : NamedApplications(IncludedApplications(), identifier, role)) {
        if (boost::optional<Utilities::ApplicationRef> application = FindApplication(0, bundleID))
            result.push_back(*application);
    }
    return result;
}

ApplicationList
AbstractType::Registry::MakeApplicationList(const std::vector<Utilities::ApplicationRef>& applications) {
    // Ordered by signature (unsigned), then bundle identifier: the distinct places of each.
    std::map<std::pair<OSType, std::string>, std::vector<Utilities::FileRef>> groups;
    for (const Utilities::ApplicationRef& application : applications) {
        std::vector<Utilities::FileRef>& places =
            groups[{application.GetSignature(), application.GetBundleID()}];
        const boost::optional<Utilities::FileRef> place =
            Utilities::ExistingFileRef(*application.GetFile().Get());
        if (place && std::find(places.begin(), places.end(), *place) == places.end())
            places.push_back(*place);
    }
    ApplicationList list;
    for (const auto& group : groups) {
        const boost::optional<Utilities::ApplicationRef> found =
            FindApplication(group.first.first, group.first.second);
        if (!found)
            continue;
        const std::string label =
            group.second.size() == 1
                ? found->GetName()
                : (boost::format("%1% (%2%)") % found->GetName() % found->GetVersion()).str();
        list.emplace_back(label, *found);
    }
    std::sort(list.begin(), list.end(),
              [](const ApplicationList::value_type& a, const ApplicationList::value_type& b) {
                  return compare_names(a.second.GetName().c_str(), b.second.GetName().c_str(), false) < 0;
              });
    return list;
}

bool AbstractType::Registry::ApplicationAcceptsType(
    const Utilities::ApplicationRef& application, UInt32 roles, bool folder,
    const boost::optional<std::vector<FileType>>& codes,
    const boost::optional<std::vector<std::string>>& extensions) {
    if (!Utilities::ExistingFileRef(*application.GetFile().Get()))
        return false;
    const std::string bundleID = application.GetBundleID();
    if (!folder && codes) {
        for (FileType code : *codes) {
            const std::string mimeType = MimeTypeForFileType(code);
            if (!mimeType.empty() && Platform::ApplicationAcceptsMimeType(bundleID, mimeType, roles))
                return true;
        }
    }
    if (extensions) {
        for (const std::string& extension : *extensions) {
            if (Platform::ApplicationAcceptsMimeType(bundleID, MimeTypeForExtension(extension, folder),
                                                     roles))
                return true;
        }
    }
    return false;
}

ApplicationList AbstractType::Registry::SampleTypeApplications(ESampleApplications which) {
    Applications collected;
    for (const char* const* identifier = kSampleTypeIdentifiers; **identifier != '\0'; ++identifier) {
        const AbstractType type(*identifier);
        const boost::optional<Utilities::ApplicationRef> application =
            which == kSampleOpeningApplications ? type.GetApplication() : type.GetEditor();
        if (application)
            collected.push_back(*application);
    }
    return MakeApplicationList(collected);
}

void AbstractType::Registry::LoadGenericApplicationLists(Impl& type, UInt32 groups,
                                                         const AbstractType& asking) {
    const std::string askingIdentifier = asking.GetIdentifier();
    for (const char* const* identifier = kSampleTypeIdentifiers; **identifier != '\0'; ++identifier) {
        // A sample type's own look-up: the lists must not be made from themselves.
        if (askingIdentifier == *identifier)
            return;
    }
    const ApplicationList openWith = SampleTypeApplications(kSampleOpeningApplications);
    const ApplicationList editWith = SampleTypeApplications(kSampleEditors);
    if ((groups & kApplicationsGroup) && !(type.mLoadedGroups & kApplicationsGroup))
        type.mApplications = TypeSetting<ApplicationList>(kLevelShipped, openWith);
    if ((groups & kEditorsGroup) && !(type.mLoadedGroups & kEditorsGroup))
        type.mEditors = TypeSetting<ApplicationList>(kLevelShipped, editWith);
}

ApplicationList AbstractType::Registry::FilterApplicationList(const ApplicationList& list,
                                                              const std::string& identifier, int role) {
    Applications applications;
    for (const auto& entry : list)
        applications.push_back(entry.second);
    return MakeApplicationList(RemoveExcludedApplications(applications, identifier, role));
}

void InstallTypeApplicationRules() {
    sExcludedApplications = boost::none;
    sIncludedApplications = boost::none;
    TypeApplicationRules rules;
    rules.mLoadLaunchServicesSettings = [](AbstractType::Impl& type, UInt32 groups, const AbstractType&) {
        AbstractType::Registry::LoadLaunchServicesSettings(type, groups);
    };
    rules.mLoadGenericApplicationLists = &AbstractType::Registry::LoadGenericApplicationLists;
    rules.mIsExcluded = &IsExcluded;
    rules.mFilterList = &AbstractType::Registry::FilterApplicationList;
    SetTypeApplicationRules(rules);
}
