#include "Application/RecentConnections.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "Application/SecurityOptions.h"
#include "Application/TransferWindowAccessSpecs.h"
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

// The label that tells apart entries of one user and host.
std::string ProtocolLabel(const RemoteItemSpec& location) {
    const IProtocol& protocol = location.GetProtocol();
    if (protocol == IProtocol::FTP)
        return "FTP";
    if (protocol == IProtocol::SFTP)
        return "SFTP";
    switch (location.GetSecurityOptions()->GetAuthType()) {
    case SecurityOptions::auth_KerberosV4:
        return "FTP with KClient";
    case SecurityOptions::auth_GSSAPI:
        return "FTP with GSSAPI";
    case SecurityOptions::auth_TLS:
        return "FTP with TLS/SSL";
    default:
        return "FTP";
    }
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

} // namespace

void NameRecentConnections(const ShortcutCollectionPtr& collection) {
    QUARN_ASSERT(collection);
    KeepOnePerServer(*collection);

    // Pass 2: titles; pass 3: servers that only the protocol tells apart.
    std::map<std::pair<std::string, std::string>, std::vector<ShortcutPtr>> hostTitled;
    const RecentConnectionsNearestShortcut& nearest = TheStore().mNearestShortcut;
    for (int index = 0; index < collection->Count(); ++index) {
        const ShortcutPtr entry = collection->Item(index, kStoredOrder);
        const RemoteItemSpec& location = *entry->AccessSpec()->GetLocation();
        std::string title;
        const ShortcutPtr named = nearest ? nearest(location) : ShortcutPtr();
        if (named) {
            title = (boost::format(Localize("%1%", "Recent connections: title part 1, no username")) %
                     named->Name())
                        .str();
        } else {
            if (!location.GetUser().empty())
                title =
                    (boost::format(Localize("%1%@%2%", "Recent connections: title part 1, with username")) %
                     location.GetUser() % location.GetHost())
                        .str();
            else
                title = (boost::format(Localize("%1%", "Recent connections: title part 1, no username")) %
                         location.GetHost())
                            .str();
            hostTitled[std::make_pair(location.GetUser(), location.GetHost())].push_back(entry);
        }
        if (!location.GetName().empty())
            title = (boost::format(Localize("%1% -- %2%", "Recent connections: title part 2, with path")) %
                     title % location.GetName())
                        .str();
        entry->SetName(title);
    }
    for (const auto& group : hostTitled) {
        if (group.second.size() < 2)
            continue;
        for (const ShortcutPtr& entry : group.second)
            entry->SetName((boost::format("%1% (%2%)") % entry->Name() %
                            ProtocolLabel(*entry->AccessSpec()->GetLocation()))
                               .str());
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
