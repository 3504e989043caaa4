#include "Utilities/Preferences.h"

#include <vector>

#include <boost/bind/bind.hpp>

#include "Platform/FileManager.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Localize.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/TextEncoding.h"

using boost::placeholders::_1;

namespace {

constexpr OSType kFTPConnection = MakeFourCharCode("CTX!");
constexpr OSType kSFTPConnection = MakeFourCharCode("SSH!");
constexpr OSType kFTPSConnection = MakeFourCharCode("TLS!");

// The user's preferences of the application's domain under key; unsynchronised keys go on the
// domain's preference-sync exclusion list.
template <typename T> CoreFoundationPreferenceStorage<T> Key(const char* key) {
    return CoreFoundationPreferenceStorage<T>(key, kApplicationID, true);
}
template <typename T> CoreFoundationPreferenceStorage<T> UnsyncedKey(const char* key) {
    return CoreFoundationPreferenceStorage<T>(key, kApplicationID, false);
}
// A 'PREF' resource of the legacy preferences file (the current resource file only).
template <typename T> ResourcePreferenceStorage<T> Pref(SInt16 id, size_t offset = 0) {
    return ResourcePreferenceStorage<T>(kPREF, id, offset, true);
}
// A 'DPRF' resource of the application's default resources (the whole resource chain).
template <typename T> ResourcePreferenceStorage<T> Dprf(SInt16 id, size_t offset = 0) {
    return ResourcePreferenceStorage<T>(kDPRF, id, offset, false);
}

// The user's Desktop folder as an alias, made (and the folder created when missing) at the first
// read, not while the table is built: static initialisation comes before main() has set up its
// environment, and a search then would reach, and create, folders of another home.
class DesktopFolderPreferenceStorage : public PreferenceStoragePolicy<Utilities::Alias> {
public:
    boost::optional<Utilities::Alias> Read() const override {
        if (!mSearched) {
            Utilities::Alias found(kUserDomain, kDesktopFolderType, true);
            if (found.Get())
                mFound = std::move(found);
            mSearched = true;
        }
        return mFound;
    }
    bool CanWrite() const override { return false; }

private:
    mutable bool mSearched = false;
    mutable boost::optional<Utilities::Alias> mFound;
};

} // namespace

// The connect sheet's setting, kept with the table so that it is registered first.
Preference<unsigned int> DefaultConnectionType(
    Key<unsigned int>("DefaultConnectionType"), kFTPConnection,
    boost::bind(IsOneOf<unsigned int>, _1,
                std::vector<unsigned int>{kFTPConnection, kSFTPConnection, kFTPSConnection}),
    false);

Preference<short> NewLineStyle(Key<short>("NewLineStyle"), Pref<short>(103), Dprf<short>(103), 2,
                               boost::bind(IsOneOf<short>, _1, std::vector<short>{1, 2, 3}), false);
Preference<bool> TickleDuringTransfers(Key<bool>("TickleDuringTransfers"), Dprf<bool>(109), false,
                                       boost::bind(AnyValue), false);
Preference<short> DelayBetweenTransfers(Key<short>("DelayBetweenTransfers"), 0,
                                        boost::bind(IsInRange<short>, _1, static_cast<short>(0),
                                                    static_cast<short>(32767)),
                                        false);
Preference<short>
    CacheTimeout(Key<short>("CacheTimeout"), Pref<short>(4), Dprf<short>(4), 60,
                 boost::bind(IsInRange<short>, _1, static_cast<short>(0), static_cast<short>(32767)), false);
Preference<bool> TickleServer(Key<bool>("TickleServer"), Pref<bool>(12), Dprf<bool>(12), false,
                              boost::bind(AnyValue), false);
Preference<Utilities::Alias> DownloadFolder(EnvironmentPreferenceStorage<Utilities::Alias>("DownloadFolder"),
                                            Key<Utilities::Alias>("DownloadFolder"),
                                            DesktopFolderPreferenceStorage(), Utilities::Alias(),
                                            boost::bind(AnyValue), false);
Preference<bool> DisplayMessages(Key<bool>("DisplayMessages"), Pref<bool>(19), Dprf<bool>(19), false,
                                 boost::bind(AnyValue), false);
Preference<bool> UseTypeImage(Key<bool>("UseTypeImage"), Pref<bool>(20), Dprf<bool>(20), true,
                              boost::bind(AnyValue), false);
Preference<bool> OmitDotFiles(Key<bool>("OmitDotFiles"), Pref<bool>(21), Dprf<bool>(21), false,
                              boost::bind(AnyValue), false);
Preference<std::string> DefaultFont(Key<std::string>("DefaultFont"), Pref<std::string>(13),
                                    Dprf<std::string>(13), std::string("Monaco"), boost::bind(AnyValue),
                                    false);
Preference<short>
    DefaultFontSize(Key<short>("DefaultFontSize"), Pref<short>(14), Dprf<short>(14), 9,
                    boost::bind(IsInRange<short>, _1, static_cast<short>(1), static_cast<short>(255)), false);
Preference<short>
    DefaultTabWidth(Key<short>("DefaultTabWidth"), Pref<short>(15), Dprf<short>(15), 8,
                    boost::bind(IsInRange<short>, _1, static_cast<short>(1), static_cast<short>(80)), false);
Preference<Rect> TranscriptWindowPosition(Key<Rect>("TranscriptWindowPosition"), Pref<Rect>(22, 16), Rect(),
                                          boost::bind(AnyValue), false);
Preference<Rect> TransferWindowPosition(Key<Rect>("TransferWindowPosition"), Pref<Rect>(22), Rect(),
                                        boost::bind(AnyValue), false);
Preference<bool> TranscriptInDebugLog(Key<bool>("TranscriptInDebugLog"), true, boost::bind(AnyValue), false);
Preference<Rect> TextWindowPosition(Key<Rect>("TextWindowPosition"), Pref<Rect>(22, 24), Rect(),
                                    boost::bind(AnyValue), false);
Preference<Rect> InfoWindowPosition(Key<Rect>("InfoWindowPosition"), Pref<Rect>(22, 216), Rect(),
                                    boost::bind(AnyValue), false);
Preference<Rect> ConnectWindowPosition(Key<Rect>("ConnectWindowPosition"), Pref<Rect>(22, 32), Rect(),
                                       boost::bind(AnyValue), false);
Preference<Rect> PreferencesWindowPosition(Key<Rect>("PreferencesWindowPosition"), Pref<Rect>(22, 40), Rect(),
                                           boost::bind(AnyValue), false);
Preference<Rect> ShortcutListWindowPosition(Key<Rect>("ShortcutListWindowPosition"), Pref<Rect>(22, 64),
                                            Rect(), boost::bind(AnyValue), false);
Preference<Rect> ShortcutEditorWindowPosition(Key<Rect>("ShortcutEditorWindowPosition"), Pref<Rect>(22, 72),
                                              Rect(), boost::bind(AnyValue), false);
Preference<Rect> FindWindowPosition(Key<Rect>("FindWindowPosition"), Pref<Rect>(22, 96), Rect(),
                                    boost::bind(AnyValue), false);
Preference<Rect> EnterLongNameWindowPosition(Key<Rect>("EnterLongNameWindowPosition"), Pref<Rect>(22, 112),
                                             Rect(), boost::bind(AnyValue), false);
Preference<Rect> MirrorWindowPosition(Key<Rect>("MirrorWindowPosition"), Pref<Rect>(22, 208), Rect(),
                                      boost::bind(AnyValue), false);
Preference<Rect> MediaWindowPosition(Key<Rect>("MediaWindowPosition"), Pref<Rect>(22, 224), Rect(),
                                     boost::bind(AnyValue), false);
Preference<bool> TranscriptVisible(Key<bool>("TranscriptVisible"), Pref<bool>(25), Dprf<bool>(25), false,
                                   boost::bind(AnyValue), false);
Preference<bool> ShortcutListVisible(Key<bool>("ShortcutListVisible"), Pref<bool>(25, 2), Dprf<bool>(25, 2),
                                     true, boost::bind(AnyValue), false);
Preference<bool> TransferWindowExpanded(Key<bool>("TransferWindowExpanded"), Pref<bool>(25, 3),
                                        Dprf<bool>(25, 3), true, boost::bind(AnyValue), false);
Preference<bool> ShowConnectWindow(Key<bool>("ShowConnectWindow"), Pref<bool>(27), Dprf<bool>(27), true,
                                   boost::bind(AnyValue), false);
Preference<short> DefaultBinaryUploadFormat(
    Key<short>("DefaultBinaryUploadFormat"), Pref<short>(76), Dprf<short>(76), 9,
    boost::bind(IsInRange<short>, _1, static_cast<short>(1), static_cast<short>(14)), false);
Preference<unsigned short> DataPortMin(Key<unsigned short>("DataPortMin"), Pref<unsigned short>(31),
                                       Dprf<unsigned short>(31), 1024, boost::bind(AnyValue), false);
Preference<unsigned short> DataPortMax(Key<unsigned short>("DataPortMax"), Pref<unsigned short>(31, 2),
                                       Dprf<unsigned short>(31, 2), 65535, boost::bind(AnyValue), false);
Preference<short> DefaultDownloadMode(Key<short>("DefaultDownloadMode"), Pref<short>(79), Dprf<short>(79), 1,
                                      boost::bind(IsInRange<short>, _1, static_cast<short>(1),
                                                  static_cast<short>(3)),
                                      false);
Preference<bool> PreferPassiveMode(Key<bool>("PreferPassiveMode"), Pref<bool>(30), Dprf<bool>(30), true,
                                   boost::bind(AnyValue), false);
Preference<bool> PreferEpsv(Key<bool>("PreferEpsv"), Pref<bool>(105), Dprf<bool>(105), false,
                            boost::bind(AnyValue), false);
// Asked by default: a host key taken unasked would let a man in the middle in on the first connection.
Preference<bool> AskAboutUnknownHosts(Key<bool>("AskAboutUnknownHosts"), Pref<bool>(106), Dprf<bool>(106),
                                      true, boost::bind(AnyValue), false);
Preference<bool> UseSocksGateway(Key<bool>("UseSocksGateway"), Pref<bool>(32), Dprf<bool>(32), false,
                                 boost::bind(AnyValue), false);
Preference<std::string> SocksGateway(Key<std::string>("SocksGateway"), Pref<std::string>(33),
                                     Dprf<std::string>(33), std::string(), boost::bind(AnyValue), false);
Preference<unsigned short> SocksGatewayPort(Key<unsigned short>("SocksGatewayPort"), Pref<unsigned short>(34),
                                            Dprf<unsigned short>(34), 1080, boost::bind(AnyValue), false);
Preference<unsigned short> SocksVersion(
    Key<unsigned short>("SocksVersion"), Pref<unsigned short>(77), Dprf<unsigned short>(77), 1072,
    boost::bind(IsOneOf<unsigned short>, _1, std::vector<unsigned short>{1024, 1072, 1280}), false);
Preference<bool> UseProxyServer(Key<bool>("UseProxyServer"), Pref<bool>(35), Dprf<bool>(35), false,
                                boost::bind(AnyValue), false);
Preference<std::string> ProxyServer(Key<std::string>("ProxyServer"), Pref<std::string>(36),
                                    Dprf<std::string>(36), std::string(), boost::bind(AnyValue), false);
Preference<std::string> ProxyUsername(Key<std::string>("ProxyUsername"), Pref<std::string>(68),
                                      Dprf<std::string>(68), std::string(), boost::bind(AnyValue), false);
// A secret: kept by the keychain, never in the preferences file. The legacy resources come after
// it, the scrambled ones of both kinds from the current resource file only.
Preference<std::string> ProxyPassword(SecretPreferenceStorage("ProxyPassword"), Pref<std::string>(102),
                                      ProxyPasswordPreferenceStorage(kPREF, 69, 0, true),
                                      Dprf<std::string>(102),
                                      ProxyPasswordPreferenceStorage(kDPRF, 69, 0, true), std::string(),
                                      boost::bind(AnyValue), false);
Preference<short> ProxyType(Key<short>("ProxyType"), Pref<short>(70), Dprf<short>(70), 5,
                            boost::bind(IsOneOf<short>, _1, std::vector<short>{1, 2, 3, 4, 5, 6, 7, 8}),
                            false);
Preference<int> MaxCacheSize(Key<int>("MaxCacheSize"), Pref<int>(38), Dprf<int>(38), 50000000,
                             boost::bind(AnyValue), false);
Preference<bool> OverwriteFiles(Key<bool>("OverwriteFiles"), Pref<bool>(39), Dprf<bool>(39), false,
                                boost::bind(AnyValue), false);
Preference<bool> DayMonthDates(Key<bool>("DayMonthDates"), Pref<bool>(40), Dprf<bool>(40), false,
                               boost::bind(AnyValue), false);
Preference<bool> CaseSensitiveNames(Key<bool>("CaseSensitiveNames"), Pref<bool>(41), Dprf<bool>(41), false,
                                    boost::bind(AnyValue), false);
Preference<bool> FoldersFirstSorting(Key<bool>("FoldersFirstSorting"), Pref<bool>(95), Dprf<bool>(95), false,
                                     boost::bind(AnyValue), false);
Preference<std::string> DefaultShortcutListFont(
    Key<std::string>("DefaultShortcutListFont"), Pref<std::string>(42), Dprf<std::string>(42),
    Localize("Lucida Grande", "Default shortcut list font name: default preference value"),
    boost::bind(AnyValue), false);
Preference<short> DefaultShortcutListFontSize(
    Key<short>("DefaultShortcutListFontSize"), Pref<short>(43), Dprf<short>(43), 10,
    boost::bind(IsInRange<short>, _1, static_cast<short>(1), static_cast<short>(255)), false);
Preference<std::string> DefaultTransferWindowFont(
    Key<std::string>("DefaultTransferWindowFont"), Pref<std::string>(73), Dprf<std::string>(73),
    Localize("Lucida Grande", "Default transfer window font name: default preference value"),
    boost::bind(AnyValue), false);
Preference<short> DefaultTransferWindowFontSize(
    Key<short>("DefaultTransferWindowFontSize"), Pref<short>(74), Dprf<short>(74), 10,
    boost::bind(IsInRange<short>, _1, static_cast<short>(1), static_cast<short>(255)), false);
Preference<short> DefaultTransferWindowConentScale(Key<short>("DefaultTransferWindowConentScale"), 0,
                                                   boost::bind(IsInRange<short>, _1, static_cast<short>(-3),
                                                               static_cast<short>(7)),
                                                   false);
Preference<bool> EncodedNames(Key<bool>("EncodedNames"), Pref<bool>(47), Dprf<bool>(47), false,
                              boost::bind(AnyValue), false);
Preference<bool> PowerUserAsync(Key<bool>("PowerUserAsync"), Pref<bool>(49), Dprf<bool>(49), false,
                                boost::bind(AnyValue), false);
Preference<bool> MysteryItemsAreFiles(Key<bool>("MysteryItemsAreFiles"), Pref<bool>(55), Dprf<bool>(55),
                                      false, boost::bind(AnyValue), false);
Preference<bool> UseDownloadFolder(Key<bool>("UseDownloadFolder"), Pref<bool>(56), Dprf<bool>(56), true,
                                   boost::bind(AnyValue), false);
Preference<std::string> DontProxyList(Key<std::string>("DontProxyList"), Pref<std::string>(57),
                                      Dprf<std::string>(57), std::string(), boost::bind(AnyValue), false);
Preference<bool> IgnoreCache(Key<bool>("IgnoreCache"), Pref<bool>(108), Dprf<bool>(108), true,
                             boost::bind(AnyValue), false);
Preference<bool> AutoCheckForUpdates(Key<bool>("AutoCheckForUpdates"), true, boost::bind(AnyValue), false);
Preference<double> AutoUpdateCheckInterval(Key<double>("AutoUpdateCheckInterval"), 604800,
                                           boost::bind(AnyValue), false);
Preference<double> UpdateLastCheck(UnsyncedKey<double>("UpdateLastCheck"), 0, boost::bind(AnyValue), false);
Preference<double> UpdateSuccessfulCheck(UnsyncedKey<double>("UpdateSuccessfulCheck"), 0,
                                         boost::bind(AnyValue), false);
Preference<double> UpdateNextCheck(UnsyncedKey<double>("UpdateNextCheck"), 0, boost::bind(AnyValue), false);
Preference<int> TransferBufferSize(131072, boost::bind(AnyValue), false);
Preference<bool> UseStouByDefault(Key<bool>("UseStouByDefault"), Pref<bool>(63), Dprf<bool>(63), false,
                                  boost::bind(AnyValue), false);
Preference<int> NotifyOptions(Key<int>("NotifyOptions"), Pref<int>(64), Dprf<int>(64), 0,
                              boost::bind(IsOneOf<int>, _1, std::vector<int>{0, 1, 2, 3, 4}), false);
Preference<std::string> NotifySound(Key<std::string>("NotifySound"), Pref<std::string>(72),
                                    Dprf<std::string>(72), std::string(), boost::bind(AnyValue), false);
Preference<Rect> PreviousScreenBounds(Key<Rect>("PreviousScreenBounds"), Pref<Rect>(66), Dprf<Rect>(66),
                                      Rect(), boost::bind(AnyValue), false);
Preference<bool> NotifyBlinkIcon(Key<bool>("NotifyBlinkIcon"), Pref<bool>(78), Dprf<bool>(78), false,
                                 boost::bind(AnyValue), false);
Preference<bool> TransferWindowShowNearestShortcut(Key<bool>("TransferWindowShowNearestShortcut"), true,
                                                   boost::bind(AnyValue), false);
Preference<bool> FancyTransfers(Key<bool>("FancyTransfers"), Pref<bool>(81), Dprf<bool>(81), false,
                                boost::bind(AnyValue), false);
Preference<bool> SkeyMD5(Key<bool>("SkeyMD5"), Pref<bool>(86), Dprf<bool>(86), false, boost::bind(AnyValue),
                         false);
Preference<bool> NoAdat(Key<bool>("NoAdat"), Pref<bool>(87), Dprf<bool>(87), false, boost::bind(AnyValue),
                        false);
Preference<bool> NoMacb(Key<bool>("NoMacb"), Pref<bool>(88), Dprf<bool>(88), true, boost::bind(AnyValue),
                        false);
Preference<bool> NoMdtm(Key<bool>("NoMdtm"), Pref<bool>(98), Dprf<bool>(98), false, boost::bind(AnyValue),
                        false);
Preference<bool> UnixListDashAL(Key<bool>("UnixListDashAL"), Pref<bool>(90), Dprf<bool>(90), true,
                                boost::bind(AnyValue), false);
Preference<int> RetryDelay(Key<int>("RetryDelay"), Pref<int>(92), Dprf<int>(92), 5,
                           boost::bind(IsInRange<int>, _1, 0, 2147483647), false);
Preference<bool> DontUploadDotFiles(Key<bool>("DontUploadDotFiles"), Pref<bool>(93), Dprf<bool>(93), false,
                                    boost::bind(AnyValue), false);
Preference<bool> NewConnectionExpanded(Key<bool>("NewConnectionExpanded"), Pref<bool>(94), Dprf<bool>(94),
                                       false, boost::bind(AnyValue), false);
Preference<long long> LastRun(UnsyncedKey<long long>("LastRun"), Pref<long long>(97), Dprf<long long>(97), 0,
                              boost::bind(AnyValue), false);
Preference<bool> TextModeEditTransfers(Key<bool>("TextModeEditTransfers"), Pref<bool>(99), Dprf<bool>(99),
                                       true, boost::bind(AnyValue), false);
Preference<bool> IdleTickle(true, boost::bind(AnyValue), false);
Preference<bool> DontPreserveDates(Key<bool>("DontPreserveDates"), Pref<bool>(104), Dprf<bool>(104), false,
                                   boost::bind(AnyValue), false);
Preference<bool> WarnInsecurePassword(Key<bool>("WarnInsecurePassword"), Pref<bool>(59), Dprf<bool>(59), true,
                                      boost::bind(AnyValue), false);
Preference<bool> WarnCleartextSecureServer(Key<bool>("WarnCleartextSecureServer"), Pref<bool>(71),
                                           Dprf<bool>(71), false, boost::bind(AnyValue), false);
Preference<bool> StrictCheckProtLevel(Key<bool>("StrictCheckProtLevel"), Pref<bool>(60), Dprf<bool>(60), true,
                                      boost::bind(AnyValue), false);
Preference<bool> ForwardableCredentials(Key<bool>("ForwardableCredentials"), Pref<bool>(61), Dprf<bool>(61),
                                        true, boost::bind(AnyValue), false);
Preference<bool> SendDummyPass(Key<bool>("SendDummyPass"), Pref<bool>(62), Dprf<bool>(62), true,
                               boost::bind(AnyValue), false);
Preference<std::string> DummyPassword(Key<std::string>("DummyPassword"), std::string("Quiet lamp by rivers!"),
                                      boost::bind(AnyValue), false);
Preference<bool> UseGSSChannelBindings(Key<bool>("UseGSSChannelBindings"), Pref<bool>(100), Dprf<bool>(100),
                                       true, boost::bind(AnyValue), false);
Preference<bool> ValidateSSLCertificates(Key<bool>("ValidateSSLCertificates"), true, boost::bind(AnyValue),
                                         false);
Preference<unsigned int> PreferencesWindowTab(TransientPreferenceStorage<unsigned int>(), 1,
                                              boost::bind(AnyValue), false);
Preference<bool> RecordWindowMovement(Key<bool>("RecordWindowMovement"), false, boost::bind(AnyValue), false);
Preference<bool> UploadShowHidden(Key<bool>("UploadShowHidden"), false, boost::bind(AnyValue), false);
Preference<bool> UseDataConnectionMagic(Key<bool>("UseDataConnectionMagic"), true, boost::bind(AnyValue),
                                        false);
Preference<short> SFTPUploadTextEOLStyle(Key<short>("SFTPUploadTextEOLStyle"), 0,
                                         boost::bind(IsOneOf<short>, _1, std::vector<short>{0, 1, 2, 3}),
                                         false);
// UTF-8 unless the user chose another: most servers keep their names in it, and an FTP server
// that says so (FEAT) gets it whatever this says.
Preference<unsigned int> PreferredEncoding(Key<unsigned int>("PreferredEncoding"), Dprf<unsigned int>(110),
                                           kCFStringEncodingUTF8, boost::bind(IsSupportedTextEncoding, _1),
                                           false);
Preference<unsigned int> PreferredNormalizationForm(Key<unsigned int>("PreferredNormalizationForm"), 2,
                                                    boost::bind(IsOneOf<unsigned int>, _1,
                                                                std::vector<unsigned int>{2, 0}),
                                                    false);
Preference<unsigned int> MaxRecentConnections(Key<unsigned int>("MaxRecentConnections"), 10,
                                              boost::bind(AnyValue), false);
Preference<unsigned int> PasvTimeout(Key<unsigned int>("PasvTimeout"), 20, boost::bind(AnyValue), false);
Preference<unsigned int> PortTimeout(Key<unsigned int>("PortTimeout"), 90, boost::bind(AnyValue), false);
Preference<unsigned int> PortNeverWorkedTimeout(Key<unsigned int>("PortNeverWorkedTimeout"), 20,
                                                boost::bind(AnyValue), false);
Preference<unsigned int> StallTimeout(Key<unsigned int>("StallTimeout"), 60, boost::bind(AnyValue), false);
Preference<bool> PasvUseServerIP(Key<bool>("PasvUseServerIP"), true, boost::bind(AnyValue), false);
Preference<bool> UseFTPSTOUCommand(Key<bool>("UseFTPSTOUCommand"), false, boost::bind(AnyValue), false);
Preference<bool> HaveAutomaticallyImportedShortcuts(UnsyncedKey<bool>("HaveAutomaticallyImportedShortcuts"),
                                                    false, boost::bind(AnyValue), false);
Preference<bool> LowerCaseVMSNames(Key<bool>("LowerCaseVMSNames"), false, boost::bind(AnyValue), false);
Preference<bool> ShowVMSVersionNumbers(Key<bool>("ShowVMSVersionNumbers"), false, boost::bind(AnyValue),
                                       false);
Preference<bool> CopyQuarnAddresses(Key<bool>("CopyQuarnAddresses"), false, boost::bind(AnyValue), false);
Preference<bool> DecodingEnabled(Key<bool>("DecodingEnabled"), true, boost::bind(AnyValue), false);
Preference<bool> QuarantineDownloads(Key<bool>("QuarantineDownloads"), false, boost::bind(AnyValue), false);
Preference<bool> QuarantineExpandedArchives(Key<bool>("QuarantineExpandedArchives"), false,
                                            boost::bind(AnyValue), false);
Preference<bool> DisableQuickLook(Key<bool>("DisableQuickLook"), false, boost::bind(AnyValue), false);
Preference<bool> BracketsAroundURLs(Key<bool>("BracketsAroundURLs"), false, boost::bind(AnyValue), false);
Preference<int> ResourcePreservingUploadFormat(Key<int>("ResourcePreservingUploadFormat"), 13,
                                               boost::bind(IsOneOf<int>, _1, std::vector<int>{11, 13}),
                                               false);
Preference<bool> DisableAutoRetry(Key<bool>("DisableAutoRetry"), false, boost::bind(AnyValue), false);
// The mirror's older key is read after the usual one; a set value goes under the usual one only.
Preference<bool> IgnoreDownloadPermissionErrors(Key<bool>("IgnoreDownloadPermissionErrors"),
                                                Key<bool>("IgnoreMirrorDownloadPermissionErrors"), false,
                                                boost::bind(AnyValue), false);
Preference<bool> DownloadLinksInFolders(Key<bool>("DownloadLinksInFolders"), false, boost::bind(AnyValue),
                                        false);
Preference<bool>
    CheckForFolderBeingUploadedUsingAbsolutePath(Key<bool>("CheckForFolderBeingUploadedUsingAbsolutePath"),
                                                 false, boost::bind(AnyValue), false);
Preference<bool> DisplayOverallProgress(Key<bool>("DisplayOverallProgress"), true, boost::bind(AnyValue),
                                        false);
Preference<Utilities::Alias> DefaultShortcutsFile(Key<Utilities::Alias>("DefaultShortcutsFile"),
                                                  Utilities::Alias(), boost::bind(AnyValue), false);
Preference<bool> KilobyteIs1024Bytes(Key<bool>("KilobyteIs1024Bytes"), false, boost::bind(AnyValue), false);
Preference<bool> StripTrailingSpacesOnUpload(Key<bool>("StripTrailingSpacesOnUpload"), true,
                                             boost::bind(AnyValue), false);
Preference<bool> AllowEmptySSHUsername(Key<bool>("AllowEmptySSHUsername"), false, boost::bind(AnyValue),
                                       false);
Preference<bool> LimitSSLToTLS1point0(Key<bool>("LimitSSLToTLS1point0"), false, boost::bind(AnyValue), false);
Preference<bool> RequireTLS1point2(Key<bool>("RequireTLS1point2"), false, boost::bind(AnyValue), false);
Preference<bool> SupportSSLOnLion(Key<bool>("SupportSSLOnLion"), false, boost::bind(AnyValue), false);
Preference<bool> IgnoreLeadingFilenameSpace(Key<bool>("IgnoreLeadingFilenameSpace"), false,
                                            boost::bind(AnyValue), false);
Preference<bool> UseExternalEditorProtocol(Key<bool>("UseExternalEditorProtocol"), true,
                                           boost::bind(AnyValue), false);
Preference<bool> UseRelativeDates(Key<bool>("UseRelativeDates"), true, boost::bind(AnyValue), false);

Preference<unsigned int> LegacyTextApplication(Pref<unsigned int>(3), Dprf<unsigned int>(3),
                                               MakeFourCharCode("ttxt"), boost::bind(AnyValue), false);
Preference<std::string> LegacyTextEditorName(Pref<std::string>(83), Dprf<std::string>(83),
                                             std::string("BBEdit"), boost::bind(AnyValue), false);
Preference<unsigned int> LegacyTextEditorSignature(Pref<unsigned int>(82), Dprf<unsigned int>(82),
                                                   MakeFourCharCode("R*ch"), boost::bind(AnyValue), false);
Preference<std::string> LegacyImageEditorName(Pref<std::string>(85), Dprf<std::string>(85),
                                              std::string("GraphicConverter"), boost::bind(AnyValue), false);
Preference<unsigned int> LegacyImageEditorSignature(Pref<unsigned int>(84), Dprf<unsigned int>(84),
                                                    MakeFourCharCode("GKON"), boost::bind(AnyValue), false);
Preference<unsigned int> LegacyDataApplication(Pref<unsigned int>(24, 4), Dprf<unsigned int>(24, 4),
                                               MakeFourCharCode("????"), boost::bind(AnyValue), false);
Preference<bool> LegacyAppendTextExtension(Pref<bool>(44), Dprf<bool>(44), false, boost::bind(AnyValue),
                                           false);
Preference<bool> LegacyAppendBinHexExtension(Pref<bool>(45), Dprf<bool>(45), true, boost::bind(AnyValue),
                                             false);
Preference<bool> LegacyAppendMacBinaryExtension(Pref<bool>(46), Dprf<bool>(46), true, boost::bind(AnyValue),
                                                false);
Preference<bool> LegacyAppendDataExtension(Pref<bool>(67), Dprf<bool>(67), false, boost::bind(AnyValue),
                                           false);
Preference<bool> LegacyDecodeStuffIt(Pref<bool>(5), Dprf<bool>(5), true, boost::bind(AnyValue), false);
Preference<bool> LegacyDecodeMacHost(Pref<bool>(8), Dprf<bool>(8), true, boost::bind(AnyValue), false);
Preference<bool> LegacyDecodeMacBinary(Pref<bool>(7), Dprf<bool>(7), true, boost::bind(AnyValue), false);
Preference<bool> LegacyDecodeAppleSingle(Pref<bool>(9), Dprf<bool>(9), true, boost::bind(AnyValue), false);
Preference<bool> LegacyDecodeBinHex(Pref<bool>(10), Dprf<bool>(10), true, boost::bind(AnyValue), false);

LegacyDecodeFlags LegacyDecodeOptions() {
    return {LegacyDecodeStuffIt.Get(), LegacyDecodeMacHost.Get(), LegacyDecodeMacBinary.Get(),
            LegacyDecodeAppleSingle.Get(), LegacyDecodeBinHex.Get()};
}

UInt64 GetLegacyDecodeFlags() {
    const LegacyDecodeFlags flags = LegacyDecodeOptions();
    return UInt64(flags.mStuffIt) | UInt64(flags.mMacHost) << 8 | UInt64(flags.mMacBinary) << 16 |
           UInt64(flags.mAppleSingle) << 24 | UInt64(flags.mBinHex) << 32;
}

Preference<std::string> DefaultShortcut(Key<std::string>("DefaultShortcut"), Pref<std::string>(53),
                                        Dprf<std::string>(53), std::string(), boost::bind(AnyValue), true);

// The settings of the transfer window records and the information window, kept with the table so
// that they follow it in the registry.
Preference<unsigned int> RunnerSpeed(Key<unsigned int>("RunnerSpeed"), 20, boost::bind(AnyValue), false);
Preference<bool> InfoWindowGeneralPaneOpen(Key<bool>("InfoWindow:GeneralPaneOpen"), true,
                                           boost::bind(AnyValue), false);
Preference<bool> InfoWindowNamePaneOpen(Key<bool>("InfoWindow:NamePaneOpen"), true, boost::bind(AnyValue),
                                        false);
Preference<bool> InfoWindowOwnershipPaneOpen(Key<bool>("InfoWindow:OwnershipPaneOpen"), false,
                                             boost::bind(AnyValue), false);
Preference<bool> InfoWindowTransferPaneOpen(Key<bool>("InfoWindow:TransferPaneOpen"), false,
                                            boost::bind(AnyValue), false);
Preference<int> InfoWindowUnixPermissionsStyle(Key<int>("InfoWindow:UnixPermissionsStyle"), 0,
                                               boost::bind(IsOneOf<int>, _1, std::vector<int>{0, 1, 2}),
                                               false);

Preference<bool>& UpdatedFTPSHelper() {
    static Preference<bool> preference(Key<bool>("UpdatedFTPSHelper"), false, boost::bind(AnyValue), false);
    return preference;
}
