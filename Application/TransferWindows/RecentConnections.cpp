#include "Application/TransferWindows/RecentConnections.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"

namespace {

struct Store {
    ShortcutCollectionSavedDataOptionalPtr mSavedData;
    RecentConnectionsNearestShortcut mNearestShortcut;
};

Store& TheStore() {
    static Store store;
    return store;
}

ShortcutCollectionSavedDataPtr LoadedStore() {
    Store& store = TheStore();
    if (!store.mSavedData) {
        ShortcutCollectionSavedDataPtr loaded =
            ShortcutCollectionSavedData::RecentConnectionsFromUserPreferences();
        NameRecentConnections(loaded->Collection());
        store.mSavedData = loaded;
    }
    return store.mSavedData;
}

const ShortcutCollectionView kStoredOrder(ShortcutCollectionPreferences::kSortStored, false);

std::string ServerKey(const RemoteItemSpec& location) {
    return location.GetServerSpec()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                                            RemoteItemSpec::kNoBrackets);
}

// Pass 1: one entry per server, the newest; a folder listed again keeps its older shortcut.
void KeepOnePerServer(ShortcutCollection& collection) {
    const unsigned int most = MaxRecentConnections.Get();
    std::map<std::string, int> firstSeen;
    for (int index = 0; index < collection.Count();) {
        const ShortcutPtr entry = collection.Item(index, kStoredOrder);
        const RemoteItemSpec& location = *entry->AccessSpec()->GetLocation();
        if (unsigned(index) >= most) {
            collection.Remove(index, kStoredOrder);
            continue;
        }
        const std::string key = ServerKey(location);
        const auto seen = firstSeen.find(key);
        if (seen == firstSeen.end()) {
            firstSeen.emplace(key, index);
            ++index;
            continue;
        }
        collection.Remove(index, kStoredOrder);
        const ShortcutPtr newer = collection.Item(seen->second, kStoredOrder);
        if (*newer->AccessSpec()->GetLocation() == location)
            collection.Replace(seen->second, kStoredOrder, entry);
    }
}

// The port of the location when it is not its protocol's default, else 0.
UInt16 PortShown(const RemoteItemSpec& location) {
    return location.GetPort() == location.GetProtocol().GetDefaultPort() ? 0 : location.GetPort();
}

// The title of an entry named after its user and host, the host followed by the port when asked.
std::string HostTitle(const RemoteItemSpec& location, bool withPort) {
    std::string host = location.GetHost();
    if (withPort && PortShown(location))
        host += ":" + std::to_string(PortShown(location));
    if (location.GetUser().empty())
        return (boost::format(Localize("%1%", "Recent connections: title part 1, no username")) % host).str();
    return (boost::format(Localize("%1%@%2%", "Recent connections: title part 1, with username")) %
            location.GetUser() % host)
        .str();
}

std::string WithFolder(const std::string& title, const RemoteItemSpec& location) {
    if (location.GetName().empty())
        return title;
    return (boost::format(Localize("%1% -- %2%", "Recent connections: title part 2, with path")) % title %
            location.GetName())
        .str();
}

} // namespace

void NameRecentConnections(const ShortcutCollectionPtr& collection) {
    QUARN_ASSERT(collection);
    KeepOnePerServer(*collection);

    // Pass 2: titles; pass 3: the servers of one user and host, told apart by their protocol and,
    // where their ports differ, by the port that is not the protocol's default.
    std::map<std::pair<std::string, std::string>, std::vector<ShortcutPtr>> hostTitled;
    const RecentConnectionsNearestShortcut& nearest = TheStore().mNearestShortcut;
    for (int index = 0; index < collection->Count(); ++index) {
        const ShortcutPtr entry = collection->Item(index, kStoredOrder);
        const RemoteItemSpec& location = *entry->AccessSpec()->GetLocation();
        const ShortcutPtr named = nearest ? nearest(location) : ShortcutPtr();
        if (named) {
            entry->SetName(
                WithFolder((boost::format(Localize("%1%", "Recent connections: title part 1, no username")) %
                            named->Name())
                               .str(),
                           location));
            continue;
        }
        entry->SetName(WithFolder(HostTitle(location, false), location));
        hostTitled[std::make_pair(location.GetUser(), location.GetHost())].push_back(entry);
    }
    for (const auto& group : hostTitled) {
        if (group.second.size() < 2)
            continue;
        bool portsDiffer = false;
        for (const ShortcutPtr& entry : group.second)
            portsDiffer = portsDiffer || PortShown(*entry->AccessSpec()->GetLocation()) !=
                                             PortShown(*group.second.front()->AccessSpec()->GetLocation());
        for (const ShortcutPtr& entry : group.second) {
            const RemoteItemSpec& location = *entry->AccessSpec()->GetLocation();
            entry->SetName(
                (boost::format("%1% (%2%)") % WithFolder(HostTitle(location, portsDiffer), location) %
                 location.GetConnectionTypeName())
                    .str());
        }
    }
}

Utilities::required_ptr<const ShortcutCollection> GetRecentConnections() {
    return LoadedStore()->Collection();
}

ShortcutCollectionSavedDataPtr GetRecentConnectionsSavedData() {
    return LoadedStore();
}

void AddRecentConnection(TransferWindow* window) {
    AddRecentConnection(
        *Deprecated::ItemAccessSpecForTransferWindowLocation(window, RemoteItemSpec::kOmitPassword, true));
}

void AddRecentConnection(const ItemAccessSpec& folder) {
    const ItemAccessSpecPtr withoutPassword(
        new ItemAccessSpec(folder.GetLocation()->WithoutPassword(), folder.GetOptions()));
    LoadedStore()->Collection()->Insert(0, ShortcutPtr(new Shortcut(withoutPassword, NewShortcutID())));
    UpdateRecentConnections();
}

void ClearRecentConnections() {
    const ShortcutCollectionSavedDataPtr store = LoadedStore();
    store->Collection()->Clear();
    store->Save();
}

void UpdateRecentConnections() {
    const ShortcutCollectionSavedDataPtr store = LoadedStore();
    NameRecentConnections(store->Collection());
    store->Save();
}

void SetRecentConnectionsNearestShortcut(RecentConnectionsNearestShortcut find) {
    TheStore().mNearestShortcut = std::move(find);
}

void ResetRecentConnections() {
    TheStore().mSavedData.reset();
}
