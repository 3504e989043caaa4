/*
 * Turns errno values into File Manager statuses by searching a constant table from the top, so
 * callers share a single mapping.
 */
#include "Platform/FileManagerTypes.h"

#include <cerrno>

namespace {

// The mapping runs one way: ENOTEMPTY, EBUSY and ETXTBSY all become fBsyErr, so a status cannot be
// turned back into its errno.
const struct {
    int error;
    OSErr status;
} kErrnoStatuses[] = {
    {0, noErr},
    {ENOENT, fnfErr},
    {ENOTDIR, dirNFErr},
    {EEXIST, dupFNErr},
    {ENOTEMPTY, fBsyErr},
    {EBUSY, fBsyErr},
    {ETXTBSY, fBsyErr},
    {EACCES, afpAccessDenied},
    {EPERM, permErr},
    {EROFS, wPrErr},
    {ENOSPC, dskFulErr},
    {EDQUOT, dskFulErr},
    {ENAMETOOLONG, errFSNameTooLong},
    {EINVAL, paramErr},
    {EISDIR, notAFileErr},
    {ELOOP, fnfErr},
    {EMFILE, tmfoErr},
    {ENFILE, tmfoErr},
    {EIO, ioErr},
    {EXDEV, diffVolErr},
    {ENOMEM, memFullErr},
    {EFBIG, fileBoundsErr},
    {EOVERFLOW, fileBoundsErr},
    {EBADF, rfNumErr},
    {ENODEV, nsvErr},
    {ENXIO, nsvErr},
    {ESTALE, nsvErr},
    {EMLINK, dirFulErr},
    {EOPNOTSUPP, errFSOperationNotSupported},
};

} // namespace

OSErr FSStatusFromErrno(int error) {
    // Zero has its own entry, so success does not fall through to ioErr.
    for (const auto& entry : kErrnoStatuses)
        if (entry.error == error)
            return entry.status;
    return ioErr;
}
