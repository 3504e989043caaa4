/*
 * Builds the empty record; name{} zeroes the whole array.
 */
#include "Protocols/CodedFFname.h"

CodedFFname::CodedFFname()
    : ldate(0), size(0), permissions(0), kindindex(0), ownerindex(0), groupindex(0), code(0),
      authentication(UInt8(LegacyAuthMethod::None)), encrypt(0), name{} {}
