/*
 * Keeps one constant row of facts and path rules for each kind of server and finds it by using the
 * server's code as an array index. ServerTypeInfoFor is the way in from other files; a code
 * without a row gets a separate fallback row, so callers receive a valid reference that lasts as
 * long as the program. The lookup relies on the rows standing in code order, which is checked
 * while compiling.
 */
#include "Utilities/ServerTypes.h"

#include <ostream>

namespace {

using T = ServerType;
using J = RemoteJoinRule;
using P = RemotePathRule;
using C = RemoteCompareRule;
// These stand for the flags in the rows below. The values are matched to ServerTypeInfo by
// position, so a field added in the middle of that struct needs a value at the same place in each
// row, the fallback row included.
constexpr bool y = true, n = false;

// clang-format off
constexpr ServerTypeInfo kServerTypes[] = {
    // type, name,                   slash, unix, mac, folder slash, "\" folders, join, resolve, relative, compare
    {T::Unclassified, "not classified yet",    y, n, n, y, n, J::Plain, P::None, P::None, C::Slash},
    {T::Unix, "Unix",                          y, y, n, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::VMS, "VMS",                            n, n, n, n, n, J::VMS, P::None, P::None, C::Exact},
    {T::MacOS, "classic Mac OS server",        y, y, y, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::VMCMS, "VM/CMS or VM/ESA",             n, n, n, n, n, J::Plain, P::None, P::None, C::Exact},
    {T::DCTS, "DCTS",                          n, n, n, n, n, J::Plain, P::None, P::None, C::Exact},
    {T::TCPConnectSlash, "TCP/Connect II whose current folder begins with \"/\"",
                                               y, n, y, y, n, J::Plain, P::None, P::None, C::Exact},
    {T::TCPConnect, "TCP/Connect II",          y, n, y, y, n, J::Plain, P::None, P::None, C::Exact},
    {T::MacOther, "another Macintosh server product",
                                               y, y, y, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::MachTen, "MachTen",                    y, y, n, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::WFTPD, "WFTPD (DOS and Windows)",      y, y, n, y, y, J::DOS, P::DOS, P::DOS, C::DOS},
    {T::WindowsNT, "Windows NT",               y, y, n, y, y, J::WindowsNT, P::Slash, P::Slash, C::Slash},
    {T::AppleShareIP, "AppleShare IP",         y, y, y, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::NetWare, "NetWare, or an unrecognised system whose current folder begins with \"/\"",
                                               y, y, n, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::SFTP, "SFTP server",                   y, n, n, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::MVS, "MVS",                            n, n, n, n, n, J::Plain, P::None, P::None, C::Exact},
    {T::WebSTAR, "WebSTAR",                    y, y, y, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::PSOS, "pSOS",                          y, y, n, n, n, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::WindowsCE, "Windows CE",               y, y, n, y, y, J::Slash, P::Slash, P::Slash, C::Slash},
    {T::OS400, "OS/400",                       n, n, n, y, n, J::Slash, P::Slash, P::Slash, C::Slash},
};
// The cast is well defined because ServerType has a fixed underlying type, so it can hold -1
// although no enumerator has that value.
const ServerTypeInfo kUnknownServerType =
    {T(-1), "(never set)",                     n, n, n, y, n, J::Plain, P::None, P::None, C::Exact};
// clang-format on
constexpr SInt32 kServerTypeCount = sizeof kServerTypes / sizeof kServerTypes[0];

// A code is its row's index.
constexpr bool InCodeOrder() {
    // This walks the rows that exist. A new code at the end of the enum needs its own row as well,
    // or ServerTypeInfoFor gives the fallback row for it.
    for (SInt32 code = 0; code < kServerTypeCount; ++code)
        if (kServerTypes[code].type != ServerType(code))
            return false;
    return true;
}
static_assert(InCodeOrder(), "the rows of kServerTypes are in the order of their codes");

} // namespace

std::ostream& operator<<(std::ostream& out, ServerType type) {
    // A scoped enum does not convert to a number by itself; with the cast, ServerType::SFTP prints
    // as 14.
    return out << static_cast<SInt32>(type);
}

const ServerTypeInfo& ServerTypeInfoFor(ServerType type) {
    const SInt32 code = static_cast<SInt32>(type);
    // The code is signed, so both bounds are needed: -1 and 20 get the fallback row, 0 and 19 the
    // first and last rows of the table.
    if (code >= 0 && code < kServerTypeCount)
        return kServerTypes[code];
    return kUnknownServerType;
}
