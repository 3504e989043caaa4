// One application on disk, and one known only by some of its keys. Here an application is a
// desktop entry: its file is the .desktop file and its bundle identifier the desktop-file id.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/CoreFoundation.h"
#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"
#include "Utilities/Icon.h"
#include "Utilities/MCFObject.h"

namespace Utilities {

// The reference while its item exists; none once it has been deleted or moved away.
boost::optional<FileRef> ExistingFileRef(const FSRef& ref);

class ApplicationRef {
public:
    // The item must exist (an assertion failure otherwise).
    explicit ApplicationRef(const FSRef& ref);

    const FileRef& GetFile() const { return mFile; }
    OSType GetSignature() const { return mSignature; }
    // Each answers from its cache, else from the item while it exists, else with the empty text.
    std::string GetName() const;
    std::string GetVersion() const;
    std::string GetBundleID() const;
    // The entry's icon while the item exists, else the generic application icon.
    Icon GetIcon() const;
    // What the entry says of its application while the item exists: "CFBundleIdentifier" (the
    // desktop-file id), "CFBundleName", "CFBundleExecutable" (the command line) and
    // "CFBundleDocumentTypes" (an array of the MIME types it opens). Empty once the item is gone.
    Whisper::MCFObject<CFDictionaryRef> GetInfoDictionary() const;

    // Starts the application with the files as its arguments; the process id of the child.
    pid_t Launch(const std::vector<std::string>& filePaths) const;

    bool operator==(const ApplicationRef& other) const;
    bool operator!=(const ApplicationRef& other) const { return !(*this == other); }
    bool IsSameApplication(const ApplicationRef& other) const;

private:
    FileRef mFile;
    mutable boost::optional<std::string> mName;
    OSType mSignature;
    mutable boost::optional<std::string> mBundleID;
};

// Platform::LaunchApplication, a failure thrown as an OSError of its status.
pid_t LaunchApplication(const std::string& desktopID, const std::vector<std::string>& filePaths,
                        std::string* errorMessage = nullptr);

// The applications registered for the file's type, sorted by name, and the default one.
std::vector<ApplicationRef> ApplicationsForFile(const std::string& path);
boost::optional<ApplicationRef> DefaultApplicationForFile(const std::string& path);

class LazyApplicationRef {
public:
    explicit LazyApplicationRef(OSType signature);
    LazyApplicationRef(OSType signature, const boost::optional<std::string>& bundleID,
                       const boost::optional<std::string>& name);
    explicit LazyApplicationRef(const FSRef& ref);
    explicit LazyApplicationRef(const ApplicationRef& application);

    boost::optional<OSType> GetSignature();
    boost::optional<std::string> GetBundleID();
    boost::optional<std::string> GetName();

    boost::optional<ApplicationRef> Resolve();

private:
    boost::optional<ApplicationRef> mApplication;
    boost::optional<std::string> mName;
    boost::optional<OSType> mSignature;
    boost::optional<std::string> mBundleID;
};

} // namespace Utilities
