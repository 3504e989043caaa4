// Localized strings: every text the user sees is written in English at its call site and looked
// up by that text in the bundle's strings tables; a missing translation yields the key itself.
// Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include <boost/format.hpp>
#include <boost/optional.hpp>

#include "Platform/CoreFoundation.h"

// The translation of key from the default table, else key. The comment is for translators only.
std::string Localize(const char* key, const char* comment);
std::string LocalizeString(const std::string& key);
boost::optional<std::string> TryLocalizeString(const std::string& key);
boost::optional<std::string> TryLocalizeStringFromTable(const std::string& table, const std::string& key);
// Marks a key for translators whose translation LocalizedFormat looks up after formatting.
std::string Unlocalized(const char* key, const char* comment);

// The UTF-8 text of a string (not null).
std::string CFStringToStdString(CFStringRef string);

namespace Detail {
boost::format LocalizedFormatFed(boost::format formatter, const std::string& key,
                                 const std::function<void(boost::format&)>& feedFirst);
}

// Formats key with its first argument and prefers a translation of the text so formatted; the
// placeholders the first argument leaves are kept as their own text. Returns the formatter ready for
// the caller's next arguments.
template <class T> boost::format LocalizedFormat(const std::string& key, const T& first) {
    return Detail::LocalizedFormatFed(boost::format(key), key, [&first](boost::format& f) { f % first; });
}

// The localized format of key (with its translator's comment) filled with one or two texts.
std::string Format1(const char* key, const char* comment, const std::string& first);
std::string Format2(const char* key, const char* comment, const std::string& first,
                    const std::string& second);
