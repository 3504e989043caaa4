#include "Application/FileTypeRegistry.h"

#include "Application/AbstractType.h"
#include "Application/DefaultUserTypes.h"
#include "Application/InternetConfigImport.h"
#include "Application/SystemTypeDeclarations.h"
#include "Application/TypeApplications.h"
#include "Application/TypeStore.h"

void InstallFileTypeRegistry() {
    InstallSystemTypeDeclarations();
    InstallTypeApplicationRules();
    InstallBuiltInUserTypes();
    InstallTypeStore();
    InstallInternetConfigImport();
    AbstractType::Registry::Reload();
}
