// What the shortcut list tests share.
#pragma once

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
