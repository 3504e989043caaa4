// Reads a keyed archive: the property list a keyed archiver writes ("$archiver", "$version",
// "$objects", "$top"), whose objects refer to each other by uid (in XML, a dictionary holding only
// "CF$UID"). Each object is a dictionary of its coded keys with "$class" naming its class
// ("$classname"); strings, numbers and booleans stand as themselves, and "$null" for nil.
//
// How it behaves here:
// - Nothing is instantiated: a reader asks each object for its class name and decodes its keys
//   by kind, as a decoder's decodeObjectForKey:, decodeIntForKey: and decodeBoolForKey: would.
// - A missing key gives none, 0 or false; a key of another kind likewise.
// - A uid outside "$objects", an object nested deeper than 64 references, or data that is no keyed
//   archive is refused with std::runtime_error, never read past.
// Any thread; nothing is shared between readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

namespace Platform {

class KeyedArchive {
public:
    class Object;

    // The archive of the bytes (binary or XML property list); std::runtime_error when they are
    // none.
    explicit KeyedArchive(const std::string& bytes);
    ~KeyedArchive();

    // The object of "$top"'s "root".
    Object Root() const;

    class Object {
    public:
        // The "$classname" of its "$class"; empty when it names none (a plain value).
        std::string ClassName() const;
        // A string value of the key; none for "$null", a missing key or another kind.
        boost::optional<std::string> DecodeString(const std::string& key) const;
        std::int64_t DecodeInt(const std::string& key) const;
        bool DecodeBool(const std::string& key) const;
        // The object of the key; none for "$null" or a missing key.
        boost::optional<Object> DecodeObject(const std::string& key) const;
        // The objects of an array object ("NS.objects"), in order.
        std::vector<Object> ArrayElements() const;

    private:
        friend class KeyedArchive;
        struct Tree;
        Object(std::shared_ptr<const Tree> tree, std::uint64_t index, int depth);
        const void* Value(const std::string& key) const;

        std::shared_ptr<const Tree> mTree;
        std::uint64_t mIndex;
        int mDepth;
    };

private:
    std::shared_ptr<const Object::Tree> mTree;
};

} // namespace Platform
