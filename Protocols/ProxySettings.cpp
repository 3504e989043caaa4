#include "Protocols/ProxySettings.h"

#include <algorithm>
#include <iterator>

#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

namespace {

// Which settings each FTP proxy login style needs.
struct ProxyStyleNeeds {
    ProxyStyle style;
    bool server;
    bool user;
    bool password;
};
const ProxyStyleNeeds kProxyStyleNeeds[] = {
    {ProxyStyle::SiteHostname, true, true, true},     {ProxyStyle::UserAfterLogon, true, true, true},
    {ProxyStyle::ProxyOpen, true, false, false},      {ProxyStyle::Transparent, false, true, true},
    {ProxyStyle::UserAtHost, true, false, false},     {ProxyStyle::FireIDAtHost, true, true, false},
    {ProxyStyle::UserAtHostFireID, true, true, true}, {ProxyStyle::UserAtFireIDAtHost, true, true, true},
};

void set_flag(bool* flag, bool value) {
    if (flag)
        *flag = value;
}

// Whether the tail of name equals entry (case ignored) on a domain boundary: the whole name, an
// entry that begins with '.', or a '.' before the tail.
bool domain_matches(const std::string& name, const std::string& entry) {
    if (entry.empty() || name.size() < entry.size())
        return false;
    const size_t start = name.size() - entry.size();
    if (compare_nocase(name.c_str() + start, entry.c_str()) != 0)
        return false;
    return start == 0 || entry[0] == '.' || name[start - 1] == '.';
}

} // namespace

const char* socks_version_name(int version) {
    switch (version) {
    case kSOCKS4:
        return "SOCKS v4";
    case kSOCKS43:
        return "SOCKS v4.3";
    case kSOCKS5:
        return "SOCKS v5";
    default:
        return "UNKNOWN SOCKS VERSION";
    }
}

bool is_proxy_style(ProxyStyle style) {
    return std::any_of(std::begin(kProxyStyleNeeds), std::end(kProxyStyleNeeds),
                       [style](const ProxyStyleNeeds& needs) { return needs.style == style; });
}

bool proxy_settings_incomplete(ProxyStyle style, bool* server_missing, bool* user_missing,
                               bool* password_missing) {
    ProxyStyleNeeds needs = {style, false, false, false};
    for (const ProxyStyleNeeds& row : kProxyStyleNeeds)
        if (row.style == style)
            needs = row;
    const bool server = needs.server && ProxyServer.Get().empty();
    const bool user = needs.user && ProxyUsername.Get().empty();
    const bool password = needs.password && ProxyPassword.Get().empty();
    set_flag(server_missing, server);
    set_flag(user_missing, user);
    set_flag(password_missing, password);
    return server || user || password;
}

bool host_in_dont_proxy_list(const char* host, const char* canonical_name) {
    const std::string list = DontProxyList.Get();
    const std::string canonical = canonical_name ? canonical_name : "";
    const char* const separators = " ,\r";
    for (size_t start = list.find_first_not_of(separators); start != std::string::npos;) {
        const size_t stop = list.find_first_of(separators, start);
        std::string entry = list.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        start = stop == std::string::npos ? stop : list.find_first_not_of(separators, stop);

        if (host && compare_nocase(entry.c_str(), host) == 0)
            return true;
        // A canonical name may be written fully qualified, with the root's '.'.
        if (!canonical.empty() && canonical.back() == '.' && entry.back() != '.')
            entry += '.';
        if (domain_matches(canonical, entry))
            return true;
    }
    return false;
}
