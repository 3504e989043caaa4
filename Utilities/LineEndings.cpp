/*
 * Converts a chunk of text by writing it with the new line ends into a temporary handle, then
 * copying the result back over the caller's handle. A CR that ends a chunk may be the first half
 * of a pair, so it waits in the caller's flag until the next call. The chunks of one text must
 * therefore come in order and with the same flag.
 */
#include "Utilities/LineEndings.h"

#include "Platform/MemoryManager.h"
#include "Utilities/Handle.h"

namespace {

// Resizes a handle that may be locked: unlocked for the resize, its state restored after.
OSErr ResizeKeepingState(Handle handle, Size size) {
    SInt8 state = HGetState(handle);
    HUnlock(handle);
    OSErr status = grow_handle(handle, size);
    HSetState(handle, state);
    return status;
}

} // namespace

OSErr convert_line_endings(Handle text, short mode, Boolean* pendingCR, Boolean lastChunk) {
    if (mode != kLineEndingsCR && mode != kLineEndingsLF && mode != kLineEndingsCRLF)
        return noErr;
    // An empty last chunk still releases a held CR: the text becomes that single byte and is
    // converted below.
    if (*pendingCR) {
        Size size = GetHandleSize(text);
        if (OSErr status = ResizeKeepingState(text, size + 1))
            return status; // the CR stays held
        // BlockMoveData copes with overlap, so the bytes shift up first and the CR then takes the
        // freed place.
        BlockMoveData(*text, *text + 1, size);
        (*text)[0] = '\r';
        *pendingCR = false;
    }

    const char* lineEnd = mode == kLineEndingsCR ? "\r" : mode == kLineEndingsLF ? "\n" : "\r\n";
    const Size lineEndLength = mode == kLineEndingsCRLF ? 2 : 1;
    const Size length = GetHandleSize(text);
    Size capacity = (mode == kLineEndingsCRLF ? 2 : 1) * length + 1;
    OSErr status = noErr;
    Handle converted = TempNewHandle(capacity, &status);
    if (!converted)
        return status ? status : OSErr(memFullErr);

    Size written = 0;
    bool holdCR = false;
    for (Size i = 0; i < length; ++i) {
        // Keeps more room than the two bytes a round can write: 10 bytes in LF mode start with 11
        // and grow to 111 once 8 are written.
        if (capacity - written < 4) {
            if ((status = grow_handle(converted, capacity + 100)) != noErr) {
                DisposeHandle(converted);
                return status;
            }
            capacity += 100;
        }
        const char byte = (*text)[i];
        if (byte != '\r' && byte != '\n') {
            (*converted)[written++] = byte;
            continue;
        }
        if (byte == '\r' && i + 1 == length && !lastChunk) {
            holdCR = true;
            break;
        }
        if (byte == '\r' && i + 1 < length && (*text)[i + 1] == '\n')
            ++i;
        BlockMoveData(lineEnd, *converted + written, lineEndLength);
        written += lineEndLength;
    }

    if ((status = ResizeKeepingState(text, written)) == noErr) {
        BlockMoveData(*converted, *text, written);
        *pendingCR = holdCR;
    }
    DisposeHandle(converted);
    return status;
}
