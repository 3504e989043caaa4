#include "Application/Shortcuts/ImportedFavorites.h"

#include <stdexcept>

#include "Platform/MacTypes.h"

namespace {

// A new dictionary, held.
Utilities::CFTypeRef NewDictionary() {
    return Utilities::CFTypeRef(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks),
                                false);
}

CFMutableDictionaryRef Mutable(const Utilities::CFTypeRef& dictionary) {
    return CFMutableDictionaryRef(const_cast<__CFType*>(dictionary.get()));
}

void SetString(const Utilities::CFTypeRef& dictionary, const char* key,
               const boost::optional<std::string>& text) {
    if (text)
        CFDictionarySetValue(Mutable(dictionary), Utilities::MakeCFString(key).get(),
                             Utilities::MakeCFString(*text).get());
}

void SetNumber(const Utilities::CFTypeRef& dictionary, const char* key, int value) {
    const SInt32 number = value;
    const Utilities::CFTypeRef held(CFNumberCreate(nullptr, kCFNumberSInt32Type, &number), false);
    CFDictionarySetValue(Mutable(dictionary), Utilities::MakeCFString(key).get(), held.get());
}

void SetBool(const Utilities::CFTypeRef& dictionary, const char* key, bool value) {
    CFDictionarySetValue(Mutable(dictionary), Utilities::MakeCFString(key).get(),
                         value ? kCFBooleanTrue : kCFBooleanFalse);
}

} // namespace

Favorite Favorite::Decode(const Platform::KeyedArchive::Object& object) {
    Favorite favorite;
    favorite.nickname = object.DecodeString("nickname");
    favorite.server = object.DecodeString("server");
    favorite.initialRemotePath = object.DecodeString("initialRemotePath");
    favorite.initialLocalPath = object.DecodeString("initialLocalPath");
    favorite.password = object.DecodeString("password");
    favorite.protocol = object.DecodeString("protocol");
    favorite.username = object.DecodeString("username");
    favorite.stringEncoding = int(object.DecodeInt("stringEncoding"));
    favorite.folderLinkingEnabled = object.DecodeBool("folderLinkingEnabled");
    favorite.passiveModeEnabled = object.DecodeBool("passiveModeEnabled");
    favorite.dockSendEnabled = object.DecodeBool("dockSendEnabled");
    favorite.port = int(object.DecodeInt("port"));
    favorite.promptForPassword = object.DecodeBool("promptForPassword");
    return favorite;
}

Utilities::CFTypeRef Favorite::Dictionary() const {
    const Utilities::CFTypeRef dictionary = NewDictionary();
    SetString(dictionary, "Nickname", nickname);
    SetString(dictionary, "RemoteHost", server);
    SetString(dictionary, "InitialPath", initialRemotePath);
    SetString(dictionary, "InitialLocalPath", initialLocalPath);
    SetString(dictionary, "RemotePassword", password);
    SetString(dictionary, "Protocol", protocol);
    SetString(dictionary, "RemoteUser", username);
    SetNumber(dictionary, "StringEncoding", stringEncoding);
    SetBool(dictionary, "FolderLinkingEnabled", folderLinkingEnabled);
    SetBool(dictionary, "PassiveModeEnabled", passiveModeEnabled);
    SetNumber(dictionary, "RemotePort", port);
    return dictionary;
}

FavoriteCollection FavoriteCollection::FromArchive(const std::string& bytes) {
    const Platform::KeyedArchive archive(bytes);
    const Platform::KeyedArchive::Object root = archive.Root();
    if (root.ClassName() != "FavoriteCollection")
        throw std::runtime_error("The archive holds no favorites: its root is of the class \"" +
                                 root.ClassName() + "\"");
    FavoriteCollection collection;
    collection.name = root.DecodeString("name");
    if (const boost::optional<Platform::KeyedArchive::Object> contents = root.DecodeObject("contents"))
        for (const Platform::KeyedArchive::Object& element : contents->ArrayElements()) {
            if (element.ClassName() != "Favorite")
                throw std::runtime_error("The favorites hold an object of the class \"" +
                                         element.ClassName() + "\"");
            collection.contents.push_back(Favorite::Decode(element));
        }
    return collection;
}

Utilities::CFTypeRef FavoriteCollection::Dictionary() const {
    const Utilities::CFTypeRef dictionary = NewDictionary();
    SetString(dictionary, "name", name);
    const Utilities::CFTypeRef array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks), false);
    for (const Favorite& favorite : contents)
        CFArrayAppendValue(CFMutableArrayRef(const_cast<__CFType*>(array.get())),
                           favorite.Dictionary().get());
    CFDictionarySetValue(Mutable(dictionary), Utilities::MakeCFString("contents").get(), array.get());
    return dictionary;
}
