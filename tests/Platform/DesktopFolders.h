// Desktop folders of a test's own: the user's data and configuration folders and the system's,
// empty but for the system's MIME database (a link to /usr/share/mime), named by the XDG variables
// (and no current desktop) while the environment is held; GLib and GIO are told of each change
// (ScopedEnvironment).
#pragma once

#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/Platform/ScopedEnvironment.h"

struct DesktopFolders {
    std::string data;         // XDG_DATA_HOME, with an empty "applications" folder
    std::string config;       // XDG_CONFIG_HOME
    std::string system;       // XDG_DATA_DIRS
    std::string systemConfig; // XDG_CONFIG_DIRS
    std::unique_ptr<ScopedEnvironment> environment;
};

// Names the folders in the environment again, for as long as folders.environment is held.
inline void NameDesktopFolders(DesktopFolders& folders) {
    folders.environment.reset();
    folders.environment.reset(new ScopedEnvironment{{"XDG_DATA_HOME", folders.data.c_str()},
                                                    {"XDG_CONFIG_HOME", folders.config.c_str()},
                                                    {"XDG_DATA_DIRS", folders.system.c_str()},
                                                    {"XDG_CONFIG_DIRS", folders.systemConfig.c_str()},
                                                    {"XDG_CURRENT_DESKTOP", nullptr}});
}

// Makes the folders below root (which exists) and sets the environment; false when the link to
// the MIME database cannot be made.
inline bool MakeDesktopFolders(const std::string& root, DesktopFolders& folders) {
    folders.data = root + "/data";
    folders.config = root + "/config";
    folders.system = root + "/system";
    folders.systemConfig = root + "/system-config";
    for (const std::string& folder :
         {folders.data, folders.data + "/applications", folders.config, folders.system, folders.systemConfig})
        mkdir(folder.c_str(), 0700);
    if (symlink("/usr/share/mime", (folders.system + "/mime").c_str()) != 0)
        return false;
    NameDesktopFolders(folders);
    return true;
}
