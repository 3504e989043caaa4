// The favorites of another client's keyed archive, as its classes "FavoriteCollection" and
// "Favorite" code them, each turned into the dictionary that the shortcut importers read. They only
// decode: nothing here writes an archive.
//
// Dictionary of a favorite: "Nickname", "RemoteHost", "InitialPath", "InitialLocalPath",
// "RemotePassword", "Protocol", "RemoteUser" (each only when the archive holds the text), then
// "StringEncoding" and "RemotePort" (numbers) and "FolderLinkingEnabled" and "PassiveModeEnabled"
// (booleans). The Dock-send and prompt-for-password flags are not carried. Of a collection: "name"
// (when it has one) and "contents", the dictionaries of its favorites in order.
//
// Any thread.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/serialization/version.hpp> // before plist_representation.h, whose optional.hpp needs it

#include "Platform/KeyedArchive.h"
#include "Utilities/CFHolders.h"
#include "Utilities/serialization/plist_representation.h"

struct Favorite {
    boost::optional<std::string> nickname, server, initialRemotePath, initialLocalPath, password, protocol,
        username;
    int stringEncoding = 0;
    bool folderLinkingEnabled = false;
    bool passiveModeEnabled = false;
    bool dockSendEnabled = false;
    int port = 0;
    bool promptForPassword = false;

    // The object's keys; a missing one gives none, 0 or false.
    static Favorite Decode(const Platform::KeyedArchive::Object& object);
    Utilities::CFTypeRef Dictionary() const;
};

struct FavoriteCollection {
    boost::optional<std::string> name;
    std::vector<Favorite> contents;

    // The archive's root, which must be a "FavoriteCollection" whose contents are "Favorite"
    // objects; std::runtime_error otherwise, as for an archive that does not read.
    static FavoriteCollection FromArchive(const std::string& bytes);
    Utilities::CFTypeRef Dictionary() const;
};
