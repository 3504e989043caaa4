// The names a person types into a field that takes the name of one item (a rename, a new folder,
// Put as, Get Info's name), and whether the field takes each: a "/" anywhere would make a path,
// which such a field refuses with kSlashRefusal and never sends.
#pragma once

#include <vector>

#include "Utilities/ServerTypes.h"

struct TypedNameCase {
    const char* text;
    bool taken;
};

inline const std::vector<TypedNameCase>& TypedNameCases() {
    static const std::vector<TypedNameCase> cases = {
        {"inner/moved.txt", false},        {"bad/name", false},
        {"/at-the-root", false},           {"trailing/", false},
        {"../moved.txt", false},           {"two words.txt", true},
        {"dash-and_underscore.txt", true}, {"several.dots.txt", true},
    };
    return cases;
}

constexpr const char* kSlashRefusal = "A name cannot contain \"/\".";

// A "\" in a typed name, over server types: where "\" separates folders too (the Windows types)
// the field refuses it with kBackslashRefusal, elsewhere it is a name's own character.
struct BackslashNameCase {
    const char* text;
    ServerType server;
    bool taken;
};

inline const std::vector<BackslashNameCase>& BackslashNameCases() {
    static const std::vector<BackslashNameCase> cases = {
        {"inner\\moved.txt", ServerType::WindowsNT, false}, {"\\at-the-root", ServerType::WFTPD, false},
        {"trailing\\", ServerType::WindowsCE, false},       {"inner\\moved.txt", ServerType::Unix, true},
        {"inner\\moved.txt", ServerType::SFTP, true},
    };
    return cases;
}

constexpr const char* kBackslashRefusal = "A name cannot contain \"\\\" on this server.";
