#include "Application/Shortcuts/WebViewMapping.h"

#include <initializer_list>

namespace {

const std::string& Marker() {
    static const std::string marker(WebViewMapping::kUserNameMarker);
    return marker;
}

// The location as parsed, less any password text: a mapping is stored and shared, and what it
// maps to must never carry a secret.
boost::shared_ptr<const RemoteItemSpec> WithoutPassword(const RemoteItemSpec& location) {
    return location.WithoutPassword();
}

std::string URLText(const RemoteItemSpec& location) {
    return location.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                           RemoteItemSpec::kNoBrackets);
}

const Utilities::TextEncodingList& UTF8Only() {
    static const Utilities::TextEncodingList list(Utilities::encodingUTF8);
    return list;
}

// Whether a location parsed from a pattern's text with the marker replaced is the pattern with
// the marker replaced, part for part: the value has stayed inside the parts it was put in.
bool FillsPattern(const RemoteItemSpec& parsed, const RemoteItemSpec& pattern, const std::string& value) {
    return parsed.GetProtocol() == pattern.GetProtocol() && parsed.GetPort() == pattern.GetPort() &&
           parsed.GetHost() == WebViewMappingText::ReplaceMarker(pattern.GetHost(), value) &&
           parsed.GetUser() == WebViewMappingText::ReplaceMarker(pattern.GetUser(), value) &&
           parsed.GetPath() == WebViewMappingText::ReplaceMarker(pattern.GetPath(), value);
}

} // namespace

namespace WebViewMappingText {

std::vector<std::string> PathComponents(const std::string& path, bool keepEmptyLast) {
    std::vector<std::string> components;
    if (path.empty())
        return components;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos) {
            std::string last = path.substr(start);
            if (!last.empty() || keepEmptyLast)
                components.push_back(std::move(last));
            return components;
        }
        components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

std::string JoinPathComponents(std::vector<std::string>::const_iterator begin,
                               std::vector<std::string>::const_iterator end) {
    std::string text;
    for (auto it = begin; it != end; ++it) {
        if (!text.empty())
            text += '/';
        text += *it;
    }
    return text;
}

bool MarkerMatch(const std::string& pattern, const std::string& candidate,
                 boost::optional<std::string>& bound) {
    const std::string::size_type at = pattern.find(Marker());
    if (at == std::string::npos)
        return candidate == pattern;
    const std::string prefix = pattern.substr(0, at);
    const std::string suffix = pattern.substr(at + Marker().size());
    if (candidate.size() <= prefix.size() + suffix.size())
        return false;
    if (bound)
        return candidate == prefix + *bound + suffix;
    if (candidate.compare(0, prefix.size(), prefix) != 0 ||
        candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    bound = candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    return true;
}

bool IsDefaultPageName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    for (const char* prefix : {"index.", "default.", "home.", "welcome."}) {
        const std::string::size_type length = std::char_traits<char>::length(prefix);
        if (lower.size() > length && lower.size() <= length + 5 && lower.compare(0, length, prefix) == 0 &&
            lower.find('.', length) == std::string::npos)
            return true;
    }
    return false;
}

bool IsMarkerValue(const std::string& value) {
    if (value.empty() || value == "." || value == ".." || value.find(Marker()) != std::string::npos)
        return false;
    for (const char c : value) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '~' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::string ReplaceMarker(const std::string& text, const std::string& value) {
    std::string result;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type at = text.find(Marker(), start);
        if (at == std::string::npos)
            return result + text.substr(start);
        result += text.substr(start, at - start);
        result += value;
        start = at + Marker().size();
    }
}

} // namespace WebViewMappingText

using namespace WebViewMappingText;

WebViewMapping::WebViewMapping(const std::string& serverURL, const std::string& webURL,
                               const Utilities::TextEncodingList& encodings, bool generalize)
    : mFTPItem(WithoutPassword(RemoteItemSpec(serverURL, encodings, SecurityOptionsOptionalPtr(), {}))),
      mWebItem(WithoutPassword(
          RemoteItemSpec(webURL, encodings, SecurityOptionsOptionalPtr(), IProtocol::GetWebProtocols()))),
      mHasUserNameMarker(serverURL.find(Marker()) != std::string::npos ||
                         webURL.find(Marker()) != std::string::npos) {
    if (generalize) {
        for (;;) {
            RemoteItemSpecPtr serverParent = mFTPItem->GetParent();
            RemoteItemSpecPtr webParent = mWebItem->GetParent();
            if (!serverParent || !webParent || mFTPItem->GetName() != mWebItem->GetName())
                break;
            mFTPItem = serverParent;
            mWebItem = webParent;
        }
    }
    mFTPURL = URLText(*mFTPItem);
    mWebURL = URLText(*mWebItem);
}

WebViewMappingPtr WebViewMapping::MakeGeneralized(const RemoteItemSpec& server, const RemoteItemSpec& web) {
    boost::shared_ptr<const RemoteItemSpec> serverItem(new RemoteItemSpec(server));
    boost::shared_ptr<const RemoteItemSpec> webItem(new RemoteItemSpec(web));
    if (IsDefaultPageName(web.GetName())) {
        if (server.GetName() == web.GetName())
            if (RemoteItemSpecPtr parent = server.GetParent())
                serverItem = parent;
        if (RemoteItemSpecPtr parent = web.GetParent())
            webItem = parent;
    }
    return WebViewMappingPtr(new WebViewMapping(URLText(*serverItem), URLText(*webItem), UTF8Only(), true));
}

RemoteItemSpecPtr WebViewMapping::Map(const boost::shared_ptr<const RemoteItemSpec>& item, int* score,
                                      bool ftpToWeb) const {
    if (!item)
        return RemoteItemSpecPtr();
    if (!mHasUserNameMarker)
        return MapDirectly(*item, score, ftpToWeb);
    // The concrete mapping is applied as it is: it is never instantiated again.
    const WebViewMappingPtr concrete = Instantiate(item, ftpToWeb);
    if (!concrete)
        return RemoteItemSpecPtr();
    return concrete->MapDirectly(*item, score, ftpToWeb);
}

RemoteItemSpecPtr WebViewMapping::MapDirectly(const RemoteItemSpec& item, int* score, bool ftpToWeb) const {
    const RemoteItemSpec& from = ftpToWeb ? *mFTPItem : *mWebItem;
    const boost::shared_ptr<const RemoteItemSpec>& to = ftpToWeb ? mWebItem : mFTPItem;
    if (item.GetProtocol() != from.GetProtocol() || item.GetHost() != from.GetHost() ||
        item.GetPort() != from.GetPort() || item.GetUser() != from.GetUser())
        return RemoteItemSpecPtr();

    const std::vector<std::string> fromComponents = PathComponents(from.GetPath(), false);
    const std::vector<std::string> itemComponents = PathComponents(item.GetPath(), true);
    if (itemComponents.size() < fromComponents.size())
        return RemoteItemSpecPtr();
    int matched = 0;
    for (std::size_t k = 0; k < fromComponents.size(); ++k) {
        if (fromComponents[k] != itemComponents[k])
            return RemoteItemSpecPtr();
        matched += int(fromComponents[k].size());
    }
    const std::string rest = JoinPathComponents(
        itemComponents.begin() + std::ptrdiff_t(fromComponents.size()), itemComponents.end());
    RemoteItemSpecPtr result(new RemoteItemSpec(to, rest));
    if (score)
        *score = matched;
    return result;
}

WebViewMappingPtr WebViewMapping::Instantiate(const boost::shared_ptr<const RemoteItemSpec>& item,
                                              bool ftpToWeb) const {
    if (!item)
        return WebViewMappingPtr();
    const RemoteItemSpec& from = ftpToWeb ? *mFTPItem : *mWebItem;
    if (item->GetProtocol() != from.GetProtocol() || item->GetPort() != from.GetPort())
        return WebViewMappingPtr();

    boost::optional<std::string> bound;
    if (!MarkerMatch(from.GetHost(), item->GetHost(), bound) ||
        !MarkerMatch(from.GetUser(), item->GetUser(), bound))
        return WebViewMappingPtr();
    const std::vector<std::string> fromComponents = PathComponents(from.GetPath(), false);
    const std::vector<std::string> itemComponents = PathComponents(item->GetPath(), true);
    for (std::size_t k = 0; k < fromComponents.size(); ++k)
        if (k >= itemComponents.size() || !MarkerMatch(fromComponents[k], itemComponents[k], bound))
            return WebViewMappingPtr();
    if (!bound || !IsMarkerValue(*bound))
        return WebViewMappingPtr();

    const std::string serverText = ReplaceMarker(mFTPURL, *bound);
    const std::string webText = ReplaceMarker(mWebURL, *bound);
    const RemoteItemSpecPtr server =
        RemoteItemSpec::TryCreateFromURL(serverText, UTF8Only(), SecurityOptionsOptionalPtr(), {});
    const RemoteItemSpecPtr web = RemoteItemSpec::TryCreateFromURL(
        webText, UTF8Only(), SecurityOptionsOptionalPtr(), IProtocol::GetWebProtocols());
    if (!server || !web || !FillsPattern(*server, *mFTPItem, *bound) ||
        !FillsPattern(*web, *mWebItem, *bound))
        return WebViewMappingPtr();
    WebViewMappingPtr concrete(new WebViewMapping(serverText, webText, UTF8Only(), false));
    // The marker can also arise where the value meets the pattern's own text; such a mapping
    // would stand for yet another one.
    if (concrete->HasUserNameMarker())
        return WebViewMappingPtr();
    return concrete;
}
