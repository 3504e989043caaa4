#include "Application/FileTypes/SystemTypeDeclarations.h"

#include <memory>

#include "Application/FileTypes/SystemTypeSource.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LogFramework.h"
#include "Platform/TypeIdentifiers.h"

namespace {

class PlatformTypeDeclarations : public SystemTypeSource {
public:
    boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string& identifier) const override {
        const boost::optional<Platform::TypeDeclaration> found = Platform::DeclarationOfType(identifier);
        if (!found)
            return boost::none;
        SystemTypeDeclaration declaration;
        if (!found->filenameExtensions.empty())
            declaration.mExtensions = found->filenameExtensions;
        if (!found->osTypes.empty()) {
            std::vector<OSType> codes;
            for (const std::string& text : found->osTypes)
                if (const OSType code = Platform::OSTypeFromString(text))
                    codes.push_back(code);
            declaration.mFileTypes = codes;
        }
        // A type made for a tag nobody declares holds that tag only, and no super types.
        if (Platform::IsSystemDynamicIdentifier(identifier))
            return declaration;
        declaration.mConformsTo = found->conformsTo;
        const boost::optional<std::string> bundle = Platform::DeclaringBundlePathOfType(identifier);
        declaration.mDeclaredByApplication = !bundle || *bundle == Platform::Bundle::Main()->Path();
        if (!bundle)
            QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Info,
                      "Declaring bundle missing for UTType " + identifier);
        return declaration;
    }

    boost::optional<std::string>
    PreferredIdentifierForExtension(const std::string& extension,
                                    const std::string& conformingTo) const override {
        return Platform::PreferredIdentifierForTag(Platform::TypeTagClass::filenameExtension, extension,
                                                   conformingTo);
    }

    boost::optional<std::string>
    PreferredIdentifierForFileType(OSType code, const std::string& conformingTo) const override {
        return Platform::PreferredIdentifierForTag(Platform::TypeTagClass::osType,
                                                   Platform::StringForOSType(code), conformingTo);
    }
};

} // namespace

void InstallSystemTypeDeclarations() {
    SetSystemTypeSource(std::make_shared<PlatformTypeDeclarations>());
}
