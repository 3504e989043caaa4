// The property-list archive forms of the remote item model (Utilities/serialization): the keys and
// their order are a stored format.
//
//   RemoteItemSpec   "URL": the URL in UTF-8 without password or brackets; loading parses it (UTF-8
//                    only, no given options) and throws RemoteItemSpec::URLParseError when it does
//                    not parse. The info is not part of it.
//   RemoteItemInfo   "Size", "Modification time", "Folder", "Alias", "File", "Size" (RemoteItemInfo.h)
//   SessionOptions   "Retries"
//   Deprecated::SessionOptions_v1   "Authentication", "Protection", "Retries"
//   ItemAccessSpec   "Options", "Location", "Info". Loading reads "Options" in the older form, whose
//                    security settings, when both are there, are given to the location unless it is
//                    SFTP, so that shortcuts saved by older versions keep them.
#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/ItemAccessSpec.h"
#include "Application/RemoteItemInfo.h"
#include "Application/RemoteItemSpec.h"
#include "Application/SessionOptions.h"

namespace boost {
namespace serialization {

template <class Archive> void save(Archive& archive, const RemoteItemSpec& spec, const unsigned int) {
    const std::string url =
        spec.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
    archive << make_nvp("URL", url);
}

template <class Archive> void load(Archive& archive, RemoteItemSpec& spec, const unsigned int) {
    std::string url;
    archive >> make_nvp("URL", url);
    spec = RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                          SecurityOptionsOptionalPtr(), {});
}

template <class Archive> void save(Archive& archive, const SessionOptions& options, const unsigned int) {
    const UInt32 retries = options.GetRetries();
    archive << make_nvp("Retries", retries);
}

template <class Archive> void load(Archive& archive, SessionOptions& options, const unsigned int) {
    UInt32 retries = 0;
    archive >> make_nvp("Retries", retries);
    options.SetRetries(retries);
}

template <class Archive>
void serialize(Archive& archive, Deprecated::SessionOptions_v1& options, const unsigned int) {
    archive& make_nvp("Authentication", options.authentication);
    archive& make_nvp("Protection", options.protection);
    archive& make_nvp("Retries", options.retries);
}

template <class Archive> void save(Archive& archive, const ItemAccessSpec& spec, const unsigned int) {
    const RemoteItemSpecPtr location = spec.GetLocation();
    const boost::shared_ptr<RemoteItemInfo> info = location->GetInfo();
    archive << make_nvp("Options", spec.GetOptions());
    archive << make_nvp("Location", location);
    archive << make_nvp("Info", info);
}

template <class Archive> void load(Archive& archive, ItemAccessSpec& spec, const unsigned int) {
    Deprecated::SessionOptions_v1 legacy;
    RemoteItemSpecPtr location;
    boost::shared_ptr<RemoteItemInfo> info;
    archive >> make_nvp("Options", legacy);
    archive >> make_nvp("Location", location);
    if (legacy.authentication && legacy.protection && location->GetProtocol() != IProtocol::SFTP)
        location->SetSecurityOptions(
            SecurityOptionsPtr(new SecurityOptions(*legacy.authentication, *legacy.protection)));
    archive >> make_nvp("Info", info);
    location->SetInfo(info);
    SessionOptions options;
    options.SetRetries(legacy.retries);
    spec = ItemAccessSpec(location, options);
}

} // namespace serialization
} // namespace boost

BOOST_SERIALIZATION_SPLIT_FREE(RemoteItemSpec)
BOOST_SERIALIZATION_SPLIT_FREE(SessionOptions)
BOOST_SERIALIZATION_SPLIT_FREE(ItemAccessSpec)
