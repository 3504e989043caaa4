/*
 * Keeps heap copies of C strings in one block that Append grows in steps; the destructor frees
 * copies, then block.
 */
#include "Utilities/ArgumentVector.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const SInt32 kCapacityStep = 10;

} // namespace

ArgumentVector::ArgumentVector()
    : mArguments(static_cast<char**>(std::calloc(kCapacityStep, sizeof(char*)))), mCount(0),
      mCapacity(kCapacityStep) {
    if (!mArguments)
        throw std::bad_alloc();
}

ArgumentVector::~ArgumentVector() {
    for (SInt32 i = 0; i < mCount; ++i)
        std::free(mArguments[i]);
    std::free(mArguments);
}

void ArgumentVector::Append(const char* s) {
    // The slot after the last argument always holds the terminating null.
    if (mCount >= mCapacity - 1) {
        // With capacity 10 the tenth Append grows to 20: nine arguments and the null fill it.
        char** grown =
            static_cast<char**>(std::realloc(mArguments, (mCapacity + kCapacityStep) * sizeof(char*)));
        if (!grown)
            throw std::bad_alloc();
        mArguments = grown;
        mCapacity += kCapacityStep;
    }
    char* copy = strdup(s);
    if (!copy)
        throw std::bad_alloc();
    mArguments[mCount++] = copy;
    // realloc leaves the new slots unset, so the null is written each time.
    mArguments[mCount] = nullptr;
}
