#include "Utilities/Preferences.h"

#include <boost/bind/bind.hpp>

#include "Utilities/TextEncoding.h"

using boost::placeholders::_1;

Preference<unsigned int> PreferredEncoding(513, boost::bind(IsSupportedTextEncoding, _1), false);
Preference<unsigned int>
    PreferredNormalizationForm(2, boost::bind(IsOneOf<unsigned int>, _1, std::vector<unsigned int>{2, 0}),
                               false);

Preference<bool> EncodedNames(false, boost::bind(AnyValue), false);
Preference<bool> UseFTPSTOUCommand(false, boost::bind(AnyValue), false);
Preference<bool> StripTrailingSpacesOnUpload(true, boost::bind(AnyValue), false);
Preference<bool> KilobyteIs1024Bytes(false, boost::bind(AnyValue), false);
