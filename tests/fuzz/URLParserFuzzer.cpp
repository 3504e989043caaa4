// libFuzzer target of the URL parser: any bytes, as file-transfer and as web URLs. Text that parses
// must be written back as a URL that parses again into an equal address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application/Items/RemoteItemSpec.h"

namespace {

void Check(const std::string& url, const std::vector<const IProtocol*>& protocols) {
    const Utilities::TextEncodingList encodings(Utilities::encodingUTF8, Utilities::encodingMacRoman);
    RemoteItemSpecPtr spec = RemoteItemSpec::TryCreateFromURL(url, encodings, {}, protocols);
    if (!spec)
        return;
    for (const std::string& part :
         {spec->GetUser(), spec->GetHost(), spec->GetPath(), spec->GetPassword().value_or("")})
        if (part.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            std::abort();
    const std::string written =
        spec->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets);
    RemoteItemSpecPtr again = RemoteItemSpec::TryCreateFromURL(
        written, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, protocols);
    if (!again || *again != *spec || again->GetPassword() != spec->GetPassword()) {
        std::fprintf(stderr, "written as \"%s\", which does not read back\n", written.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    Check(url, {});
    Check(url, IProtocol::GetWebProtocols());
    return 0;
}
