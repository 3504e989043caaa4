#include "Application/Items/ItemNames.h"

#include <cstring>

#include "Utilities/Localize.h"

namespace {

bool Holds(const std::string& name, char c) {
    return std::memchr(name.data(), c, name.size()) != nullptr;
}

bool HoldsLineBreakOrNul(const std::string& name) {
    return Holds(name, '\r') || Holds(name, '\n') || Holds(name, '\0');
}

bool HoldsBackslashFolders(const std::string& name, ServerType server) {
    return ServerTypeInfoFor(server).backslashFolders && Holds(name, '\\');
}

} // namespace

bool NameIsSendable(const std::string& name, NameUse use, ServerType server) {
    return !HoldsLineBreakOrNul(name) &&
           (use == NameUse::kPath || (!Holds(name, '/') && !HoldsBackslashFolders(name, server)));
}

boost::optional<NameRefusal> TypedNameRefusal(const std::string& name, ServerType server) {
    if (NameIsSendable(name, NameUse::kTypedName, server))
        return boost::none;
    if (HoldsLineBreakOrNul(name))
        return NameRefusal{
            Localize("A name cannot contain a line break or a NUL character.",
                     "Typed name refusal: line break"),
            Localize("Type the name on one line.", "Typed name refusal: line break, explanation")};
    if (!Holds(name, '/'))
        return NameRefusal{
            Localize("A name cannot contain \"\\\" on this server.", "Typed name refusal: backslash"),
            Localize("On this server, \"\\\" separates the folders of a path as \"/\" does: a name with one "
                     "would move the item or make the folder somewhere else. Type the name without it.",
                     "Typed name refusal: backslash, explanation")};
    return NameRefusal{
        Localize("A name cannot contain \"/\".", "Typed name refusal: slash"),
        Localize("On the server, \"/\" separates the folders of a path: a name with one would move the item "
                 "or make the folder somewhere else. Type the name without it.",
                 "Typed name refusal: slash, explanation")};
}
