/*
 * Builds the application's preferences from a table whose rows give a value type, a default, a
 * test, a write-through flag and a chain of storages. The words in a row make small untyped
 * descriptions; once the row's type is known, Typed turns storage descriptions into storages,
 * Accepting turns the test into a validator, and MakeRow hands them to the Preference constructor
 * in chain order. The rows become namespace-scope objects built during static initialisation, so
 * whatever they call while being built must work before main(). Afterwards come a packer for five
 * legacy decoding preferences and one preference built on demand.
 */
#include "Utilities/Preferences.h"

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/bind/bind.hpp>

#include "Platform/FileManager.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Localize.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/TextEncoding.h"

using boost::placeholders::_1;

namespace {

// The connect sheet's protocols: FTP, SFTP and FTPS.
constexpr OSType kCTX = MakeFourCharCode("CTX!");
// DefaultConnectionType holds one of these codes and its OneOf test compares against them, so the
// three must stay distinct. Changing one would leave a value saved under the old code outside the
// accepted set.
constexpr OSType kSSH = MakeFourCharCode("SSH!");
// A further protocol needs both a code here and an entry in DefaultConnectionType's OneOf list;
// with the constant alone, the row's test would still turn the new value down.
constexpr OSType kTLS = MakeFourCharCode("TLS!");

// The user's Desktop folder as an alias, made (and the folder created when missing) at the first
// read, not while the table is built: static initialisation comes before main() has set up its
// environment, and a search then would reach, and create, folders of another home.
class DesktopFolderPreferenceStorage : public PreferenceStoragePolicy<Utilities::Alias> {
public:
    // Searches on the first call and answers from the cached result afterwards. An empty result
    // means this storage has no value to offer, which in DownloadFolder's chain leaves only the
    // compiled-in empty alias.
    boost::optional<Utilities::Alias> Read() const override {
        // The flag is tested rather than mFound, because an empty mFound can mean either "not
        // searched yet" or "searched and not found". Testing mFound would repeat the search, and
        // its attempt to create the folder, on each read after a failure.
        if (!mSearched) {
            // The search goes into a local first, so that a failed one does not put an alias
            // without a target into the cache, where it would pass for a found value.
            Utilities::Alias found(kUserDomain, kDesktopFolderType, true);
            // An alias that holds nothing counts as no value: mFound stays empty and the chain can
            // go on to the default. Storing it regardless would make the optional non-empty and
            // end the chain here with a useless alias.
            if (found.Get())
                mFound = std::move(found);
            // Set whether or not the folder was found, so a failure is remembered too. A Desktop
            // folder that turns up later in the same run is therefore not noticed by this object.
            mSearched = true;
        }
        // Returned by value, so the caller gets its own optional and cannot alter the cached one.
        return mFound;
    }
    // The Desktop folder is a place that is looked up, not a setting that can be stored. Answering
    // false keeps a set DownloadFolder out of this storage; it belongs under the Key that stands
    // earlier in the same chain.
    bool CanWrite() const override { return false; }

private:
    // Mutable because Read() is const and yet has to record its one search. It starts false, so a
    // storage built or copied while the table is made has touched no folder yet.
    mutable bool mSearched = false;
    // Meaningful only once mSearched is true. From then on it stays as it is: the folder's alias,
    // or empty when the search found none.
    mutable boost::optional<Utilities::Alias> mFound;
};

// The words of the table's columns, as values. Storages and tests are written without the row's
// type, which they take when the row is made.

constexpr bool yes = true;
// With its counterpart it fills the through column, and reaches the Preference constructor as the
// writeThrough argument. DefaultShortcut is the one row of the table that says yes.
constexpr bool no = false;

// The user's preferences of the application's domain under key; unsynchronised keys go on the
// domain's preference-sync exclusion list.
struct KeyStorage {
    // Only the pointer is kept here, so the text must outlive the description. The rows pass
    // string literals, which last as long as the program; a pointer into a temporary string would
    // dangle before Typed could use it.
    const char* key;
    // True for Key and false for UnsyncedKey. It is carried unchanged to the storage's
    // constructor, which is where the choice takes effect.
    bool inSync;
};
// The text given here, not the row's name, is what a saved value is found under. The two mostly
// agree, but InfoWindowNamePaneOpen, for one, uses "InfoWindow:NamePaneOpen". Changing the text
// leaves values already saved behind, unless the old key is kept later in the chain, as
// IgnoreDownloadPermissionErrors does.
KeyStorage Key(const char* key) {
    return {key, true};
}
// Used for values that describe what one machine has done: the update check times, LastRun, and
// whether shortcuts were imported automatically. Carried to another machine, they would describe
// events that did not happen there.
KeyStorage UnsyncedKey(const char* key) {
    return {key, false};
}

// Shared by Pref and Dprf, which differ in the resource type and in how far the search reaches.
// The value's type is not recorded, because the row supplies it when Typed makes the storage.
struct ResourceStorage {
    // The type and the id together name the resource, so one number can serve both kinds:
    // CacheTimeout reads PREF 4 and then DPRF 4, which are two separate resources.
    ResType type;
    // Several rows may name the same id and share one resource, told apart by their offsets.
    // Before giving a row an id that is already in use, check which parts of that resource the
    // other rows read.
    SInt16 id;
    // Where the value starts inside the resource, for resources that pack several values.
    // DataPortMin and DataPortMax share resource 31: the first two-byte port is at 0 and the
    // second at 2. The window positions in PREF 22 are eight-byte Rects, so the transcript's at 16
    // is followed by the text window's at 24 and the connect window's at 32.
    size_t offset;
    // Tells a search of the current resource file alone from one of the whole chain of open files.
    // Pref and Dprf set it themselves, so a row cannot pair a type with the wrong reach.
    bool currentFileOnly;
};
// A 'PREF' resource of the legacy preferences file (the current resource file only).
ResourceStorage Pref(SInt16 id, size_t offset = 0) {
    // Offset 0 suits a resource that holds a single value, or the first of several. In the chains
    // that have both kinds, Pref stands before the Dprf of the same id, so what the user's old
    // file says wins over the application's own default.
    return {kPREF, id, offset, true};
}
// A 'DPRF' resource of the application's default resources (the whole resource chain).
ResourceStorage Dprf(SInt16 id, size_t offset = 0) {
    // The search is not limited to the current file because these resources belong to the
    // application, while another file may be current at the time of the read. Some rows, such as
    // TickleDuringTransfers and PreferredEncoding, have a Dprf with no Pref before it.
    return {kDPRF, id, offset, false};
}

// The legacy proxy password's scrambled resources: both kinds of the current resource file only.
struct ScrambledStorage {
    // Needed because the scrambled password is looked for under both types with the same id, 69.
    // There is no offset or reach to choose: Typed fills in both for either type.
    ResType type;
    // A different id from the plain password's, which is 102, so scrambled bytes are not read as
    // plain text or the other way round.
    SInt16 id;
};
// In ProxyPassword's chain this comes right after Pref(102), ahead of both DPRF entries, so either
// form of the user's own password is preferred to any default one.
ScrambledStorage ScrambledPref(SInt16 id) {
    return {kPREF, id};
}
// Unlike Dprf, this does not search the whole resource chain. Writing Dprf(69) in its place would
// change both the reach and the way the bytes are read.
ScrambledStorage ScrambledDprf(SInt16 id) {
    return {kDPRF, id};
}

// The keychain's place for a secret under key.
struct SecretStorage {
    // The name the secret is filed under. It is a borrowed pointer like KeyStorage's, so it too
    // must be a literal or something that lives as long.
    const char* key;
};
// First in ProxyPassword's chain, and the only storage there that can be written, so a newly set
// password goes to the keychain. The legacy resources behind it are read when the keychain has
// none.
SecretStorage Secret(const char* key) {
    return {key};
}

// An environment variable.
struct EnvironmentStorage {
    // Borrowed text again, naming the variable and not holding its value. The description itself
    // reads nothing from the environment.
    const char* variable;
};
// Used by DownloadFolder, ahead of its Key, so a variable that is set wins over the folder the
// user saved. A value set in the program still goes to the Key, since the environment is not a
// place that can be written.
EnvironmentStorage Environment(const char* variable) {
    return {variable};
}

// The user's Desktop folder, searched at the first read.
struct DesktopFolderStorage {};
// There is nothing to describe, so the empty struct serves as a tag whose type selects the
// matching Typed overload. It stands last in DownloadFolder's chain, so the folder is neither
// searched nor created while an earlier storage has a value.
DesktopFolderStorage DesktopFolder() {
    return {};
}

// Nothing kept: a set value stays in memory until the process ends.
struct MemoryStorage {};
// PreferencesWindowTab uses this, so it begins at its default of 1 in each run. It is not the same
// as the empty chain of TransferBufferSize and IdleTickle, which have no storage object at all.
MemoryStorage Memory() {
    return {};
}

// The Typed overloads are the step from description to storage. The overload is chosen by the
// description's type, while T appears in no parameter and so must be named by the caller, as in
// Typed<short>(...). A new kind of storage needs its description struct, a word that makes one,
// and an overload here.
template <typename T> CoreFoundationPreferenceStorage<T> Typed(const KeyStorage& storage) {
    // The application's identifier is supplied at this one point, so rows name just the key and
    // all of them land in the same domain.
    return CoreFoundationPreferenceStorage<T>(storage.key, kApplicationID, storage.inSync);
}
// T decides how the bytes at the offset are taken, so the row's type has to fit what the resource
// really holds. Changing a row from short to int, for instance, would also change how its old
// resources are read.
template <typename T> ResourcePreferenceStorage<T> Typed(const ResourceStorage& storage) {
    return ResourcePreferenceStorage<T>(storage.type, storage.id, storage.offset, storage.currentFileOnly);
}
// T is accepted so that MakeRow can call each overload in the same way, but the result does not
// depend on it. The storage deals in a password, so it belongs in a row of type std::string.
template <typename T> ProxyPasswordPreferenceStorage Typed(const ScrambledStorage& storage) {
    // The last two arguments are the offset and the current-file-only flag, in the same order as
    // for ResourcePreferenceStorage. With true fixed here, the scrambled DPRF resource is confined
    // to the current file just like the PREF one.
    return ProxyPasswordPreferenceStorage(storage.type, storage.id, 0, true);
}
// T is again unused, as a secret is text whatever the row says. Use it with std::string rows, as
// ProxyPassword does.
template <typename T> SecretPreferenceStorage Typed(const SecretStorage& storage) {
    return SecretPreferenceStorage(storage.key);
}
// Here T matters, since an environment variable is text and the storage has to offer a value of
// the row's type: an alias in the case of DownloadFolder.
template <typename T> EnvironmentPreferenceStorage<T> Typed(const EnvironmentStorage& storage) {
    return EnvironmentPreferenceStorage<T>(storage.variable);
}
// The parameter has no name because it carries nothing and only selects this overload. The storage
// offers a Utilities::Alias whatever T is, so it fits rows of that type alone.
template <typename T> DesktopFolderPreferenceStorage Typed(DesktopFolderStorage) {
    // Building the object performs no search, which is what lets the row be made during static
    // initialisation.
    return DesktopFolderPreferenceStorage();
}
// The storage starts without a value, so the row's default holds until something is set.
template <typename T> TransientPreferenceStorage<T> Typed(MemoryStorage) {
    return TransientPreferenceStorage<T>();
}

// The tests of the accepts column: any value; one of the values; a range, both ends included. The
// values are taken as the row's type (a short's modulo 2 to the 16th).
struct AnyValueTest {};
// One shared tag for the many rows that take any value. It has no state; its type alone selects
// the first Accepting overload below.
constexpr AnyValueTest any;

// The values are held as long long so that one description serves short, unsigned short, int and
// unsigned int rows alike. A list for a floating-point or string row does not fit this form and
// would need a test of its own.
struct OneOfTest {
    std::vector<long long> values;
};
// Takes any number of arguments of mixed integer types, for example the OSType codes of
// DefaultConnectionType or the plain ints of NewLineStyle.
template <typename... V> OneOfTest OneOf(V... values) {
    // The outer braces make the struct and the inner ones the vector's list of elements. OneOf(2,
    // 0) therefore holds the two values 2 and 0; it is not read as a vector of two zeros. The cast
    // gives the elements one common type, which the list needs.
    return {{static_cast<long long>(values)...}};
}

// Both ends are kept wide for the same reason as OneOf's values, and are cut down to the row's
// type when the validator is made.
struct RangeTest {
    // May be negative, as in the content scale's Range(-3, 7), provided that the row's type is
    // signed.
    long long min;
    // Must fit the row's type. On a short row, a maximum of 40000 would turn into 40000 - 65536 =
    // -25536, and with a minimum of 0 no value could pass.
    long long max;
};
// Nothing checks that min is not above max, so a row with the two swapped compiles and then
// accepts nothing. RetryDelay's Range(0, 2147483647) spans the non-negative half of a 32-bit int,
// so it serves to keep out negative delays.
RangeTest Range(long long min, long long max) {
    return {min, max};
}

// Accepting mirrors Typed for the test column: the overload follows from the kind of test, and T
// is named by the caller because it cannot be deduced from the argument.
template <typename T> typename Preference<T>::Validator Accepting(AnyValueTest) {
    // No placeholder is bound, so the value that the preference hands to its validator is dropped
    // and AnyValue is called without arguments. This is why one function serves rows of any type,
    // including Rect and Alias.
    return boost::bind(AnyValue);
}
// Converts the list once, when the row is made, so that later checks compare values of the row's
// own type.
template <typename T> typename Preference<T>::Validator Accepting(const OneOfTest& test) {
    // Separate from test.values because IsOneOf<T> compares against a T, while the description
    // holds long long.
    std::vector<T> values;
    // The narrowing is silent. Values that fit come through unchanged, such as 1024, 1072 and 1280
    // for the unsigned short SocksVersion; on a short row, 40000 would become -25536 and the
    // intended value could not be matched.
    for (long long value : test.values)
        values.push_back(static_cast<T>(value));
    // bind copies the vector into the validator, so it stays valid after this local and the row's
    // temporary description are gone. _1 stands for the value being tested.
    return boost::bind(IsOneOf<T>, _1, values);
}
// The ends are converted here and not at each check. For DefaultTabWidth the validator holds the
// shorts 1 and 80, so 1 and 80 pass while 0 and 81 are refused.
template <typename T> typename Preference<T>::Validator Accepting(const RangeTest& test) {
    // The order is the tested value, then the minimum, then the maximum. The two ends have the
    // same type, so swapping them would compile and yield a test that turns down ordinary values.
    return boost::bind(IsInRange<T>, _1, static_cast<T>(test.min), static_cast<T>(test.max));
}
// A test of the row's own.
template <typename T> typename Preference<T>::Validator Accepting(bool (*test)(T)) {
    // PreferredEncoding uses this with IsSupportedTextEncoding. The function must return bool and
    // take exactly the row's type: one that takes a short would not match an unsigned int row, as
    // function pointers do not convert between parameter types. It is called for each check and so
    // can judge by more than a fixed list.
    return boost::bind(test, _1);
}

// A row made a preference: the chain's storages in order, then the default, the test and the flag.
template <typename T, typename Test, typename... Storages, size_t... I>
Preference<T> MakeRow(const T& defaultValue, const Test& accepts, bool writeThrough,
                      const std::tuple<Storages...>& chain, std::index_sequence<I...>) {
    // The expansion makes one constructor argument per storage, and argument position is what
    // fixes priority. CacheTimeout becomes Preference<short>(key storage, PREF 4, DPRF 4, 60,
    // range test, false). With an empty chain it expands to nothing and the default is the first
    // argument, as for TransferBufferSize.
    return Preference<T>(Typed<T>(std::get<I>(chain))..., defaultValue, Accepting<T>(accepts), writeThrough);
}
// T is named by the caller and the rest is deduced. The default is thereby converted to the row's
// type instead of deciding it: 60 becomes a short for CacheTimeout, and "Monaco" a std::string for
// DefaultFont.
template <typename T, typename Test, typename... Storages>
Preference<T> MakePreference(const T& defaultValue, const Test& accepts, bool writeThrough,
                             const std::tuple<Storages...>& chain) {
    // The index sequence exists to unpack the tuple: a chain of three storages gives the indices
    // 0, 1 and 2, which MakeRow uses in std::get. An empty chain gives an empty sequence.
    return MakeRow<T>(defaultValue, accepts, writeThrough, chain, std::index_sequence_for<Storages...>());
}

// Looked up once, while the preference is built.
std::string ShortcutListFontName() {
    // Called for the default of DefaultShortcutListFont while that row is built, before main(), so
    // Localize has to be usable at that time. A function keeps the long call out of the table's
    // column.
    return Localize("Lucida Grande", "Default shortcut list font name: default preference value");
}
// Separate from the shortcut list's function although the text looked up is the same, so the two
// rows' defaults can be changed independently.
std::string TransferWindowFontName() {
    // The second argument is what sets this lookup apart from the shortcut list's; keep it in step
    // with the row that it serves.
    return Localize("Lucida Grande", "Default transfer window font name: default preference value");
}

} // namespace

// The preferences, one row each, in the order they are built, which is the registry's and so the
// order that load-all and save-all follow. The columns of X(name, type, default, accepts, through,
// chain):
// - name: the preference, as Preferences.h declares it;
// - type: its value type;
// - default: the compiled-in value that ends every chain;
// - accepts: its validator: any, OneOf(values), Range(min, max) or a test of its own;
// - through (thru): write-through, so that every Set saves and synchronises and every Get reads the
//   storages afresh;
// - chain: the storages before the default, highest priority first; a set value goes to the first
//   that can be written (a Key or the Secret).
// DefaultConnectionType, the connect sheet's, comes first; RunnerSpeed, the transfer windows', and
// the information window's panes come last.
// Why some rows are as they are:
// - AskAboutUnknownHosts asks by default: a host key taken unasked would let a man in the middle
//   in on the first connection.
// - ProxyPassword is a secret: kept by the keychain, never in the preferences file. The legacy
//   resources come after it, the scrambled ones of both kinds from the current resource file only.
// - PreferredEncoding is UTF-8 unless the user chose another: most servers keep their names in it,
//   and an FTP server that says so (FEAT) gets it whatever this says.
// - IgnoreDownloadPermissionErrors reads the mirror's older key after the usual one; a set value
//   goes under the usual one only.
// clang-format off
//    name                                          type              default                   accepts                        thru chain
#define QUARN_PREFERENCES(X) \
    X(DefaultConnectionType,                        unsigned int,     kCTX,                     OneOf(kCTX, kSSH, kTLS),       no,  (Key("DefaultConnectionType")))                                                        \
    X(NewLineStyle,                                 short,            2,                        OneOf(1, 2, 3),                no,  (Key("NewLineStyle"), Pref(103), Dprf(103)))                                           \
    X(TickleDuringTransfers,                        bool,             false,                    any,                           no,  (Key("TickleDuringTransfers"), Dprf(109)))                                             \
    X(DelayBetweenTransfers,                        short,            0,                        Range(0, 32767),               no,  (Key("DelayBetweenTransfers")))                                                        \
    X(CacheTimeout,                                 short,            60,                       Range(0, 32767),               no,  (Key("CacheTimeout"), Pref(4), Dprf(4)))                                               \
    X(TickleServer,                                 bool,             false,                    any,                           no,  (Key("TickleServer"), Pref(12), Dprf(12)))                                             \
    X(DownloadFolder,                               Utilities::Alias, Utilities::Alias(),       any,                           no,  (Environment("DownloadFolder"), Key("DownloadFolder"), DesktopFolder()))               \
    X(DisplayMessages,                              bool,             false,                    any,                           no,  (Key("DisplayMessages"), Pref(19), Dprf(19)))                                          \
    X(UseTypeImage,                                 bool,             true,                     any,                           no,  (Key("UseTypeImage"), Pref(20), Dprf(20)))                                             \
    X(OmitDotFiles,                                 bool,             false,                    any,                           no,  (Key("OmitDotFiles"), Pref(21), Dprf(21)))                                             \
    X(DefaultFont,                                  std::string,      "Monaco",                 any,                           no,  (Key("DefaultFont"), Pref(13), Dprf(13)))                                              \
    X(DefaultFontSize,                              short,            9,                        Range(1, 255),                 no,  (Key("DefaultFontSize"), Pref(14), Dprf(14)))                                          \
    X(DefaultTabWidth,                              short,            8,                        Range(1, 80),                  no,  (Key("DefaultTabWidth"), Pref(15), Dprf(15)))                                          \
    X(TranscriptWindowPosition,                     Rect,             Rect(),                   any,                           no,  (Key("TranscriptWindowPosition"), Pref(22, 16)))                                       \
    X(TransferWindowPosition,                       Rect,             Rect(),                   any,                           no,  (Key("TransferWindowPosition"), Pref(22)))                                             \
    X(TranscriptInDebugLog,                         bool,             true,                     any,                           no,  (Key("TranscriptInDebugLog")))                                                         \
    X(TextWindowPosition,                           Rect,             Rect(),                   any,                           no,  (Key("TextWindowPosition"), Pref(22, 24)))                                             \
    X(InfoWindowPosition,                           Rect,             Rect(),                   any,                           no,  (Key("InfoWindowPosition"), Pref(22, 216)))                                            \
    X(ConnectWindowPosition,                        Rect,             Rect(),                   any,                           no,  (Key("ConnectWindowPosition"), Pref(22, 32)))                                          \
    X(PreferencesWindowPosition,                    Rect,             Rect(),                   any,                           no,  (Key("PreferencesWindowPosition"), Pref(22, 40)))                                      \
    X(ShortcutListWindowPosition,                   Rect,             Rect(),                   any,                           no,  (Key("ShortcutListWindowPosition"), Pref(22, 64)))                                     \
    X(ShortcutEditorWindowPosition,                 Rect,             Rect(),                   any,                           no,  (Key("ShortcutEditorWindowPosition"), Pref(22, 72)))                                   \
    X(FindWindowPosition,                           Rect,             Rect(),                   any,                           no,  (Key("FindWindowPosition"), Pref(22, 96)))                                             \
    X(EnterLongNameWindowPosition,                  Rect,             Rect(),                   any,                           no,  (Key("EnterLongNameWindowPosition"), Pref(22, 112)))                                   \
    X(MirrorWindowPosition,                         Rect,             Rect(),                   any,                           no,  (Key("MirrorWindowPosition"), Pref(22, 208)))                                          \
    X(MediaWindowPosition,                          Rect,             Rect(),                   any,                           no,  (Key("MediaWindowPosition"), Pref(22, 224)))                                           \
    X(TranscriptVisible,                            bool,             false,                    any,                           no,  (Key("TranscriptVisible"), Pref(25), Dprf(25)))                                        \
    X(ShortcutListVisible,                          bool,             true,                     any,                           no,  (Key("ShortcutListVisible"), Pref(25, 2), Dprf(25, 2)))                                \
    X(TransferWindowExpanded,                       bool,             true,                     any,                           no,  (Key("TransferWindowExpanded"), Pref(25, 3), Dprf(25, 3)))                             \
    X(ShowConnectWindow,                            bool,             true,                     any,                           no,  (Key("ShowConnectWindow"), Pref(27), Dprf(27)))                                        \
    X(DefaultBinaryUploadFormat,                    short,            9,                        Range(1, 14),                  no,  (Key("DefaultBinaryUploadFormat"), Pref(76), Dprf(76)))                                \
    X(DataPortMin,                                  unsigned short,   1024,                     any,                           no,  (Key("DataPortMin"), Pref(31), Dprf(31)))                                              \
    X(DataPortMax,                                  unsigned short,   65535,                    any,                           no,  (Key("DataPortMax"), Pref(31, 2), Dprf(31, 2)))                                        \
    X(DefaultDownloadMode,                          short,            1,                        Range(1, 3),                   no,  (Key("DefaultDownloadMode"), Pref(79), Dprf(79)))                                      \
    X(PreferPassiveMode,                            bool,             true,                     any,                           no,  (Key("PreferPassiveMode"), Pref(30), Dprf(30)))                                        \
    X(PreferEpsv,                                   bool,             false,                    any,                           no,  (Key("PreferEpsv"), Pref(105), Dprf(105)))                                             \
    X(AskAboutUnknownHosts,                         bool,             true,                     any,                           no,  (Key("AskAboutUnknownHosts"), Pref(106), Dprf(106)))                                   \
    X(UseSocksGateway,                              bool,             false,                    any,                           no,  (Key("UseSocksGateway"), Pref(32), Dprf(32)))                                          \
    X(SocksGateway,                                 std::string,      "",                       any,                           no,  (Key("SocksGateway"), Pref(33), Dprf(33)))                                             \
    X(SocksGatewayPort,                             unsigned short,   1080,                     any,                           no,  (Key("SocksGatewayPort"), Pref(34), Dprf(34)))                                         \
    X(SocksVersion,                                 unsigned short,   1072,                     OneOf(1024, 1072, 1280),       no,  (Key("SocksVersion"), Pref(77), Dprf(77)))                                             \
    X(UseProxyServer,                               bool,             false,                    any,                           no,  (Key("UseProxyServer"), Pref(35), Dprf(35)))                                           \
    X(ProxyServer,                                  std::string,      "",                       any,                           no,  (Key("ProxyServer"), Pref(36), Dprf(36)))                                              \
    X(ProxyUsername,                                std::string,      "",                       any,                           no,  (Key("ProxyUsername"), Pref(68), Dprf(68)))                                            \
    X(ProxyPassword,                                std::string,      "",                       any,                           no,  (Secret("ProxyPassword"), Pref(102), ScrambledPref(69), Dprf(102), ScrambledDprf(69))) \
    X(ProxyType,                                    short,            5,                        OneOf(1, 2, 3, 4, 5, 6, 7, 8), no,  (Key("ProxyType"), Pref(70), Dprf(70)))                                                \
    X(MaxCacheSize,                                 int,              50000000,                 any,                           no,  (Key("MaxCacheSize"), Pref(38), Dprf(38)))                                             \
    X(OverwriteFiles,                               bool,             false,                    any,                           no,  (Key("OverwriteFiles"), Pref(39), Dprf(39)))                                           \
    X(DayMonthDates,                                bool,             false,                    any,                           no,  (Key("DayMonthDates"), Pref(40), Dprf(40)))                                            \
    X(CaseSensitiveNames,                           bool,             false,                    any,                           no,  (Key("CaseSensitiveNames"), Pref(41), Dprf(41)))                                       \
    X(FoldersFirstSorting,                          bool,             false,                    any,                           no,  (Key("FoldersFirstSorting"), Pref(95), Dprf(95)))                                      \
    X(DefaultShortcutListFont,                      std::string,      ShortcutListFontName(),   any,                           no,  (Key("DefaultShortcutListFont"), Pref(42), Dprf(42)))                                  \
    X(DefaultShortcutListFontSize,                  short,            10,                       Range(1, 255),                 no,  (Key("DefaultShortcutListFontSize"), Pref(43), Dprf(43)))                              \
    X(DefaultTransferWindowFont,                    std::string,      TransferWindowFontName(), any,                           no,  (Key("DefaultTransferWindowFont"), Pref(73), Dprf(73)))                                \
    X(DefaultTransferWindowFontSize,                short,            10,                       Range(1, 255),                 no,  (Key("DefaultTransferWindowFontSize"), Pref(74), Dprf(74)))                            \
    X(DefaultTransferWindowConentScale,             short,            0,                        Range(-3, 7),                  no,  (Key("DefaultTransferWindowConentScale")))                                             \
    X(EncodedNames,                                 bool,             false,                    any,                           no,  (Key("EncodedNames"), Pref(47), Dprf(47)))                                             \
    X(PowerUserAsync,                               bool,             false,                    any,                           no,  (Key("PowerUserAsync"), Pref(49), Dprf(49)))                                           \
    X(MysteryItemsAreFiles,                         bool,             false,                    any,                           no,  (Key("MysteryItemsAreFiles"), Pref(55), Dprf(55)))                                     \
    X(UseDownloadFolder,                            bool,             true,                     any,                           no,  (Key("UseDownloadFolder"), Pref(56), Dprf(56)))                                        \
    X(DontProxyList,                                std::string,      "",                       any,                           no,  (Key("DontProxyList"), Pref(57), Dprf(57)))                                            \
    X(IgnoreCache,                                  bool,             true,                     any,                           no,  (Key("IgnoreCache"), Pref(108), Dprf(108)))                                            \
    X(AutoCheckForUpdates,                          bool,             true,                     any,                           no,  (Key("AutoCheckForUpdates")))                                                          \
    X(AutoUpdateCheckInterval,                      double,           604800,                   any,                           no,  (Key("AutoUpdateCheckInterval")))                                                      \
    X(UpdateLastCheck,                              double,           0,                        any,                           no,  (UnsyncedKey("UpdateLastCheck")))                                                      \
    X(UpdateSuccessfulCheck,                        double,           0,                        any,                           no,  (UnsyncedKey("UpdateSuccessfulCheck")))                                                \
    X(UpdateNextCheck,                              double,           0,                        any,                           no,  (UnsyncedKey("UpdateNextCheck")))                                                      \
    X(TransferBufferSize,                           int,              131072,                   any,                           no,  ())                                                                                    \
    X(UseStouByDefault,                             bool,             false,                    any,                           no,  (Key("UseStouByDefault"), Pref(63), Dprf(63)))                                         \
    X(NotifyOptions,                                int,              0,                        OneOf(0, 1, 2, 3, 4),          no,  (Key("NotifyOptions"), Pref(64), Dprf(64)))                                            \
    X(NotifySound,                                  std::string,      "",                       any,                           no,  (Key("NotifySound"), Pref(72), Dprf(72)))                                              \
    X(PreviousScreenBounds,                         Rect,             Rect(),                   any,                           no,  (Key("PreviousScreenBounds"), Pref(66), Dprf(66)))                                     \
    X(NotifyBlinkIcon,                              bool,             false,                    any,                           no,  (Key("NotifyBlinkIcon"), Pref(78), Dprf(78)))                                          \
    X(TransferWindowShowNearestShortcut,            bool,             true,                     any,                           no,  (Key("TransferWindowShowNearestShortcut")))                                            \
    X(FancyTransfers,                               bool,             false,                    any,                           no,  (Key("FancyTransfers"), Pref(81), Dprf(81)))                                           \
    X(SkeyMD5,                                      bool,             false,                    any,                           no,  (Key("SkeyMD5"), Pref(86), Dprf(86)))                                                  \
    X(NoAdat,                                       bool,             false,                    any,                           no,  (Key("NoAdat"), Pref(87), Dprf(87)))                                                   \
    X(NoMacb,                                       bool,             true,                     any,                           no,  (Key("NoMacb"), Pref(88), Dprf(88)))                                                   \
    X(NoMdtm,                                       bool,             false,                    any,                           no,  (Key("NoMdtm"), Pref(98), Dprf(98)))                                                   \
    X(UnixListDashAL,                               bool,             true,                     any,                           no,  (Key("UnixListDashAL"), Pref(90), Dprf(90)))                                           \
    X(RetryDelay,                                   int,              5,                        Range(0, 2147483647),          no,  (Key("RetryDelay"), Pref(92), Dprf(92)))                                               \
    X(DontUploadDotFiles,                           bool,             false,                    any,                           no,  (Key("DontUploadDotFiles"), Pref(93), Dprf(93)))                                       \
    X(NewConnectionExpanded,                        bool,             false,                    any,                           no,  (Key("NewConnectionExpanded"), Pref(94), Dprf(94)))                                    \
    X(LastRun,                                      long long,        0,                        any,                           no,  (UnsyncedKey("LastRun"), Pref(97), Dprf(97)))                                          \
    X(TextModeEditTransfers,                        bool,             true,                     any,                           no,  (Key("TextModeEditTransfers"), Pref(99), Dprf(99)))                                    \
    X(IdleTickle,                                   bool,             true,                     any,                           no,  ())                                                                                    \
    X(DontPreserveDates,                            bool,             false,                    any,                           no,  (Key("DontPreserveDates"), Pref(104), Dprf(104)))                                      \
    X(WarnInsecurePassword,                         bool,             true,                     any,                           no,  (Key("WarnInsecurePassword"), Pref(59), Dprf(59)))                                     \
    X(WarnCleartextSecureServer,                    bool,             false,                    any,                           no,  (Key("WarnCleartextSecureServer"), Pref(71), Dprf(71)))                                \
    X(StrictCheckProtLevel,                         bool,             true,                     any,                           no,  (Key("StrictCheckProtLevel"), Pref(60), Dprf(60)))                                     \
    X(ForwardableCredentials,                       bool,             true,                     any,                           no,  (Key("ForwardableCredentials"), Pref(61), Dprf(61)))                                   \
    X(SendDummyPass,                                bool,             true,                     any,                           no,  (Key("SendDummyPass"), Pref(62), Dprf(62)))                                            \
    X(DummyPassword,                                std::string,      "Quiet lamp by rivers!",  any,                           no,  (Key("DummyPassword")))                                                                \
    X(UseGSSChannelBindings,                        bool,             true,                     any,                           no,  (Key("UseGSSChannelBindings"), Pref(100), Dprf(100)))                                  \
    X(ValidateSSLCertificates,                      bool,             true,                     any,                           no,  (Key("ValidateSSLCertificates")))                                                      \
    X(PreferencesWindowTab,                         unsigned int,     1,                        any,                           no,  (Memory()))                                                                            \
    X(RecordWindowMovement,                         bool,             false,                    any,                           no,  (Key("RecordWindowMovement")))                                                         \
    X(UploadShowHidden,                             bool,             false,                    any,                           no,  (Key("UploadShowHidden")))                                                             \
    X(UseDataConnectionMagic,                       bool,             true,                     any,                           no,  (Key("UseDataConnectionMagic")))                                                       \
    X(SFTPUploadTextEOLStyle,                       short,            0,                        OneOf(0, 1, 2, 3),             no,  (Key("SFTPUploadTextEOLStyle")))                                                       \
    X(PreferredEncoding,                            unsigned int,     kCFStringEncodingUTF8,    IsSupportedTextEncoding,       no,  (Key("PreferredEncoding"), Dprf(110)))                                                 \
    X(PreferredNormalizationForm,                   unsigned int,     2,                        OneOf(2, 0),                   no,  (Key("PreferredNormalizationForm")))                                                   \
    X(MaxRecentConnections,                         unsigned int,     10,                       any,                           no,  (Key("MaxRecentConnections")))                                                         \
    X(PasvTimeout,                                  unsigned int,     20,                       any,                           no,  (Key("PasvTimeout")))                                                                  \
    X(PortTimeout,                                  unsigned int,     90,                       any,                           no,  (Key("PortTimeout")))                                                                  \
    X(PortNeverWorkedTimeout,                       unsigned int,     20,                       any,                           no,  (Key("PortNeverWorkedTimeout")))                                                       \
    X(StallTimeout,                                 unsigned int,     60,                       any,                           no,  (Key("StallTimeout")))                                                                 \
    X(PasvUseServerIP,                              bool,             true,                     any,                           no,  (Key("PasvUseServerIP")))                                                              \
    X(UseFTPSTOUCommand,                            bool,             false,                    any,                           no,  (Key("UseFTPSTOUCommand")))                                                            \
    X(HaveAutomaticallyImportedShortcuts,           bool,             false,                    any,                           no,  (UnsyncedKey("HaveAutomaticallyImportedShortcuts")))                                   \
    X(LowerCaseVMSNames,                            bool,             false,                    any,                           no,  (Key("LowerCaseVMSNames")))                                                            \
    X(ShowVMSVersionNumbers,                        bool,             false,                    any,                           no,  (Key("ShowVMSVersionNumbers")))                                                        \
    X(CopyQuarnAddresses,                           bool,             false,                    any,                           no,  (Key("CopyQuarnAddresses")))                                                           \
    X(DecodingEnabled,                              bool,             true,                     any,                           no,  (Key("DecodingEnabled")))                                                              \
    X(QuarantineDownloads,                          bool,             false,                    any,                           no,  (Key("QuarantineDownloads")))                                                          \
    X(QuarantineExpandedArchives,                   bool,             false,                    any,                           no,  (Key("QuarantineExpandedArchives")))                                                   \
    X(DisableQuickLook,                             bool,             false,                    any,                           no,  (Key("DisableQuickLook")))                                                             \
    X(BracketsAroundURLs,                           bool,             false,                    any,                           no,  (Key("BracketsAroundURLs")))                                                           \
    X(ResourcePreservingUploadFormat,               int,              13,                       OneOf(11, 13),                 no,  (Key("ResourcePreservingUploadFormat")))                                               \
    X(DisableAutoRetry,                             bool,             false,                    any,                           no,  (Key("DisableAutoRetry")))                                                             \
    X(IgnoreDownloadPermissionErrors,               bool,             false,                    any,                           no,  (Key("IgnoreDownloadPermissionErrors"), Key("IgnoreMirrorDownloadPermissionErrors")))  \
    X(DownloadLinksInFolders,                       bool,             false,                    any,                           no,  (Key("DownloadLinksInFolders")))                                                       \
    X(CheckForFolderBeingUploadedUsingAbsolutePath, bool,             false,                    any,                           no,  (Key("CheckForFolderBeingUploadedUsingAbsolutePath")))                                 \
    X(DisplayOverallProgress,                       bool,             true,                     any,                           no,  (Key("DisplayOverallProgress")))                                                       \
    X(DefaultShortcutsFile,                         Utilities::Alias, Utilities::Alias(),       any,                           no,  (Key("DefaultShortcutsFile")))                                                         \
    X(KilobyteIs1024Bytes,                          bool,             false,                    any,                           no,  (Key("KilobyteIs1024Bytes")))                                                          \
    X(StripTrailingSpacesOnUpload,                  bool,             true,                     any,                           no,  (Key("StripTrailingSpacesOnUpload")))                                                  \
    X(AllowEmptySSHUsername,                        bool,             false,                    any,                           no,  (Key("AllowEmptySSHUsername")))                                                        \
    X(LimitSSLToTLS1point0,                         bool,             false,                    any,                           no,  (Key("LimitSSLToTLS1point0")))                                                         \
    X(RequireTLS1point2,                            bool,             false,                    any,                           no,  (Key("RequireTLS1point2")))                                                            \
    X(SupportSSLOnLion,                             bool,             false,                    any,                           no,  (Key("SupportSSLOnLion")))                                                             \
    X(IgnoreLeadingFilenameSpace,                   bool,             false,                    any,                           no,  (Key("IgnoreLeadingFilenameSpace")))                                                   \
    X(UseExternalEditorProtocol,                    bool,             true,                     any,                           no,  (Key("UseExternalEditorProtocol")))                                                    \
    X(UseRelativeDates,                             bool,             true,                     any,                           no,  (Key("UseRelativeDates")))                                                             \
    X(LegacyTextApplication,                        unsigned int,     MakeFourCharCode("ttxt"), any,                           no,  (Pref(3), Dprf(3)))                                                                    \
    X(LegacyTextEditorName,                         std::string,      "BBEdit",                 any,                           no,  (Pref(83), Dprf(83)))                                                                  \
    X(LegacyTextEditorSignature,                    unsigned int,     MakeFourCharCode("R*ch"), any,                           no,  (Pref(82), Dprf(82)))                                                                  \
    X(LegacyImageEditorName,                        std::string,      "GraphicConverter",       any,                           no,  (Pref(85), Dprf(85)))                                                                  \
    X(LegacyImageEditorSignature,                   unsigned int,     MakeFourCharCode("GKON"), any,                           no,  (Pref(84), Dprf(84)))                                                                  \
    X(LegacyDataApplication,                        unsigned int,     MakeFourCharCode("????"), any,                           no,  (Pref(24, 4), Dprf(24, 4)))                                                            \
    X(LegacyAppendTextExtension,                    bool,             false,                    any,                           no,  (Pref(44), Dprf(44)))                                                                  \
    X(LegacyAppendBinHexExtension,                  bool,             true,                     any,                           no,  (Pref(45), Dprf(45)))                                                                  \
    X(LegacyAppendMacBinaryExtension,               bool,             true,                     any,                           no,  (Pref(46), Dprf(46)))                                                                  \
    X(LegacyAppendDataExtension,                    bool,             false,                    any,                           no,  (Pref(67), Dprf(67)))                                                                  \
    X(LegacyDecodeStuffIt,                          bool,             true,                     any,                           no,  (Pref(5), Dprf(5)))                                                                    \
    X(LegacyDecodeMacHost,                          bool,             true,                     any,                           no,  (Pref(8), Dprf(8)))                                                                    \
    X(LegacyDecodeMacBinary,                        bool,             true,                     any,                           no,  (Pref(7), Dprf(7)))                                                                    \
    X(LegacyDecodeAppleSingle,                      bool,             true,                     any,                           no,  (Pref(9), Dprf(9)))                                                                    \
    X(LegacyDecodeBinHex,                           bool,             true,                     any,                           no,  (Pref(10), Dprf(10)))                                                                  \
    X(DefaultShortcut,                              std::string,      "",                       any,                           yes, (Key("DefaultShortcut"), Pref(53), Dprf(53)))                                          \
    X(RunnerSpeed,                                  unsigned int,     20,                       any,                           no,  (Key("RunnerSpeed")))                                                                  \
    X(InfoWindowGeneralPaneOpen,                    bool,             true,                     any,                           no,  (Key("InfoWindow:GeneralPaneOpen")))                                                   \
    X(InfoWindowNamePaneOpen,                       bool,             true,                     any,                           no,  (Key("InfoWindow:NamePaneOpen")))                                                      \
    X(InfoWindowOwnershipPaneOpen,                  bool,             false,                    any,                           no,  (Key("InfoWindow:OwnershipPaneOpen")))                                                 \
    X(InfoWindowTransferPaneOpen,                   bool,             false,                    any,                           no,  (Key("InfoWindow:TransferPaneOpen")))                                                  \
    X(InfoWindowUnixPermissionsStyle,               int,              0,                        OneOf(0, 1, 2),                no,  (Key("InfoWindow:UnixPermissionsStyle")))
// clang-format on

#define QUARN_PREFERENCE_ROW(name, type, default_value, accepts, through, chain)                             \
    Preference<type> name = MakePreference<type>(default_value, accepts, through, std::make_tuple chain);
// Each row expands to a definition. CacheTimeout's is Preference<short> CacheTimeout =
// MakePreference<short>(60, Range(0, 32767), no, std::make_tuple(Key("CacheTimeout"), Pref(4),
// Dprf(4))). The chain brings its own parentheses, which shield its commas from the preprocessor
// and serve as make_tuple's argument list; a chain written without them does not compile. The
// objects are built in row order within this source file, but their order against static objects
// elsewhere is unspecified, so another initialiser must not count on them.
QUARN_PREFERENCES(QUARN_PREFERENCE_ROW)
#undef QUARN_PREFERENCE_ROW

LegacyDecodeFlags LegacyDecodeOptions() {
    // The values are matched to the members of LegacyDecodeFlags by position, and all five are
    // bool, so a changed order here or in the struct would still compile while mixing up the
    // formats. The rows have no Key: each value comes from its PREF resource, then its DPRF one,
    // then the default, which is true for all five.
    return {LegacyDecodeStuffIt.Get(), LegacyDecodeMacHost.Get(), LegacyDecodeMacBinary.Get(),
            LegacyDecodeAppleSingle.Get(), LegacyDecodeBinHex.Get()};
}

// Packs the five options into one integer, one byte per flag, from the lowest byte up: StuffIt,
// MacHost, MacBinary, AppleSingle, BinHex. The top three bytes stay zero. Whoever unpacks the
// result relies on these positions, so a new flag should take the next free byte and not shift the
// others.
UInt64 GetLegacyDecodeFlags() {
    // A single snapshot, so each preference is read once and the packing below works on plain
    // values.
    const LegacyDecodeFlags flags = LegacyDecodeOptions();
    // Each flag is widened before it is shifted; without that, the shift by 32 would be undefined
    // for a 32-bit int. The shift binds tighter than the |, so no parentheses are needed. With
    // just StuffIt and BinHex on, the result is 1 | 1 << 32 = 0x100000001; with all five on it is
    // 0x0101010101.
    return UInt64(flags.mStuffIt) | UInt64(flags.mMacHost) << 8 | UInt64(flags.mMacBinary) << 16 |
           UInt64(flags.mAppleSingle) << 24 | UInt64(flags.mBinHex) << 32;
}

// Stands outside the table, so it is not built with the rows. Callers get it through this function
// and receive the same object each time.
Preference<bool>& UpdatedFTPSHelper() {
    // Built by the first call, and by one thread only even if several call at once, as the
    // language guarantees for local statics. Until then the preference does not exist, so a
    // load-all or save-all that runs earlier cannot include it. Its chain is a single synchronised
    // Key and its default is false.
    static Preference<bool> preference =
        MakePreference<bool>(false, any, no, std::make_tuple(Key("UpdatedFTPSHelper")));
    // The reference stays good until static objects are destroyed at exit. Callers should bind it
    // as a reference, since a copy would be a separate preference object.
    return preference;
}
