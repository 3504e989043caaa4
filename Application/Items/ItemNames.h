// What a name or path that goes to a server may hold: one check for every command and every field.
//
// No name or path holds a CR, LF or NUL: it would end or cut an FTP command line, or reach ssh as
// part of the name. A name the user types for one item (a rename, a new folder, Put as, the name
// field of Get Info) is a name, never a path: it holds no "/" either, so that it can neither move
// the item nor make a folder elsewhere. Paths (a move's destination, a command file's or a mirror
// document's location) keep their slashes.
//
// Any thread.
#pragma once

#include <string>

#include <boost/optional.hpp>

enum class NameUse {
    kPath,      // a path or a name from a listing: slashes allowed
    kTypedName, // the name of one item, as the user typed it
};

bool NameIsSendable(const std::string& name, NameUse use);

// What the user reads when a typed name is refused: the message and its explanation.
struct NameRefusal {
    std::string message;
    std::string explanation;
};
// None for a name NameIsSendable takes as a typed name.
boost::optional<NameRefusal> TypedNameRefusal(const std::string& name);
