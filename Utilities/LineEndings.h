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
// next chunk. The handle keeps its lock state but may move. When memory runs out the text stays
// unconverted (with a held CR already put in front).
void convert_line_endings(Handle text, short mode, Boolean* pendingCR, Boolean lastChunk);
