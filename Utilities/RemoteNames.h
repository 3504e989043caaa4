// Remote names as the engines keep them: UTF-8 text, decoded from the connection's encoding. A name
// that is not valid in that encoding (a file a program made with bytes of another encoding, a
// broken upload) is still an item the user must be able to get, rename and delete, so it is kept
// as its bytes: each byte that cannot be read travels inside the text as the code point
// U+DC80 + byte (written as the three bytes ED B2 80 to ED B3 BF), which no well-formed UTF-8
// text holds, and goes back to the server as that byte. The readable parts of such a name are
// kept as the server wrote them. A name the server wrote validly holds no such byte: from a UTF-8
// connection it is the server's bytes, in whatever normalization form the server keeps it (a name
// made on macOS is decomposed), so that it goes back as it came; from another encoding it is
// decoded and normalized as before. A UTF-8 name goes to a UTF-8 connection as it is.
//
// Where a name is shown, written to the transcript or made into a local file name, each kept byte
// is U+FFFD.
#pragma once

#include <string>

#include "Utilities/TextEncoding.h"

// The name of the server's bytes in the encoding. Never throws.
std::string RemoteNameFromBytes(const std::string& bytes, Utilities::TextEncoding encoding);
// The server's bytes of a name: the kept bytes as they came, the rest encoded. Throws
// Utilities::TextEncodingError for text the encoding cannot hold.
std::string RemoteNameToBytes(const std::string& name, Utilities::TextEncoding encoding);
// Whether the name holds a kept byte.
bool HoldsKeptBytes(const std::string& name);
// The name with U+FFFD for each kept byte: well-formed UTF-8 whatever it holds.
std::string DisplayedRemoteName(const std::string& name);
// Whether DisplayedRemoteName gives the name back as it is (well-formed UTF-8 holds no kept byte),
// so that a caller may show the name without the copy.
bool IsDisplayedAsItIs(const std::string& name);
