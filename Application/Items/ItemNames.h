// What a name or path that goes to a server may hold: one check for every command and every field.
//
// No name or path holds a CR, LF or NUL: it would end or cut an FTP command line, or reach ssh as
// part of the name. A name the user types for one item (a rename, a new folder, Put as, the name
// field of Get Info) is a name, never a path: it holds no "/" either, nor "\" on a server whose
// type takes "\" for a separator of folders too (ServerTypeInfo::backslashFolders), so that it can
// neither move the item nor make a folder elsewhere. Paths (a move's destination, a command file's
// or a mirror document's location) keep their separators.
//
// Any thread.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Utilities/ServerTypes.h"

enum class NameUse {
    kPath,      // a path or a name from a listing: slashes allowed
    kTypedName, // the name of one item, as the user typed it
};

// server: the type of the server the name goes to (only a typed name's separators depend on it).
bool NameIsSendable(const std::string& name, NameUse use, ServerType server);

// What the user reads when a typed name is refused: the message and its explanation.
struct NameRefusal {
    std::string message;
    std::string explanation;
};
// None for a name NameIsSendable takes as a typed name for the server.
boost::optional<NameRefusal> TypedNameRefusal(const std::string& name, ServerType server);
