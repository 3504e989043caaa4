#include "Platform/KeyedArchive.h"

#include <cstdlib>
#include <stdexcept>

#include <plist/plist.h>

namespace Platform {

namespace {

constexpr int kMaximumDepth = 64;

[[noreturn]] void Refuse(const std::string& why) {
    throw std::runtime_error("The keyed archive cannot be read: " + why);
}

std::string StringOf(plist_t node) {
    char* text = nullptr;
    plist_get_string_val(node, &text);
    const std::string value = text ? text : "";
    std::free(text);
    return value;
}

// The uid a reference holds; none for a node that is no reference.
boost::optional<std::uint64_t> UidOf(plist_t node) {
    if (!node)
        return boost::none;
    uint64_t uid = 0;
    if (plist_get_node_type(node) == PLIST_UID) {
        plist_get_uid_val(node, &uid);
        return std::uint64_t(uid);
    }
    // The XML form: a dictionary of "CF$UID" alone.
    if (plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1)
        return boost::none;
    plist_t number = plist_dict_get_item(node, "CF$UID");
    if (!number || plist_get_node_type(number) != PLIST_UINT)
        return boost::none;
    plist_get_uint_val(number, &uid);
    return std::uint64_t(uid);
}

} // namespace

struct KeyedArchive::Object::Tree {
    plist_t root = nullptr;
    plist_t objects = nullptr;
    ~Tree() { plist_free(root); }

    plist_t At(std::uint64_t index) const {
        if (index >= plist_array_get_size(objects))
            Refuse("a reference leads outside its objects");
        return plist_array_get_item(objects, uint32_t(index));
    }
};

KeyedArchive::KeyedArchive(const std::string& bytes) {
    auto tree = std::make_shared<Object::Tree>();
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &tree->root);
    if (!tree->root || plist_get_node_type(tree->root) != PLIST_DICT)
        Refuse("it is no property list of a dictionary");
    tree->objects = plist_dict_get_item(tree->root, "$objects");
    plist_t top = plist_dict_get_item(tree->root, "$top");
    if (!tree->objects || plist_get_node_type(tree->objects) != PLIST_ARRAY || !top ||
        plist_get_node_type(top) != PLIST_DICT || !UidOf(plist_dict_get_item(top, "root")))
        Refuse("it has no objects or no root");
    mTree = tree;
}

KeyedArchive::~KeyedArchive() = default;

KeyedArchive::Object KeyedArchive::Root() const {
    const std::uint64_t root = *UidOf(plist_dict_get_item(plist_dict_get_item(mTree->root, "$top"), "root"));
    mTree->At(root);
    return Object(mTree, root, 0);
}

KeyedArchive::Object::Object(std::shared_ptr<const Tree> tree, std::uint64_t index, int depth)
    : mTree(std::move(tree)), mIndex(index), mDepth(depth) {
    if (depth > kMaximumDepth)
        Refuse("its objects are nested too deeply");
}

const void* KeyedArchive::Object::Value(const std::string& key) const {
    plist_t node = mTree->At(mIndex);
    if (plist_get_node_type(node) != PLIST_DICT)
        return nullptr;
    plist_t value = plist_dict_get_item(node, key.c_str());
    // A value held by reference is the object it names.
    if (const boost::optional<std::uint64_t> uid = UidOf(value))
        value = mTree->At(*uid);
    return value;
}

std::string KeyedArchive::Object::ClassName() const {
    plist_t node = mTree->At(mIndex);
    if (plist_get_node_type(node) != PLIST_DICT)
        return std::string();
    const boost::optional<std::uint64_t> uid = UidOf(plist_dict_get_item(node, "$class"));
    if (!uid)
        return std::string();
    plist_t description = mTree->At(*uid);
    plist_t name = plist_get_node_type(description) == PLIST_DICT
                       ? plist_dict_get_item(description, "$classname")
                       : nullptr;
    return name && plist_get_node_type(name) == PLIST_STRING ? StringOf(name) : std::string();
}

boost::optional<std::string> KeyedArchive::Object::DecodeString(const std::string& key) const {
    plist_t value = plist_t(Value(key));
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return boost::none;
    const std::string text = StringOf(value);
    if (text == "$null")
        return boost::none;
    return text;
}

std::int64_t KeyedArchive::Object::DecodeInt(const std::string& key) const {
    plist_t value = plist_t(Value(key));
    if (!value || plist_get_node_type(value) != PLIST_UINT)
        return 0;
    // Negative numbers are kept as the same 64 bits.
    uint64_t number = 0;
    plist_get_uint_val(value, &number);
    return std::int64_t(number);
}

bool KeyedArchive::Object::DecodeBool(const std::string& key) const {
    plist_t value = plist_t(Value(key));
    if (!value || plist_get_node_type(value) != PLIST_BOOLEAN)
        return false;
    uint8_t flag = 0;
    plist_get_bool_val(value, &flag);
    return flag != 0;
}

boost::optional<KeyedArchive::Object> KeyedArchive::Object::DecodeObject(const std::string& key) const {
    plist_t node = mTree->At(mIndex);
    if (plist_get_node_type(node) != PLIST_DICT)
        return boost::none;
    const boost::optional<std::uint64_t> uid = UidOf(plist_dict_get_item(node, key.c_str()));
    if (!uid)
        return boost::none;
    plist_t target = mTree->At(*uid);
    if (plist_get_node_type(target) == PLIST_STRING && StringOf(target) == "$null")
        return boost::none;
    return Object(mTree, *uid, mDepth + 1);
}

std::vector<KeyedArchive::Object> KeyedArchive::Object::ArrayElements() const {
    std::vector<Object> elements;
    plist_t node = mTree->At(mIndex);
    plist_t array =
        plist_get_node_type(node) == PLIST_DICT ? plist_dict_get_item(node, "NS.objects") : nullptr;
    if (!array || plist_get_node_type(array) != PLIST_ARRAY)
        return elements;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i)
        if (const boost::optional<std::uint64_t> uid = UidOf(plist_array_get_item(array, i))) {
            mTree->At(*uid);
            elements.push_back(Object(mTree, *uid, mDepth + 1));
        }
    return elements;
}

} // namespace Platform
