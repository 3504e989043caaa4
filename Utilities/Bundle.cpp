#include "Utilities/Bundle.h"

#include "Utilities/Exceptions64.h"

namespace Utilities {
namespace detail {

void AssertBundleDataFound(const char* function) {
    Assert("dataPtr", function, "Utilities/Bundle", 46);
}

template <> const char* BundleDataConversionSignature<const __CFString*>(const char*) {
    return "T Utilities::BundleData<const __CFString *>::operator const __CFString *() [T = const __CFString "
           "*]";
}

} // namespace detail
} // namespace Utilities
