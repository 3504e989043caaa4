// Conversions between the model and the legacy 'curl' record (curl.h): the security options travel
// in the record's method and protect bytes, the item information in its kind, date and size, the
// retry count in its retries field.
//
// Dates: the record counts seconds since 1904, the model seconds since 1970 (2082844800 less).
#pragma once

#include <boost/shared_ptr.hpp>

#include "Application/ItemAccessSpec.h"
#include "Application/RemoteItemSpec.h"
#include "Application/curl.h"

namespace Deprecated {

// The record's URL is read as UTF-8, then in the preferred encoding (PreferredEncoding), then Mac
// OS Roman, with the security options of its method and protect bytes merged in. Throws
// RemoteItemSpec::URLParseError when it does not parse.
RemoteItemSpecPtr RemoteItemSpecForCurl(const curl& record);
// A new record named after the item (the host for a root), with the URL in UTF-8, the password
// only when asked.
curl CurlForRemoteItemSpec(const boost::shared_ptr<const RemoteItemSpec>& spec,
                           RemoteItemSpec::EIncludePassword includePassword);

ItemAccessSpecPtr ItemAccessSpecForCurl(const curl& record);
curl CurlForItemAccessSpec(const ItemAccessSpec& spec, RemoteItemSpec::EIncludePassword includePassword);

} // namespace Deprecated
