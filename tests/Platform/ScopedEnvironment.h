// Sets environment variables (or removes them, for a null value) for a scope and restores them
// after it; and the user-locale override of Platform/UserLocale.h likewise.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/UserLocale.h"

class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> settings) {
        for (auto& setting : settings) {
            const char* old = getenv(setting.first);
            mSaved.emplace_back(setting.first, old ? boost::optional<std::string>(old) : boost::none);
            if (setting.second)
                setenv(setting.first, setting.second, 1);
            else
                unsetenv(setting.first);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, boost::optional<std::string>>> mSaved;
};

class ScopedUserLocale {
public:
    explicit ScopedUserLocale(const std::string& id) { Platform::SetUserLocaleOverride(id); }
    ~ScopedUserLocale() { Platform::SetUserLocaleOverride(""); }
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;
};
