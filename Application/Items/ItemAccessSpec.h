// What a shortcut, a command, a drag or a script points at: the address of a remote item with the
// options of the session that reaches it. Both fields are fixed at construction; the address object
// itself is shared with whoever else holds it. Access specs travel as shared pointers.
//
// Stream form: the location's stream form (its info, then its URL), then the options' stream form.
#pragma once

#include <iosfwd>

#include <boost/shared_ptr.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SessionOptions.h"

class ItemAccessSpec {
public:
    // An empty address with default options: what an archive loader fills.
    ItemAccessSpec();
    // Shares the location, which must not be empty.
    ItemAccessSpec(const RemoteItemSpecPtr& location, const SessionOptions& options);
    explicit ItemAccessSpec(std::istream& stream);

    RemoteItemSpecPtr GetLocation() const { return mLocation; }
    const SessionOptions& GetOptions() const { return mOptions; }

    void WriteToStream(std::ostream& stream) const;

private:
    Utilities::required_ptr<RemoteItemSpec> mLocation;
    SessionOptions mOptions;
};

typedef boost::shared_ptr<ItemAccessSpec> ItemAccessSpecPtr;
typedef boost::shared_ptr<const ItemAccessSpec> ItemAccessSpecConstPtr;
// May be empty.
typedef boost::shared_ptr<const ItemAccessSpec> ItemAccessSpecConstOptionalPtr;

// Equal locations (the password ignored) and equal retry counts.
bool operator==(const ItemAccessSpec& a, const ItemAccessSpec& b);
bool operator!=(const ItemAccessSpec& a, const ItemAccessSpec& b);
