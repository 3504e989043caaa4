#include "Application/Items/ItemAccessSpec.h"

#include <istream>
#include <ostream>

ItemAccessSpec::ItemAccessSpec() : mLocation(new RemoteItemSpec) {}

ItemAccessSpec::ItemAccessSpec(const RemoteItemSpecPtr& location, const SessionOptions& options)
    : mLocation(location), mOptions(options) {}

ItemAccessSpec::ItemAccessSpec(std::istream& stream)
    : mLocation(new RemoteItemSpec(stream)), mOptions(stream) {}

void ItemAccessSpec::WriteToStream(std::ostream& stream) const {
    RemoteItemSpec::WriteToStream(stream, *mLocation);
    mOptions.WriteToStream(stream);
}

bool operator==(const ItemAccessSpec& a, const ItemAccessSpec& b) {
    QUARN_ASSERT(a.GetLocation() && b.GetLocation());
    return *a.GetLocation() == *b.GetLocation() && a.GetOptions() == b.GetOptions();
}

bool operator!=(const ItemAccessSpec& a, const ItemAccessSpec& b) {
    return !(a == b);
}
