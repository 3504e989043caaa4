// Conversions between the model and the two legacy records: the 'curl' record (CurlRecord.h) and the
// listing record CodedFFname. The security options travel in the records' method and protect
// bytes, the item information in their kind codes, dates and sizes (and, for listing records,
// permissions, owner and group), the retry count in the 'curl' record's retries field; a listing
// record carries no session options.
//
// Dates: the records count seconds since 1904, the model seconds since 1970 (2082844800 less).
// Null address pointers fail an assertion.
#pragma once

#include <boost/shared_ptr.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/CurlRecord.h"
#include "Protocols/CodedFFname.h"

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

// The item that the entry names inside the folder parent, its information taken from the entry.
// The name is joined to the folder as the child constructor joins names; its errors pass through.
RemoteItemSpecPtr RemoteItemSpecForCodedFFname(const boost::shared_ptr<const RemoteItemSpec>& parent,
                                               const CodedFFname& entry);
// Copies what the entry knows into the address's information: kind, permissions (only when
// marked known), date, size, and the owner and group names of ListingNamesStringTable. What the
// entry does not know is left as it was.
void SetInfoFromCodedFFname(const RemoteItemSpecPtr& spec, const CodedFFname& entry);
// A new entry for the address: its name ("/" for a root without one), or with wholeURL its URL
// in UTF-8 with the password, cut to the field; the kind code, permissions, date, size (-1 when
// unknown) and the owner and group, entered in ListingNamesStringTable.
CodedFFname CodedFFnameForRemoteItemSpec(const boost::shared_ptr<const RemoteItemSpec>& spec, bool wholeURL);

// The child that the entry names inside the folder parent, with a copy of the parent's options.
ItemAccessSpecPtr ItemAccessSpecForCodedFFname(const ItemAccessSpec& parent, const CodedFFname& entry);
// The entry of the location; the options are not carried.
CodedFFname CodedFFnameForItemAccessSpec(const ItemAccessSpec& spec, bool wholeURL);

} // namespace Deprecated
