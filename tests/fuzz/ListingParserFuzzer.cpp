// Listings from a hostile server: whatever the bytes, the parser must neither crash nor hand up
// a name that could act as a path. The first byte chooses the server type and the flags; the
// rest is listing text, cut into pieces where the second byte says, which also chooses the
// encoding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Protocols/ListingParser.h"

namespace {

std::string theHome;

void Check(const CodedFFname& record) {
    const size_t length = strnlen(record.name, sizeof record.name);
    const std::string name(record.name, length);
    if (length > kCodedNameMaxLength || name == "." || name == ".." ||
        name.find_first_of("/\r\n") != std::string::npos)
        std::abort();
    if (record.code != kCodedFile && record.size != -1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A throw-away home: the preferences and the transcript must not touch the user's files.
    char folder[] = "/tmp/quarn-fuzz-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    theHome = folder;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string path = theHome + "/" + variable;
        std::filesystem::create_directory(path);
        setenv(variable, path.c_str(), 1);
    }
    setenv("HOME", folder, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(theHome, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const ServerType serverType = ServerType((data[0] & 0x1F) % 21);
    const bool detailed = data[0] & 0x20, mlst = data[0] & 0x40, mlstReply = data[0] & 0x80;
    const size_t cut = data[1];
    // UTF-8, or Shift-JIS, whose dates are decoded word by word.
    const UInt32 encoding = data[1] & 4 ? 0x0A01 : 0x08000100;
    const char* text = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;

    ListingContext context;
    ServerType type = serverType;
    context.get_server_type = [&type] { return type; };
    context.set_server_type = [&type](ServerType value) { type = value; };
    context.server_type_known = [&type] { return type != ServerType::Unclassified; };
    context.set_type_from_pwd = [](bool) {};

    // As the engine reads it: lines as they arrive in pieces, the first one marked.
    ListingLineSplitter splitter;
    std::vector<std::string> lines = splitter.Add(text, std::min(cut, length));
    if (cut < length) {
        const std::vector<std::string> more = splitter.Add(text + cut, length - cut);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    if (boost::optional<std::string> last = splitter.Finish())
        lines.push_back(*last);
    bool first = true;
    for (const std::string& line : lines) {
        CodedFFname record;
        if (!load_listing_line(&record, line))
            continue;
        parse_listing_line(&context, &record, detailed, first, encoding, data[1] & 1, data[1] & 2, mlst,
                           false);
        first = false;
        Check(record);
    }

    // The single-item reply: any line, facts or not, in one piece; its name may be a path.
    CodedFFname reply;
    std::memcpy(reply.name, text, std::min(length, kCodedNameMaxLength));
    parse_listing_line(&context, &reply, true, false, 0x0201, false, true, mlst, mlstReply);
    if (std::string(reply.name).find_first_of("\r\n") != std::string::npos)
        std::abort();
    return 0;
}
