// The names a person types into a field that takes the name of one item (a rename, a new folder,
// Put as, Get Info's name), and whether the field takes each: a "/" anywhere would make a path,
// which such a field refuses with kSlashRefusal and never sends.
#pragma once

#include <vector>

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
