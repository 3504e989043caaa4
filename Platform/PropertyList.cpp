#include "Platform/PropertyList.h"
#include "Platform/ByteOrder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <plist/plist.h>

const char* const kCFPropertyListErrorDomain = "NSCocoaErrorDomain";

namespace {

// Deeper lists are refused: libplist recurses once per level and would run out of stack.
const int kMaximumDepth = 512;
// A binary list may refer to one object from many places; libplist copies it at each, so the
// objects the references expand to are bounded too.
const uint64_t kMaximumExpandedObjects = 4000000;

const char kBinaryMagic[] = "bplist00";

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
typedef std::unique_ptr<void, PlistDeleter> PlistHolder;

struct CFDeleter {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};
typedef std::unique_ptr<const __CFType, CFDeleter> CFHolder;

void Fail(Platform::ErrorObject* error, long code, const std::string& description) {
    if (!error)
        return;
    error->domain = kCFPropertyListErrorDomain;
    error->code = code;
    error->userInfo.clear();
    error->userInfo["NSDebugDescription"] = description;
}

// --- Writing ---

// Whether the format carries the text so that it reads back the same.
bool CanCarry(const std::string& text, CFPropertyListFormat format) {
    for (unsigned char c : text) {
        if (c == 0)
            return false;
        if (format == kCFPropertyListXMLFormat_v1_0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

class Writer {
public:
    explicit Writer(CFPropertyListFormat format) : mFormat(format) {}

    // A new node, or null with mProblem set.
    plist_t Node(CFTypeRef object, int depth) {
        if (!object)
            return Refuse("a null value");
        if (depth > kMaximumDepth)
            return Refuse("nesting deeper than " + std::to_string(kMaximumDepth) + " levels");
        const CFTypeID type = CFGetTypeID(object);
        if (type == CFStringGetTypeID()) {
            const std::string& text = CFStringGetUTF8(static_cast<CFStringRef>(object));
            if (!CanCarry(text, mFormat))
                return Refuse("a string with a character the format cannot hold");
            return plist_new_string(text.c_str());
        }
        if (type == CFNumberGetTypeID()) {
            auto number = static_cast<CFNumberRef>(object);
            if (CFNumberIsFloatType(number)) {
                double value = 0;
                CFNumberGetValue(number, kCFNumberFloat64Type, &value);
                return plist_new_real(value);
            }
            int64_t value = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &value);
            return plist_new_uint(uint64_t(value)); // libplist writes the 64 bits as signed
        }
        if (type == CFBooleanGetTypeID())
            return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? 1 : 0);
        if (type == CFDataGetTypeID()) {
            auto data = static_cast<CFDataRef>(object);
            return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                  uint64_t(CFDataGetLength(data)));
        }
        if (type == CFDateGetTypeID())
            return Date(CFDateGetAbsoluteTime(static_cast<CFDateRef>(object)));
        if (type == CFArrayGetTypeID()) {
            auto array = static_cast<CFArrayRef>(object);
            PlistHolder node(plist_new_array());
            for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
                plist_t item = Node(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array, i)), depth + 1);
                if (!item)
                    return nullptr;
                plist_array_append_item(node.get(), item);
            }
            return node.release();
        }
        if (type == CFDictionaryGetTypeID()) {
            auto dictionary = static_cast<CFDictionaryRef>(object);
            const CFIndex count = CFDictionaryGetCount(dictionary);
            std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
            CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
            PlistHolder node(plist_new_dict());
            for (CFIndex i = 0; i < count; ++i) {
                auto key = static_cast<CFTypeRef>(keys[size_t(i)]);
                if (!key || CFGetTypeID(key) != CFStringGetTypeID())
                    return Refuse("a dictionary key that is not a string");
                const std::string& text = CFStringGetUTF8(static_cast<CFStringRef>(key));
                if (!CanCarry(text, mFormat))
                    return Refuse("a dictionary key with a character the format cannot hold");
                plist_t value = Node(static_cast<CFTypeRef>(values[size_t(i)]), depth + 1);
                if (!value)
                    return nullptr;
                plist_dict_set_item(node.get(), text.c_str(), value);
            }
            return node.release();
        }
        return Refuse("an object that is not a property-list value");
    }

    const std::string& Problem() const { return mProblem; }

private:
    plist_t Refuse(const std::string& what) {
        mProblem = "The list holds " + what + ".";
        return nullptr;
    }

    plist_t Date(CFAbsoluteTime time) {
        if (!std::isfinite(time))
            return Refuse("a date that is not a number");
        double seconds = std::floor(time);
        double micro = std::round((time - seconds) * 1e6);
        if (micro >= 1e6) {
            seconds += 1;
            micro = 0;
        }
        if (seconds < double(std::numeric_limits<int32_t>::min()) ||
            seconds > double(std::numeric_limits<int32_t>::max()))
            return Refuse("a date outside the years the format's dates cover here");
        return plist_new_date(int32_t(seconds), int32_t(micro));
    }

    CFPropertyListFormat mFormat;
    std::string mProblem;
};

// --- Reading ---

using Platform::ReadBigEndian;

// Checks what libplist would recurse through in a binary list: the references stay inside the
// list, form no cycle, nest at most kMaximumDepth levels and expand to a bounded number of objects.
bool CheckBinaryStructure(const unsigned char* bytes, size_t length, std::string& problem) {
    problem = "The binary list is damaged.";
    if (length < 8 + 32)
        return false;
    const unsigned char* trailer = bytes + length - 32;
    const unsigned offsetSize = trailer[6], refSize = trailer[7];
    const uint64_t count = ReadBigEndian(trailer + 8, 8);
    const uint64_t top = ReadBigEndian(trailer + 16, 8);
    const uint64_t table = ReadBigEndian(trailer + 24, 8);
    const uint64_t tableLimit = length - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > length ||
        top >= count || table < 8 || table > tableLimit || (tableLimit - table) / offsetSize < count)
        return false;

    // The references of each container.
    std::vector<std::vector<uint64_t>> children(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = ReadBigEndian(bytes + table + i * offsetSize, offsetSize);
        if (offset < 8 || offset >= table)
            return false;
        const unsigned char marker = bytes[offset];
        const unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xD)
            continue;
        uint64_t items = marker & 0xF;
        uint64_t position = offset + 1;
        if (items == 0xF) {
            if (position >= table || (bytes[position] >> 4) != 0x1 || (bytes[position] & 0xF) > 3)
                return false;
            const unsigned size = 1u << (bytes[position] & 0xF);
            if (table - position - 1 < size)
                return false;
            items = ReadBigEndian(bytes + position + 1, size);
            position += 1 + size;
        }
        const uint64_t refs = kind == 0xD ? 2 * items : items;
        if (items > length || (table - position) / refSize < refs)
            return false;
        children[i].reserve(refs);
        for (uint64_t r = 0; r < refs; ++r) {
            const uint64_t ref = ReadBigEndian(bytes + position + r * refSize, refSize);
            if (ref >= count)
                return false;
            children[i].push_back(ref);
        }
    }

    // Depth-first without recursion: depth and expanded size of every object reached from the top.
    enum : unsigned char { unseen, open, done };
    std::vector<unsigned char> state(count, unseen);
    std::vector<int> depth(count, 0);
    std::vector<uint64_t> size(count, 0);
    struct Frame {
        uint64_t object;
        size_t next;
    };
    std::vector<Frame> stack{{top, 0}};
    state[top] = open;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& kids = children[frame.object];
        if (frame.next < kids.size()) {
            const uint64_t child = kids[frame.next++];
            if (state[child] == open) {
                problem = "The binary list refers to itself.";
                return false;
            }
            if (state[child] == unseen) {
                if (stack.size() > size_t(kMaximumDepth)) {
                    problem = "The list is nested deeper than " + std::to_string(kMaximumDepth) + " levels.";
                    return false;
                }
                state[child] = open;
                stack.push_back({child, 0});
            }
            continue;
        }
        int d = 1;
        uint64_t s = 1;
        for (uint64_t child : kids) {
            d = std::max(d, depth[child] + 1);
            s = std::min(kMaximumExpandedObjects + 1, s + size[child]);
        }
        if (d > kMaximumDepth) {
            problem = "The list is nested deeper than " + std::to_string(kMaximumDepth) + " levels.";
            return false;
        }
        if (s > kMaximumExpandedObjects) {
            problem = "The binary list refers to too many objects.";
            return false;
        }
        depth[frame.object] = d;
        size[frame.object] = s;
        state[frame.object] = done;
        stack.pop_back();
    }
    return true;
}

// Checks the nesting of an XML list before libplist recurses through it. Conservative: tags in
// comments and CDATA sections count as well.
bool CheckXMLNesting(const char* text, size_t length, std::string& problem) {
    int depth = 0;
    for (size_t i = 0; i + 1 < length; ++i) {
        if (text[i] != '<')
            continue;
        const bool closing = text[i + 1] == '/';
        const size_t name = i + (closing ? 2 : 1);
        size_t nameLength = 0;
        if (length - name >= 5 && std::memcmp(text + name, "array", 5) == 0)
            nameLength = 5;
        else if (length - name >= 4 && std::memcmp(text + name, "dict", 4) == 0)
            nameLength = 4;
        if (!nameLength)
            continue;
        size_t end = name + nameLength;
        while (end < length && text[end] != '>')
            ++end;
        if (end < length && text[end - 1] == '/')
            continue; // <array/>
        if (closing) {
            --depth;
        } else if (++depth > kMaximumDepth) {
            problem = "The list is nested deeper than " + std::to_string(kMaximumDepth) + " levels.";
            return false;
        }
    }
    return true;
}

class Reader {
public:
    // A new object, or null with mProblem set.
    CFTypeRef Object(plist_t node, int depth) {
        if (!node)
            return Refuse("The list lacks a value.");
        if (depth > kMaximumDepth)
            return Refuse("The list is nested too deeply.");
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value ? kCFBooleanTrue : kCFBooleanFalse;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            const int64_t signedValue = int64_t(value); // an unsigned value keeps its 64 bits
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &signedValue);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            CFStringRef string = text ? CFStringCreateWithBytes(reinterpret_cast<const UInt8*>(text),
                                                                CFIndex(length), kCFStringEncodingUTF8)
                                      : nullptr;
            if (!string)
                return Refuse("The list holds a string that is not UTF-8.");
            return string;
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), bytes ? CFIndex(length) : 0);
        }
        case PLIST_DATE: {
            int32_t seconds = 0, micro = 0;
            plist_get_date_val(node, &seconds, &micro);
            return CFDateCreate(nullptr, double(seconds) + double(micro) / 1e6);
        }
        case PLIST_ARRAY: {
            CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            CFHolder holder(array);
            const uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i) {
                CFHolder item(Object(plist_array_get_item(node, i), depth + 1));
                if (!item)
                    return nullptr;
                CFArrayAppendValue(array, item.get());
            }
            return holder.release();
        }
        case PLIST_DICT:
            return Dictionary(node, depth);
        default:
            return Refuse("The list holds a value that no property-list object stands for.");
        }
    }

    const std::string& Problem() const { return mProblem; }

private:
    CFTypeRef Refuse(const std::string& problem) {
        mProblem = problem;
        return nullptr;
    }

    CFTypeRef Dictionary(plist_t node, int depth) {
        CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFHolder holder(dictionary);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            std::unique_ptr<char, decltype(&std::free)> keyHolder(key, &std::free);
            CFHolder keyString(CFStringCreateWithCString(key, kCFStringEncodingUTF8));
            if (!keyString)
                return Refuse("The list holds a dictionary key that is not UTF-8.");
            CFHolder object(Object(value, depth + 1));
            if (!object)
                return nullptr;
            CFDictionarySetValue(dictionary, keyString.get(), object.get());
        }
        return holder.release();
    }

    std::string mProblem;
};

} // namespace

CFDataRef CFPropertyListCreateData(void*, CFPropertyListRef propertyList, CFPropertyListFormat format,
                                   CFOptionFlags, Platform::ErrorObject* error) {
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        Fail(error, kCFPropertyListWriteStreamError, "Property lists are written as XML or binary only.");
        return nullptr;
    }
    Writer writer(format);
    PlistHolder root(writer.Node(propertyList, 1));
    if (!root) {
        Fail(error, kCFPropertyListWriteStreamError, writer.Problem());
        return nullptr;
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    if (!bytes) {
        Fail(error, kCFPropertyListWriteStreamError, "The list could not be written.");
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(length));
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return data;
}

CFPropertyListRef CFPropertyListCreateWithData(void*, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, Platform::ErrorObject* error) {
    const auto bytes = CFDataGetBytePtr(data);
    const size_t length = size_t(CFDataGetLength(data));
    if (length > std::numeric_limits<uint32_t>::max()) {
        Fail(error, kCFPropertyListReadCorruptError, "The list is too large.");
        return nullptr;
    }
    const bool binary = length >= 8 && std::memcmp(bytes, kBinaryMagic, 8) == 0;
    std::string problem;
    const auto text = reinterpret_cast<const char*>(bytes);
    if (binary ? !CheckBinaryStructure(bytes, length, problem) : !CheckXMLNesting(text, length, problem)) {
        Fail(error, kCFPropertyListReadCorruptError, problem);
        return nullptr;
    }
    plist_t node = nullptr;
    if (length > 0) {
        if (binary)
            plist_from_bin(text, uint32_t(length), &node);
        else
            plist_from_xml(text, uint32_t(length), &node);
    }
    PlistHolder root(node);
    if (!root) {
        Fail(error, kCFPropertyListReadCorruptError, "The data is not a property list.");
        return nullptr;
    }
    Reader reader;
    CFTypeRef list = reader.Object(root.get(), 1);
    if (!list) {
        Fail(error, kCFPropertyListReadCorruptError, reader.Problem());
        return nullptr;
    }
    if (format)
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return list;
}
