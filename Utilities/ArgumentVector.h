// A growable, always NULL-terminated array of C string copies: the argument list of a child
// process, handed directly to execv and its kin (which copy it).
#pragma once

#include "Platform/MacTypes.h"

class ArgumentVector {
public:
    ArgumentVector();
    ~ArgumentVector();
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    // Appends a copy of s. Throws std::bad_alloc when the heap is exhausted.
    void Append(const char* s);

    char* const* Get() const { return mArguments; }
    SInt32 GetCount() const { return mCount; }
    SInt32 GetCapacity() const { return mCapacity; }

private:
    char** mArguments;
    SInt32 mCount;
    SInt32 mCapacity;
};
