// Stands in for the platform's error object: a domain text, a code and a dictionary of user
// information, for the platform interfaces that want one (notifications about finished
// downloads carry one).
#pragma once

#include <map>
#include <string>

namespace Platform {

struct ErrorObject {
    std::string domain;
    long code = 0;
    std::map<std::string, std::string> userInfo;
};

} // namespace Platform
