/*
 * Finds the session's kind for an engine error by scanning the FTP table, then the SFTP table, the
 * first match winning.
 */
#include "Protocols/ErrorKinds.h"

#include <iterator>
#include <utility>

#include "Protocols/FTPErrors.h"
#include "Protocols/SFTPErrors.h"

ErrorKind error_kind(const DomainError& error) {
    const std::pair<const ErrorKindEntry*, const ErrorKindEntry*> tables[] = {
        {std::begin(kFTPErrorKinds), std::end(kFTPErrorKinds)},
        {std::begin(kSFTPErrorKinds), std::end(kSFTPErrorKinds)},
    };
    for (const auto& [first, last] : tables)
        for (const ErrorKindEntry* entry = first; entry != last; ++entry)
            if (entry->error == error)
                return entry->kind;
    // An unlisted code ends here, so is_kind is true for it when Other is asked for.
    return ErrorKind::Other;
}

bool is_kind(const DomainError& error, std::initializer_list<ErrorKind> kinds) {
    // Looked up once for the whole list; an empty list gives false.
    const ErrorKind kind = error_kind(error);
    for (const ErrorKind one : kinds)
        if (one == kind)
            return true;
    return false;
}
