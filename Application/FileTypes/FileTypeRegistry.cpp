#include "Application/FileTypes/FileTypeRegistry.h"

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/DefaultUserTypes.h"
#include "Application/FileTypes/InternetConfigImport.h"
#include "Application/FileTypes/SystemTypeDeclarations.h"
#include "Application/FileTypes/TypeApplications.h"
#include "Application/FileTypes/TypeStore.h"

void InstallFileTypeRegistry() {
    InstallSystemTypeDeclarations();
    InstallTypeApplicationRules();
    InstallBuiltInUserTypes();
    InstallTypeStore();
    InstallInternetConfigImport();
    // The well-known types resolved before too: they would keep what the sources of then said.
    AbstractType::Registry::Refresh();
}
