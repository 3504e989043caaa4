// What the shortcut list tests share.
#pragma once

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Utilities/CFHolders.h"
#include "Utilities/TextEncoding.h"
#include "tests/support/TestSupport.h"

// A shortcut of the name to the URL, with default session options.
inline ShortcutPtr MakeShortcut(const std::string& name, const std::string& url, const std::string& id) {
    const RemoteItemSpecPtr location(
        new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    return boost::make_shared<Shortcut>(name, boost::make_shared<ItemAccessSpec>(location, SessionOptions()),
                                        id);
}

// A shortcut list file of that name in a new folder, holding the shortcuts; its path.
inline std::string WriteShortcutList(const std::string& name, const std::vector<ShortcutPtr>& shortcuts) {
    const std::string path = TestSupport::MakeTemporaryFolder("shortcut-lists") + "/" + name;
    TestSupport::WriteWholeFile(path, "");
    ShortcutCollectionSavedData(ShortcutCollectionSavedData::format_QuarnShortcutListXMLFile,
                                Utilities::FileRef(path, true),
                                boost::make_shared<ShortcutCollection>(shortcuts, "List"),
                                boost::make_shared<ShortcutCollectionPreferences>(false))
        .Save();
    return path;
}

// A property list as XML text, and back.
inline std::string XML(const Utilities::CFTypeRef& propertyList) {
    Platform::ErrorObject error;
    const Utilities::CFTypeRef data(
        CFPropertyListCreateData(nullptr, propertyList.get(), kCFPropertyListXMLFormat_v1_0, 0, &error),
        false);
    EXPECT_TRUE(data);
    const CFDataRef bytes = static_cast<CFDataRef>(data.get());
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                       size_t(CFDataGetLength(bytes)));
}

inline Utilities::CFTypeRef FromXML(const std::string& xml) {
    const Utilities::CFTypeRef data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())), false);
    const Utilities::CFTypeRef list(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.get()),
                                                                 kCFPropertyListImmutable, nullptr, nullptr),
                                    false);
    EXPECT_TRUE(list) << xml;
    return list;
}

// Removes every key of the preferences domain, on disk too.
inline void ClearPreferencesDomain(const std::string& name) {
    Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(name);
    for (const std::string& key : domain.CopyKeys())
        domain.SetValue(key, nullptr);
    domain.Synchronize();
}

// The start of a shortcut list as plistutil shows it, up to the Default flag of its preferences:
// the fixed block of window bounds, font and layout that older versions expect.
constexpr const char kShortcutListHeadXML[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Preferences</key>
	<dict>
		<key>Window Bounds</key>
		<dict>
			<key>X</key>
			<real>61</real>
			<key>Y</key>
			<real>84</real>
			<key>Width</key>
			<real>616</real>
			<key>Height</key>
			<real>234</real>
		</dict>
		<key>Font</key>
		<string>Lucida Grande</string>
		<key>Font Size</key>
		<real>10</real>
		<key>Layout</key>
		<dict>
			<key>Sort column</key>
			<string></string>
			<key>Sort order</key>
			<integer>1</integer>
			<key>Columns</key>
			<array>
				<array>
					<string>ULC0</string>
					<dict>
						<key>Width</key>
						<integer>160</integer>
						<key>Index</key>
						<integer>0</integer>
					</dict>
				</array>
				<array>
					<string>ULC3</string>
					<dict>
						<key>Width</key>
						<integer>180</integer>
						<key>Index</key>
						<integer>1</integer>
					</dict>
				</array>
				<array>
					<string>ULC4</string>
					<dict>
						<key>Width</key>
						<integer>70</integer>
						<key>Index</key>
						<integer>2</integer>
					</dict>
				</array>
				<array>
					<string>ULC5</string>
					<dict>
						<key>Width</key>
						<integer>178</integer>
						<key>Index</key>
						<integer>3</integer>
					</dict>
				</array>
				<array>
					<string>ULC6</string>
					<dict>
						<key>Width</key>
						<integer>108</integer>
						<key>Index</key>
						<integer>4</integer>
					</dict>
				</array>
			</array>
		</dict>
		)";
