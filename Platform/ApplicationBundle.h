// Stands in for the application bundle: a folder holding bin/ (the programs), libexec/ (the
// auxiliary programs), resources/ (Info.plist and the strings tables under <language>.lproj/).
// The main bundle is found from the running program's own path (/proc/self/exe): the folder above
// the program's folder, when that holds resources/. So Quarn runs from the build tree and when
// installed alike.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

namespace Platform {

class Bundle {
public:
    // A bundle at a folder; its information property list is read at once.
    explicit Bundle(const std::string& path);

    // The main bundle, found on first use. Any thread.
    static std::shared_ptr<const Bundle> Main();
    // Makes a bundle the main one (tests bring bundles of their own).
    static void SetMain(std::shared_ptr<const Bundle> bundle);

    // The bundle folder, symbolic links resolved, without a trailing "/".
    const std::string& Path() const { return mPath; }
    std::string ResourcesPath() const { return mPath + "/resources"; }
    std::string AuxiliaryExecutablesPath() const { return mPath + "/libexec"; }
    // The running program, symbolic links resolved.
    static std::string ProcessExecutablePath();

    // A text of the information property list (CFBundleIdentifier, CFBundleName, ...).
    boost::optional<std::string> InfoString(const std::string& key) const;
    std::string Identifier() const;

    // The translation of a key from a strings table ("Localizable" when the table is empty),
    // else value. Tables are read on first use; safe from any thread.
    std::string LocalizedString(const std::string& key, const std::string& value,
                                const std::string& table = std::string()) const;

    // The user's languages in order of preference, then the development region.
    std::vector<std::string> PreferredLocalizations() const;

private:
    using StringsTable = std::map<std::string, std::string>;
    const StringsTable& Table(const std::string& language, const std::string& table) const;

    std::string mPath;
    std::map<std::string, std::string> mInfo;
    std::vector<std::string> mLocalizations;
    mutable std::mutex mTablesMutex;
    // By language and table name: a look-up builds no path.
    mutable std::map<std::pair<std::string, std::string>, std::unique_ptr<StringsTable>> mTables;
};

// Reads the text of a strings file ("key" = "value"; with comments and C escapes). Pairs that do
// not parse end the reading; what was read before stays.
std::map<std::string, std::string> ParseStringsFile(const std::string& text);

} // namespace Platform
