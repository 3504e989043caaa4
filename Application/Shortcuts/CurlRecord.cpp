#include "Application/Shortcuts/CurlRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Utilities/utility.h"

namespace {

// The area's bytes, with the three terminators.
constexpr size_t kStringArea = sizeof(curl::strings);

// Rebuilds the area from its three strings, each already short enough.
void Pack(char* area, const std::string& name, const std::string& url, const std::string& note) {
    std::memset(area, 0, kStringArea);
    char* at = area;
    for (const std::string* text : {&name, &url, &note}) {
        std::memcpy(at, text->data(), text->size());
        at += text->size() + 1;
    }
}

// The strings of the area, read without going past it: a record taken from outside may lack a
// terminator, and its last string then ends with the area.
struct Strings {
    std::string name, url, note;
};

Strings ReadStrings(const char* area) {
    Strings strings;
    const char* at = area;
    const char* const end = area + kStringArea;
    for (std::string* text : {&strings.name, &strings.url, &strings.note}) {
        const size_t length = strnlen(at, size_t(end - at));
        text->assign(at, length);
        at += length;
        if (at < end)
            ++at;
    }
    // Without its terminators the area held more than fits back with them: the last strings give way.
    for (std::string* text : {&strings.note, &strings.url, &strings.name}) {
        const size_t total = strings.name.size() + strings.url.size() + strings.note.size() + 3;
        if (total > kStringArea)
            text->resize(text->size() - std::min(text->size(), total - kStringArea));
    }
    return strings;
}

// The text cut to room bytes with its terminator; the count of bytes left out in *lost.
std::string Fit(const char* text, size_t room, size_t* lost) {
    std::vector<char> buffer(room);
    *lost = copy_cstring(buffer.data(), text, room);
    return std::string(buffer.data());
}

} // namespace

curl::curl() : date(0), size(-1), retries(0), kind(-1), method(UInt8(LegacyAuthMethod::None)), protect(1) {
    std::memset(strings, 0, sizeof strings);
}

const char* curl::URL() const {
    return strings + std::strlen(strings) + 1;
}

const char* curl::Note() const {
    const char* url = URL();
    return url + std::strlen(url) + 1;
}

size_t curl::SetName(const char* name) {
    const Strings old = ReadStrings(strings);
    size_t lost = 0;
    const std::string fitted = Fit(name, kStringArea - 2 - old.url.size() - old.note.size(), &lost);
    Pack(strings, fitted, old.url, old.note);
    return lost;
}

size_t curl::SetURL(const char* url) {
    const Strings old = ReadStrings(strings);
    size_t lost = 0;
    const std::string fitted = Fit(url, kStringArea - 2 - old.name.size() - old.note.size(), &lost);
    Pack(strings, old.name, fitted, old.note);
    return lost;
}

UInt16 CurlRecordLength(const curl& record) {
    const Strings strings = ReadStrings(record.strings);
    return UInt16(31 + strings.name.size() + strings.url.size() + strings.note.size());
}

std::string CurlURL(const curl& record) {
    return ReadStrings(record.strings).url;
}
