// The application's settings, one typed preference each, built by the static initialiser of
// Preferences.cpp from its table, a row each, in registry order, which load-all and save-all
// follow: DefaultConnectionType first, RunnerSpeed and the information window's panes last.
// A preference is named after its key in the application's domain; the few without a key keep
// their values in legacy resources or memory only.
#pragma once

#include <string>

#include "Platform/MacTypes.h"
#include "Utilities/Alias.h"
#include "Utilities/Preference.h"

// The connect sheet's protocol: 'CTX!' (FTP), 'SSH!' (SFTP) or 'TLS!' (FTPS).
extern Preference<unsigned int> DefaultConnectionType;

// Text line endings written by text-mode transfers: 1, 2 or 3.
extern Preference<short> NewLineStyle;
// Keep-alives also while a transfer runs (read by nothing).
extern Preference<bool> TickleDuringTransfers;
// Seconds to wait between two transfers of a batch.
extern Preference<short> DelayBetweenTransfers;
// Seconds a cached listing stays fresh (read by nothing).
extern Preference<short> CacheTimeout;
// Send keep-alive commands to an idle server.
extern Preference<bool> TickleServer;
// Where downloads go; the environment variable DownloadFolder overrides it.
extern Preference<Utilities::Alias> DownloadFolder;
// Show the server's messages (welcome and folder banners).
extern Preference<bool> DisplayMessages;
// Binary transfers use TYPE I rather than TYPE L 8.
extern Preference<bool> UseTypeImage;
// Leave names beginning with a dot out of listings.
extern Preference<bool> OmitDotFiles;
// The font of text windows (read by nothing; the windows map it to the desktop's monospace font).
extern Preference<std::string> DefaultFont;
// The size of that font, 1 to 255 points.
extern Preference<short> DefaultFontSize;
// Tab stops of text windows, 1 to 80 characters.
extern Preference<short> DefaultTabWidth;

// Where each window was last placed; all zero when never.
// The transcript window.
extern Preference<Rect> TranscriptWindowPosition;
// A new transfer window.
extern Preference<Rect> TransferWindowPosition;
// Copy the transcript into the debug log.
extern Preference<bool> TranscriptInDebugLog;
// A text window (long server output).
extern Preference<Rect> TextWindowPosition;
// The information window.
extern Preference<Rect> InfoWindowPosition;
// The connect window.
extern Preference<Rect> ConnectWindowPosition;
// The preferences window.
extern Preference<Rect> PreferencesWindowPosition;
// The shortcut list.
extern Preference<Rect> ShortcutListWindowPosition;
// The shortcut editor.
extern Preference<Rect> ShortcutEditorWindowPosition;
// The find window.
extern Preference<Rect> FindWindowPosition;
// The window that asks for a long name.
extern Preference<Rect> EnterLongNameWindowPosition;
// The mirror window.
extern Preference<Rect> MirrorWindowPosition;
// The media window.
extern Preference<Rect> MediaWindowPosition;

// The transcript is shown at start.
extern Preference<bool> TranscriptVisible;
// The shortcut list is shown at start.
extern Preference<bool> ShortcutListVisible;
// New transfer windows open expanded.
extern Preference<bool> TransferWindowExpanded;
// Open the connect sheet at start.
extern Preference<bool> ShowConnectWindow;
// The upload format for binary files, 1 to 14.
extern Preference<short> DefaultBinaryUploadFormat;
// The lowest local port of active-mode data connections.
extern Preference<unsigned short> DataPortMin;
// The highest local port of active-mode data connections.
extern Preference<unsigned short> DataPortMax;
// The download mode, 1 to 3.
extern Preference<short> DefaultDownloadMode;
// Open data connections in passive mode.
extern Preference<bool> PreferPassiveMode;
// Try EPSV before PASV.
extern Preference<bool> PreferEpsv;
// Ask before connecting to a host whose key is unknown.
extern Preference<bool> AskAboutUnknownHosts;

// Connections go through a SOCKS gateway.
extern Preference<bool> UseSocksGateway;
// The gateway's host.
extern Preference<std::string> SocksGateway;
// The gateway's port.
extern Preference<unsigned short> SocksGatewayPort;
// The gateway's version: 1024 SOCKS 4, 1072 SOCKS 4.3, 1280 SOCKS 5.
extern Preference<unsigned short> SocksVersion;
// Connections go through an FTP proxy.
extern Preference<bool> UseProxyServer;
// The proxy's host.
extern Preference<std::string> ProxyServer;
// The user name at the proxy.
extern Preference<std::string> ProxyUsername;
// The password at the proxy: a secret, never kept in the preferences file.
extern Preference<std::string> ProxyPassword;
// The kind of proxy, 1 to 8.
extern Preference<short> ProxyType;
// The size limit of the listing cache in bytes (read by nothing).
extern Preference<int> MaxCacheSize;
// Downloads replace existing local files without asking.
extern Preference<bool> OverwriteFiles;
// Dates as day before month (read by nothing).
extern Preference<bool> DayMonthDates;
// Remote names differing only in case are different items.
extern Preference<bool> CaseSensitiveNames;
// Folders sort before files.
extern Preference<bool> FoldersFirstSorting;
// The shortcut list's font, by its stored name.
extern Preference<std::string> DefaultShortcutListFont;
// Its size, 1 to 255 points.
extern Preference<short> DefaultShortcutListFontSize;
// The transfer windows' font, by its stored name.
extern Preference<std::string> DefaultTransferWindowFont;
// Its size, 1 to 255 points.
extern Preference<short> DefaultTransferWindowFontSize;
// The transfer windows' content scale, -3 to 7 steps (the key is spelt so).
extern Preference<short> DefaultTransferWindowConentScale;
// Upload and download names: whether names cross in the percent form (plain ASCII on the server).
extern Preference<bool> EncodedNames;
// Commands do not wait for each other (several at once per window).
extern Preference<bool> PowerUserAsync;
// Listing entries of unknown kind count as files rather than folders.
extern Preference<bool> MysteryItemsAreFiles;
// Downloads go to DownloadFolder rather than being asked for.
extern Preference<bool> UseDownloadFolder;
// Hosts reached without the proxy.
extern Preference<std::string> DontProxyList;
// List folders afresh rather than from the cache.
extern Preference<bool> IgnoreCache;

// Check for updates automatically.
extern Preference<bool> AutoCheckForUpdates;
// Seconds between two checks.
extern Preference<double> AutoUpdateCheckInterval;
// When the last check ran (kept off preference sync, as are the next two).
extern Preference<double> UpdateLastCheck;
// When a check last succeeded.
extern Preference<double> UpdateSuccessfulCheck;
// When the next check is due.
extern Preference<double> UpdateNextCheck;
// The transfer buffer size in bytes; always 131072.
extern Preference<int> TransferBufferSize;
// Uploads from the transfer window use STOU by default.
extern Preference<bool> UseStouByDefault;
// How the end of a transfer is announced, 0 to 4.
extern Preference<int> NotifyOptions;
// The sound played then; empty for none.
extern Preference<std::string> NotifySound;
// The screen's bounds when the windows were last placed (read by nothing).
extern Preference<Rect> PreviousScreenBounds;
// Blink the application icon then.
extern Preference<bool> NotifyBlinkIcon;
// Transfer windows show the shortcut nearest to their folder.
extern Preference<bool> TransferWindowShowNearestShortcut;
// Transfers of the old extended kind (read by the legacy preferences file code).
extern Preference<bool> FancyTransfers;
// S/Key one-time passwords use MD5 rather than MD4.
extern Preference<bool> SkeyMD5;
// Skip the ADAT exchange of GSS authentication.
extern Preference<bool> NoAdat;
// Do not use the MACB command.
extern Preference<bool> NoMacb;
// Do not use the MDTM command.
extern Preference<bool> NoMdtm;
// Unix servers are listed with "LIST -al".
extern Preference<bool> UnixListDashAL;
// Seconds between automatic retries of a failed connection, 0 or more.
extern Preference<int> RetryDelay;
// Leave local names beginning with a dot out of uploads.
extern Preference<bool> DontUploadDotFiles;
// The connect sheet opens with its details shown.
extern Preference<bool> NewConnectionExpanded;
// When the program last ran (kept off preference sync).
extern Preference<long long> LastRun;
// Transfers for editing go in text mode.
extern Preference<bool> TextModeEditTransfers;
// Keep-alives send PWD (true) rather than NOOP; always true.
extern Preference<bool> IdleTickle;
// Transfers leave the modification dates as they fall.
extern Preference<bool> DontPreserveDates;
// Warn before a password is sent in the clear to a host other than this computer (127.0.0.1,
// localhost).
extern Preference<bool> WarnInsecurePassword;
// Warn when a secure server takes a clear-text login.
extern Preference<bool> WarnCleartextSecureServer;

// Check the protection level strictly (GSS; read by nothing).
extern Preference<bool> StrictCheckProtLevel;
// Ask for forwardable Kerberos credentials (read by nothing).
extern Preference<bool> ForwardableCredentials;
// Send a PASS command even when no password is needed.
extern Preference<bool> SendDummyPass;
// The password sent in place of an empty one where a security mechanism (GSSAPI, Kerberos 4) has
// vouched for the user and the server still asks for a password.
extern Preference<std::string> DummyPassword;
// Use GSS channel bindings (read by nothing).
extern Preference<bool> UseGSSChannelBindings;
// Check the server certificates of TLS connections.
extern Preference<bool> ValidateSSLCertificates;
// The preferences window's tab, counted from 1; kept in memory only, so every start shows tab 1.
extern Preference<unsigned int> PreferencesWindowTab;
// Remember window movements (read by nothing).
extern Preference<bool> RecordWindowMovement;
// The upload panel shows hidden files.
extern Preference<bool> UploadShowHidden;
// Work around data connections of servers that misbehave.
extern Preference<bool> UseDataConnectionMagic;
// Line endings of SFTP text uploads, 0 to 3.
extern Preference<short> SFTPUploadTextEOLStyle;
// The text encoding of command arguments, replies, listings and remote names (a string-encoding
// number among the supported encodings).
extern Preference<unsigned int> PreferredEncoding;
// The Unicode normalization form of every decoded text: 2 (composed, C) or 0 (decomposed, D).
extern Preference<unsigned int> PreferredNormalizationForm;
// How many recent connections are kept.
extern Preference<unsigned int> MaxRecentConnections;
// Seconds to wait for a passive data connection.
extern Preference<unsigned int> PasvTimeout;
// Seconds to wait for an active data connection.
extern Preference<unsigned int> PortTimeout;
// The same where active mode has never worked with the server.
extern Preference<unsigned int> PortNeverWorkedTimeout;
// Seconds without progress before a transfer counts as stalled.
extern Preference<unsigned int> StallTimeout;
// Passive data connections go to the server's address given in the reply.
extern Preference<bool> PasvUseServerIP;
// Whether FTP and FTPS uploads may go under a name the server chooses (STOU).
extern Preference<bool> UseFTPSTOUCommand;
// The shortcuts of an earlier version were imported once (kept off preference sync).
extern Preference<bool> HaveAutomaticallyImportedShortcuts;
// VMS names are shown in lower case.
extern Preference<bool> LowerCaseVMSNames;
// VMS names keep their version numbers.
extern Preference<bool> ShowVMSVersionNumbers;
// Copied addresses use the program's own URL form.
extern Preference<bool> CopyQuarnAddresses;
// Downloads are decoded (BinHex, MacBinary and the like).
extern Preference<bool> DecodingEnabled;
// Downloaded files carry quarantine marks.
extern Preference<bool> QuarantineDownloads;
// So do the items of expanded archives (read by nothing).
extern Preference<bool> QuarantineExpandedArchives;
// No previews (read by nothing).
extern Preference<bool> DisableQuickLook;
// Copied URLs are written within angle brackets.
extern Preference<bool> BracketsAroundURLs;
// The upload format that keeps resource forks: 11 or 13 (read by nothing).
extern Preference<int> ResourcePreservingUploadFormat;
// No automatic retries.
extern Preference<bool> DisableAutoRetry;
// Downloads go on past permission errors (also found under the mirror's older key).
extern Preference<bool> IgnoreDownloadPermissionErrors;
// Links are downloaded as folders when they name folders.
extern Preference<bool> DownloadLinksInFolders;
// Tell a folder being uploaded by its absolute path.
extern Preference<bool> CheckForFolderBeingUploadedUsingAbsolutePath;
// Show the progress of a whole batch.
extern Preference<bool> DisplayOverallProgress;
// The shortcuts file; the null alias for the usual one.
extern Preference<Utilities::Alias> DefaultShortcutsFile;
// Whether a kilobyte of the byte counts shown is 1024 bytes rather than 1000.
extern Preference<bool> KilobyteIs1024Bytes;
// Whether white space at the end of a local name is left off the name of its upload.
extern Preference<bool> StripTrailingSpacesOnUpload;
// SFTP logins may have an empty user name.
extern Preference<bool> AllowEmptySSHUsername;
// TLS connections use TLS 1.0 at most.
extern Preference<bool> LimitSSLToTLS1point0;
// TLS connections use TLS 1.2 at least.
extern Preference<bool> RequireTLS1point2;
// A setting of an older system (read by nothing).
extern Preference<bool> SupportSSLOnLion;
// A space at the start of a listed name belongs to the listing's layout, not to the name.
extern Preference<bool> IgnoreLeadingFilenameSpace;
// Outside editors are told about edited files by their protocol.
extern Preference<bool> UseExternalEditorProtocol;
// Dates shown as "Today", "Yesterday" and the like.
extern Preference<bool> UseRelativeDates;

// Settings of earlier versions without a key: the built-in defaults of the file-type registry,
// read from the legacy preferences file or the default resources, never stored.
// The application signature of text files.
extern Preference<unsigned int> LegacyTextApplication;
// The text editor's name.
extern Preference<std::string> LegacyTextEditorName;
// The text editor's signature.
extern Preference<unsigned int> LegacyTextEditorSignature;
// The image editor's name.
extern Preference<std::string> LegacyImageEditorName;
// The image editor's signature.
extern Preference<unsigned int> LegacyImageEditorSignature;
// The application signature of other files.
extern Preference<unsigned int> LegacyDataApplication;
// Append an extension to uploaded text files.
extern Preference<bool> LegacyAppendTextExtension;
// Append one to BinHex files.
extern Preference<bool> LegacyAppendBinHexExtension;
// Append one to MacBinary files.
extern Preference<bool> LegacyAppendMacBinaryExtension;
// Append one to other files.
extern Preference<bool> LegacyAppendDataExtension;
// Decode StuffIt archives.
extern Preference<bool> LegacyDecodeStuffIt;
// Decode MacHost files.
extern Preference<bool> LegacyDecodeMacHost;
// Decode MacBinary files.
extern Preference<bool> LegacyDecodeMacBinary;
// Decode AppleSingle files.
extern Preference<bool> LegacyDecodeAppleSingle;
// Decode BinHex files.
extern Preference<bool> LegacyDecodeBinHex;

// The five decode flags of earlier versions, each read through its getter.
struct LegacyDecodeFlags {
    bool mStuffIt;
    bool mMacHost;
    bool mMacBinary;
    bool mAppleSingle;
    bool mBinHex;
};
LegacyDecodeFlags LegacyDecodeOptions();
// The same packed one byte each, 1 for on, into the low 40 bits: byte 0 StuffIt, 1 MacHost,
// 2 MacBinary, 3 AppleSingle, 4 BinHex; the other bytes are 0.
UInt64 GetLegacyDecodeFlags();

// The shortcut opened at start; empty for none. Write-through: every Set saves and synchronises,
// every Get reads the domain afresh, so other processes' changes are seen.
extern Preference<std::string> DefaultShortcut;

// The pace of the transfer windows' busy runner.
extern Preference<unsigned int> RunnerSpeed;
// The information window's general pane is open (key "InfoWindow:GeneralPaneOpen").
extern Preference<bool> InfoWindowGeneralPaneOpen;
// Its name pane is open ("InfoWindow:NamePaneOpen").
extern Preference<bool> InfoWindowNamePaneOpen;
// Its ownership pane is open ("InfoWindow:OwnershipPaneOpen").
extern Preference<bool> InfoWindowOwnershipPaneOpen;
// Its transfer pane is open ("InfoWindow:TransferPaneOpen").
extern Preference<bool> InfoWindowTransferPaneOpen;
// How it shows Unix permissions: 0, 1 or 2 ("InfoWindow:UnixPermissionsStyle").
extern Preference<int> InfoWindowUnixPermissionsStyle;

// Whether the program was once made the handler of "ftp" and "ftps" URLs; built and registered at
// its first use.
Preference<bool>& UpdatedFTPSHelper();
