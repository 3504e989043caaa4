// Line-end conversion of text held in a handle, chunk by chunk.
#pragma once

#include "Platform/MacTypes.h"

enum : short {
    kLineEndingsCR = 1,
    kLineEndingsLF = 2,
    kLineEndingsCRLF = 3,
};

// Turns every CR, LF and CR LF of the text into the line end of mode (kLineEndingsCR, LF or
// CRLF; any other mode leaves the text alone), also when a CR LF pair is split between chunks:
// a CR that ends a chunk other than the last is held back in *pendingCR and put in front of the
// next chunk. The handle keeps its lock state but may move. Returns noErr, or the Memory Manager's
// status when memory runs out: the text then stays unconverted (a held CR put in front of it, or
// still held in *pendingCR when even that failed).
OSErr convert_line_endings(Handle text, short mode, Boolean* pendingCR, Boolean lastChunk);
