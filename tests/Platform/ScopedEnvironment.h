// Sets environment variables (or removes them, for a null value) for a scope and restores them
// after it, telling GLib of changed folders; and the user-locale override of
// Platform/UserLocale.h likewise.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/UserLocale.h"
#include "tests/support/TestIsolation.h"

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
            mFolders = mFolders || IsFolderVariable(setting.first);
        }
        if (mFolders)
            TestSupport::FoldersMayHaveChanged();
    }
    ~ScopedEnvironment() {
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        if (mFolders)
            TestSupport::FoldersMayHaveChanged();
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static bool IsFolderVariable(const std::string& variable) {
        return variable == "HOME" || variable.compare(0, 4, "XDG_") == 0;
    }

    std::vector<std::pair<std::string, boost::optional<std::string>>> mSaved;
    // GLib reads the folder variables once: it is told of each change.
    bool mFolders = false;
};

class ScopedUserLocale {
public:
    explicit ScopedUserLocale(const std::string& id) { Platform::SetUserLocaleOverride(id); }
    ~ScopedUserLocale() { Platform::SetUserLocaleOverride(""); }
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;
};
