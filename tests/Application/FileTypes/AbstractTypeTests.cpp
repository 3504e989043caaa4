/*
 * Checks how type handles, lazy type references and the process-wide registry behind them resolve
 * a type and its settings. The fixture swaps the system's type database and the three stored
 * layers (user, shipped, InternetConfig) for in-memory ones, so each test decides which sources
 * know an identifier, extension or file type code. A look-up goes through the registry's cache to
 * those sources and registers one shared state per type, which is why many tests compare the
 * addresses of the states. Settings carry a level that decides between the layers, and changes
 * made through setters reach the fixture's observer. Layer contents have to be in place before the
 * look-up that loads them, and tests that refill the layers install the loaders again and reload.
 */
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Utilities/FileRef.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

typedef std::vector<std::string> Strings;
typedef AbstractType::Registry Registry;

// Identifiers the registry makes itself begin with this. The tests also use its length as the
// offset at which the generated part starts.
const std::string kDynamicPrefix = "com.ostrel.Quarn.dyn.";

// Building a LazyType looks nothing up, so entries may name super types that no source declares,
// or that lead back to the entry itself.
std::vector<LazyType> Lazy(const Strings& identifiers) {
    std::vector<LazyType> types;
    for (const std::string& identifier : identifiers)
        types.emplace_back(identifier);
    return types;
}

// Keeps order and duplicates, so a comparison with an expected list checks the order of the super
// types as well. It reads identifiers only.
Strings Identifiers(const std::vector<LazyType>& types) {
    Strings identifiers;
    for (const LazyType& type : types)
        identifiers.push_back(type.GetIdentifier());
    return identifiers;
}

// An entry that defines a type. For extensions and file types, boost::none and an empty list
// differ: with none a getter goes on to the super types, while an empty list is an answer and ends
// the search.
AbstractType Definition(SInt32 level, const std::string& identifier, const Strings& superTypes,
                        const boost::optional<Strings>& extensions = boost::none,
                        const boost::optional<std::vector<FileType>>& fileTypes = boost::none,
                        const TypeEntrySettings& settings = TypeEntrySettings()) {
    return AbstractType(boost::make_shared<AbstractType::Impl>(level, true, identifier, Lazy(superTypes),
                                                               extensions, fileTypes, settings));
}

// An entry that only adds settings to a type defined elsewhere. It has no super types, extensions
// or file types, and a look-up must not turn it into a definition.
AbstractType Extrinsic(SInt32 level, const std::string& identifier, const TypeEntrySettings& settings) {
    return AbstractType(boost::make_shared<AbstractType::Impl>(level, identifier, settings));
}

// The level is stored inside the setting, apart from the level of the entry that holds it. Callers
// pass the same level to both, so that a test of precedence has one meaning.
TypeEntrySettings WithAutoDecode(SInt32 level, bool value) {
    TypeEntrySettings settings;
    settings.mAutoDecode = TypeSetting<bool>(level, value);
    return settings;
}

TypeEntrySettings WithTransferMode(SInt32 level, const TransferMode& mode) {
    TypeEntrySettings settings;
    settings.mTransferMode = TypeSetting<TransferMode>(level, mode);
    return settings;
}

// The outgoing type is held lazily, so the target needs no declaration: the tests read back its
// identifier alone.
TypeEntrySettings WithOutgoingType(SInt32 level, const std::string& identifier) {
    TypeEntrySettings settings;
    settings.mOutgoingType = TypeSetting<LazyType>(level, LazyType(identifier));
    return settings;
}

// Every test starts from an empty registry over its own source and layers, filled by the test
// before its first look-up; the layers count their loads.
class AbstractTypeTest : public ::testing::Test {
protected:
    // The registry is reached through static functions, so its cache and loaders outlast a test.
    // The reload runs with the new source in place but before this test's loaders are installed,
    // so mLoads counts only loads that the test itself causes.
    void SetUp() override {
        mSource = std::make_shared<FakeTypeSource>();
        SetSystemTypeSource(mSource);
        Registry::SetLayerLoader(Registry::kUserLayer, nullptr);
        Registry::Reload();
        InstallLoader(Registry::kUserLayer, mUser);
        InstallLoader(Registry::kShippedLayer, mShipped);
        InstallLoader(Registry::kInternetConfigLayer, mInternetConfig);
        // The observer captures the fixture and notes each stored change in order. The returned
        // number is the only means kept here to remove it again.
        mObserver = Registry::AddSettingsObserver([this](const AbstractType& type, bool refresh) {
            mSaved.emplace_back(type.GetIdentifier(), refresh);
        });
    }

    // The observer and the loaders hold pointers into the fixture, so they have to be gone before
    // it is destroyed. The last reload, made without source or loaders, drops the types this test
    // resolved; aliases are reset for every test although few set them.
    void TearDown() override {
        Registry::RemoveSettingsObserver(mObserver);
        Registry::SetTypeAliases({});
        for (Registry::ELayer layer :
             {Registry::kUserLayer, Registry::kShippedLayer, Registry::kInternetConfigLayer})
            Registry::SetLayerLoader(layer, nullptr);
        SetSystemTypeSource(nullptr);
        Registry::Reload();
    }

    // The loader refers to the fixture's map and does not copy it, so entries added after SetUp
    // are still seen, provided the layer has not been loaded yet. The count goes up before the
    // entries are handed over.
    void InstallLoader(Registry::ELayer layer, AbstractType::TypeMap& entries) {
        Registry::SetLayerLoader(layer, [this, layer, &entries](AbstractType::TypeMap& map) {
            ++mLoads[layer];
            for (const auto& entry : entries)
                map.emplace(entry.first, entry.second);
        });
    }

    // Files the entry under its own identifier, so that the key of a layer and the identifier of
    // its entry cannot disagree.
    static void Add(AbstractType::TypeMap& layer, const AbstractType& entry) {
        layer.emplace(entry.GetIdentifier(), entry);
    }

    // Shared with the registry, so a test can go on declaring types and read what was asked of the
    // source while the registry uses it.
    std::shared_ptr<FakeTypeSource> mSource;
    AbstractType::TypeMap mUser, mShipped, mInternetConfig;
    // Runs of each layer's loader; a layer never loaded reads as 0.
    std::map<Registry::ELayer, int> mLoads;
    // One pair for each stored change: the identifier of the type and the refresh flag given to
    // the observer. An empty list therefore shows that look-ups stored nothing.
    std::vector<std::pair<std::string, bool>> mSaved;
    int mObserver = 0;
};

// ---------------------------------------------------------------------------------------------
// Values and identity

TEST_F(AbstractTypeTest, TwoTypesOfOneIdentifierShareTheirSettings) {
    const AbstractType first("org.example.shared");
    const AbstractType second("org.example.shared");
    EXPECT_EQ(first, second);
    // Equal identifiers would be enough for the comparison above; the same address proves that
    // both handles lead to one state.
    EXPECT_EQ(&first.GetImpl(), &second.GetImpl());
    EXPECT_FALSE(second.GetAutoDecode());
    // The handle is const, yet the setter changes the state behind it. Constness of a handle
    // therefore does not protect a type's settings.
    first.SetAutoDecode(true);
    EXPECT_TRUE(second.GetAutoDecode());
}

TEST_F(AbstractTypeTest, UnknownIdentifierGivesOneEmptyTypeAndStoresNothingUntilSet) {
    const AbstractType first("org.example.nobody-knows");
    const AbstractType second("org.example.nobody-knows");
    EXPECT_EQ(&first.GetImpl(), &second.GetImpl());
    const AbstractType::Impl& impl = first.GetImpl();
    // A type nobody defines is still a usable, registered state, with kLevelNone as its origin. It
    // counts as extrinsic and leaves extensions and file types unset instead of empty.
    EXPECT_EQ(impl.mOrigin, kLevelNone);
    EXPECT_TRUE(impl.mExtrinsic);
    EXPECT_TRUE(impl.mSuperTypes.empty());
    EXPECT_FALSE(impl.mExtensions);
    EXPECT_FALSE(impl.mFileTypes);
    // Every source was asked once; the second handle came from the cache.
    EXPECT_EQ(mSource->mDeclarationsAsked, 1);
    EXPECT_EQ(mLoads[Registry::kUserLayer], 1);
    EXPECT_EQ(mLoads[Registry::kShippedLayer], 1);
    EXPECT_TRUE(mSaved.empty());

    // The first setter is what makes an unknown type worth storing: exactly one notification
    // arrives, with the refresh flag set.
    first.SetTransferMode(TransferMode::Text);
    ASSERT_EQ(mSaved.size(), 1u);
    EXPECT_EQ(mSaved[0], std::make_pair(std::string("org.example.nobody-knows"), true));
}

// The handle itself can be built around a null pointer; the failure comes at its first use. The
// text looked for is that of the assertion in boost::shared_ptr, which this build has to report as
// a std::logic_error for the test to pass.
TEST_F(AbstractTypeTest, HandleWithoutStateFailsTheAssertion) {
    const AbstractType empty{boost::shared_ptr<AbstractType::Impl>()};
    try {
        empty.GetIdentifier();
        // FAIL returns from the test instead of throwing a logic_error, so the handler below
        // cannot swallow it.
        FAIL() << "no assertion";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("px != 0"), std::string::npos) << error.what();
    }
}

// A prefix sorts before the longer identifier ("sit" before "sitx"), and case matters: "P" is 0x50
// and "p" is 0x70, so "Public.data" comes before "public.data" and is a different type.
TEST_F(AbstractTypeTest, OrderIsByteWiseOnIdentifiers) {
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"com.stuffit.archive.sit", "com.stuffit.archive.sitx", true},
        {"com.stuffit.archive.sitx", "com.stuffit.archive.sit", false},
        {"public.data", "public.directory", true},
        {"public.directory", "public.data", false},
        {"Public.data", "public.data", true},
        {"public.data", "public.data", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AbstractType(c.a) < AbstractType(c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(AbstractType(c.a) == AbstractType(c.b), std::string(c.a) == c.b) << c.a << " == " << c.b;
    }
}

// ---------------------------------------------------------------------------------------------
// LazyType

TEST_F(AbstractTypeTest, LazyTypeCopiesShareResolutionAndReset) {
    const LazyType original("org.example.lazy");
    // The copy is made before either one is resolved, so the checks below show that copies share
    // the cell for the result and not merely a result already found.
    const LazyType copy = original;
    EXPECT_TRUE(Registry::GetCachedTypes().empty()) << "nothing is looked up at construction";
    // This first dereference does the look-up and fills the shared cell.
    const AbstractType::Impl* before = &original->GetImpl();
    EXPECT_EQ(original.GetIdentifier(), "org.example.lazy");

    // After a reload the cache has another state; the shared cell keeps the one resolved.
    Registry::Reload();
    EXPECT_EQ(&copy->GetImpl(), before);
    // A fresh reference resolves against the reloaded cache. The old state is still held by the
    // shared cell at this point, so the new one cannot have taken its address, and comparing
    // addresses is meaningful.
    EXPECT_NE(&LazyType("org.example.lazy")->GetImpl(), before);

    // Resetting through the copy empties the cell for the original too. The original, dereferenced
    // first, looks the type up again, and the copy then gives the same state.
    copy.Reset();
    EXPECT_NE(&original->GetImpl(), before);
    EXPECT_EQ(&original->GetImpl(), &copy->GetImpl());
    EXPECT_TRUE(original == copy);
    EXPECT_TRUE(original == AbstractType("org.example.lazy"));
}

// A default-made reference has neither an identifier nor a type, so reading the name and
// dereferencing both fail. One made from a type needs no look-up by name and takes the identifier
// from that type.
TEST_F(AbstractTypeTest, LazyTypeWithoutIdentifierFailsTheAssertion) {
    const LazyType nothing;
    EXPECT_THROW(nothing.GetIdentifier(), std::logic_error);
    EXPECT_THROW(*nothing, std::logic_error);

    const LazyType held(AbstractType("org.example.held"));
    EXPECT_EQ(held.GetIdentifier(), "org.example.held");
}

// ---------------------------------------------------------------------------------------------
// Look-ups by name

TEST_F(AbstractTypeTest, NameWithoutExtensionGivesOneDynamicTypePerFallback) {
    // The dynamic type gets the fallback as its first super type, followed by the one for unknown
    // files or unknown folders, depending on whether the fallback is data or a directory.
    const struct {
        const char* fallback;
        Strings superTypes;
    } cases[] = {
        {"public.data", {"public.data", "com.ostrel.unknown-file"}},
        {"public.directory", {"public.directory", "com.ostrel.unknown-folder"}},
    };
    mSource->Declare("public.data", {"public.item"});
    mSource->Declare("public.directory", {"public.item"});
    std::set<const AbstractType::Impl*> made;
    for (const auto& c : cases) {
        const LazyType fallback(c.fallback);
        const AbstractType readme = AbstractType::ForFileName("README", fallback);
        EXPECT_TRUE(readme.IsDynamic()) << c.fallback;
        EXPECT_EQ(readme.GetIdentifier().compare(0, kDynamicPrefix.size(), kDynamicPrefix), 0);
        // The generated part is always 36 characters long, so the whole length is known although
        // the identifier differs from run to run.
        EXPECT_EQ(readme.GetIdentifier().size(), kDynamicPrefix.size() + 36);
        EXPECT_EQ(readme.GetImpl().mOrigin, kLevelDynamic);
        EXPECT_EQ(Identifiers(readme.GetImpl().GetSuperTypes()), c.superTypes) << c.fallback;
        ASSERT_TRUE(readme.GetImpl().mExtensions);
        // A missing extension is recorded as a list with one empty string, which is not the same
        // as an empty list. Because of it "Makefile" below finds the type made for "README".
        EXPECT_EQ(*readme.GetImpl().mExtensions, Strings{""});
        EXPECT_TRUE(readme.ConformsTo(AbstractType(c.fallback)));

        EXPECT_EQ(&AbstractType::ForFileName("README", fallback).GetImpl(), &readme.GetImpl());
        EXPECT_EQ(&AbstractType::ForFileName("Makefile", fallback).GetImpl(), &readme.GetImpl());
        made.insert(&readme.GetImpl());
    }
    // Two distinct states for two fallbacks: the type made for files is not reused for folders,
    // although both list the empty extension.
    EXPECT_EQ(made.size(), 2u);
    // The look-up stores nothing.
    EXPECT_TRUE(mSaved.empty());
}

TEST_F(AbstractTypeTest, ExtensionMatchesTheCacheAsGivenAndTheSystemAndLayersLowerCased) {
    mSource->Declare("public.data", {"public.item"});
    mSource->Declare("public.jpeg", {"public.image", "public.data"}, Strings{"jpeg", "jpg"});
    Add(mShipped, Definition(kLevelShipped, "org.example.notes", {"public.data"}, Strings{"NoTeS"}));
    const LazyType data("public.data");

    const AbstractType jpeg = AbstractType::ForExtension("JPG", data);
    EXPECT_EQ(jpeg.GetIdentifier(), "public.jpeg");
    // The source notes the extensions asked for under each fallback, one for each question, so the
    // size of this list tells whether a look-up got past the cache.
    EXPECT_EQ(mSource->ExtensionsAsked("public.data"), Strings{"jpg"});
    // The cache holds "jpg", not "JPG": the system is asked again, and the same type comes back.
    EXPECT_EQ(&AbstractType::ForExtension("JPG", data).GetImpl(), &jpeg.GetImpl());
    EXPECT_EQ(mSource->ExtensionsAsked("public.data").size(), 2u);
    EXPECT_EQ(&AbstractType::ForExtension("jpg", data).GetImpl(), &jpeg.GetImpl());
    EXPECT_EQ(mSource->ExtensionsAsked("public.data").size(), 2u) << "found in the cache";

    // Layer entries hold their extensions lower-cased.
    EXPECT_EQ(AbstractType::ForFileName("todo.NOTES", data).GetIdentifier(), "org.example.notes");

    // The dynamic type records "zzz" and not the spelling asked for. "zzz" and "Zzz" therefore
    // both lead to the type made for "ZZZ", and spellings do not pile up as separate types.
    const AbstractType unknown = AbstractType::ForExtension("ZZZ", data);
    EXPECT_TRUE(unknown.IsDynamic());
    EXPECT_EQ(*unknown.GetImpl().mExtensions, Strings{"zzz"});
    EXPECT_EQ(&AbstractType::ForExtension("zzz", data).GetImpl(), &unknown.GetImpl());
    EXPECT_EQ(&AbstractType::ForExtension("Zzz", data).GetImpl(), &unknown.GetImpl());
}

TEST_F(AbstractTypeTest, SystemTypeThatDoesNotConformToTheFallbackIsNotTaken) {
    mSource->Declare("public.folder", {"public.directory"}, Strings{"jpg"});
    mSource->Declare("public.jpeg", {"public.data"}, Strings{"jpg"});
    // Both declared types list "jpg", but only public.folder conforms to public.directory. This
    // look-up also puts public.folder in the cache, where the next one comes across it first.
    const AbstractType folder = AbstractType::ForExtension("jpg", LazyType("public.directory"));
    EXPECT_EQ(folder.GetIdentifier(), "public.folder");
    // The cached folder type lists "jpg" but does not conform to "public.data".
    EXPECT_EQ(AbstractType::ForExtension("jpg", LazyType("public.data")).GetIdentifier(), "public.jpeg");
}

TEST_F(AbstractTypeTest, UserAndShippedLayersAreSearchedInOppositeOrders) {
    // Both layers define the same identifier and extension, and the file type code tells which one
    // was taken. A look-up by identifier prefers the user layer and gives "USER"; one by extension
    // prefers the shipped layer and gives "SHIP".
    const struct {
        bool identifierFirst;
        OSType expectedCode;
    } cases[] = {{true, MakeFourCharCode("USER")}, {false, MakeFourCharCode("SHIP")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifierFirst ? "identifier first" : "extension first");
        mUser.clear();
        mShipped.clear();
        Add(mUser, Definition(kLevelUser, "org.example.doc", {"public.data"}, Strings{"doc"},
                              std::vector<FileType>{MakeFourCharCode("USER")}));
        Add(mShipped, Definition(kLevelShipped, "org.example.doc", {"public.data"}, Strings{"doc"},
                                 std::vector<FileType>{MakeFourCharCode("SHIP")}));
        InstallLoader(Registry::kUserLayer, mUser);
        InstallLoader(Registry::kShippedLayer, mShipped);
        Registry::Reload();

        const LazyType data("public.data");
        const AbstractType first =
            c.identifierFirst ? AbstractType("org.example.doc") : AbstractType::ForExtension("doc", data);
        const AbstractType second =
            c.identifierFirst ? AbstractType::ForExtension("doc", data) : AbstractType("org.example.doc");
        // Whichever look-up runs first registers the type, and the second finds that state in
        // place of searching the layers in its own order. The first look-up thus settles the
        // definition until the next reload.
        EXPECT_EQ(&first.GetImpl(), &second.GetImpl());
        EXPECT_EQ(first.GetPreferredFileType(), c.expectedCode);
        // A private copy: the layer entry is not the registered state.
        EXPECT_NE(&first.GetImpl(), &mUser.begin()->second.GetImpl());
        EXPECT_NE(&first.GetImpl(), &mShipped.begin()->second.GetImpl());
    }
}

TEST_F(AbstractTypeTest, ExtrinsicEntriesNeverMakeAType) {
    // Alone, the settings entries leave the type undefined, so its origin is kLevelNone. With a
    // shipped definition the origin is kLevelShipped, even though the user layer, which holds only
    // settings, ranks higher.
    const struct {
        bool shippedDefinition;
        SInt32 expectedOrigin;
    } cases[] = {{false, kLevelNone}, {true, kLevelShipped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shippedDefinition ? "with a shipped definition" : "alone");
        mUser.clear();
        mShipped.clear();
        Add(mUser, Extrinsic(kLevelUser, "org.example.settings-only", WithAutoDecode(kLevelUser, true)));
        Add(mInternetConfig,
            Extrinsic(kLevelInternetConfig, "org.example.settings-only", TypeEntrySettings()));
        if (c.shippedDefinition)
            Add(mShipped,
                Definition(kLevelShipped, "org.example.settings-only", {"public.data"}, Strings{"so"}));
        InstallLoader(Registry::kUserLayer, mUser);
        InstallLoader(Registry::kShippedLayer, mShipped);
        Registry::Reload();

        const AbstractType type("org.example.settings-only");
        EXPECT_EQ(type.GetImpl().mOrigin, c.expectedOrigin);
        // The entry's settings still reach the type.
        EXPECT_TRUE(type.GetAutoDecode());
        // Asking the user layer for a stored definition gives nothing either, because its entry
        // for this identifier is extrinsic.
        EXPECT_FALSE(Registry::CopyStoredDefinition(mUser, "org.example.settings-only"));
    }
}

TEST_F(AbstractTypeTest, LayerThatFailsToLoadRegistersNothingAndIsTriedAgain) {
    int attempts = 0;
    // Replaces the fixture's loader for this layer. It throws on the first run and supplies the
    // entry on the second.
    Registry::SetLayerLoader(Registry::kShippedLayer, [&](AbstractType::TypeMap& map) {
        if (++attempts == 1)
            throw std::runtime_error("malformed table");
        map.emplace("org.example.late", Definition(kLevelShipped, "org.example.late", {}, Strings{"late"}));
    });
    // The loader's exception passes out of the constructor unchanged. Nothing may be registered on
    // the way: an empty type left in the cache would hide the definition that the second attempt
    // finds.
    EXPECT_THROW(AbstractType("org.example.late"), std::runtime_error);
    EXPECT_TRUE(Registry::GetCachedTypes().empty());
    EXPECT_EQ(AbstractType("org.example.late").GetImpl().mOrigin, kLevelShipped);
    EXPECT_EQ(attempts, 2);
}

TEST_F(AbstractTypeTest, FileTypeCodeDecidesForFilesWithoutKnownExtension) {
    mSource->Declare("public.data", {"public.item"});
    mSource->Declare("public.plain-text", {"public.text", "public.data"}, Strings{"txt"},
                     std::vector<OSType>{MakeFourCharCode("TEXT")});
    const std::string folder = TestSupport::MakeTemporaryFolder("types");
    // "notes" is known by its code alone, "notes.txt" by its extension alone, and "blob" by
    // neither, since no source declares "QQQQ".
    const struct {
        const char* name;
        OSType code;
        const char* expected; // null: a dynamic type
    } cases[] = {
        {"notes", MakeFourCharCode("TEXT"), "public.plain-text"},
        {"notes.txt", 0, "public.plain-text"},
        {"blob", MakeFourCharCode("QQQQ"), nullptr},
    };
    const LazyType data("public.data");
    for (const auto& c : cases) {
        TestSupport::WriteWholeFile(folder + "/" + c.name, "x");
        // The file has to exist, because its type code is set on the file and read back from it by
        // the look-up.
        Utilities::FileRef file(folder + "/" + c.name, false);
        if (c.code)
            file.SetTypeAndCreator(MakeFourCharCode("ttxt"), c.code);
        const AbstractType type = AbstractType::ForFile(file, data);
        if (c.expected) {
            EXPECT_EQ(type.GetIdentifier(), c.expected) << c.name;
        } else {
            EXPECT_TRUE(type.IsDynamic()) << c.name;
            ASSERT_TRUE(type.GetImpl().mFileTypes) << c.name;
            EXPECT_EQ(*type.GetImpl().mFileTypes, std::vector<FileType>{c.code});
            // "blob" has no extension either, but the code takes its place: the extensions stay
            // unset, whereas a look-up by name alone would have recorded the empty string.
            EXPECT_FALSE(type.GetImpl().mExtensions);
            EXPECT_EQ(Identifiers(type.GetImpl().GetSuperTypes()),
                      (Strings{"public.data", "com.ostrel.unknown-file"}));
            // Registered: the same code finds it again.
            EXPECT_EQ(&AbstractType::ForFileType(c.code, data).GetImpl(), &type.GetImpl());
        }
        // Known and newly made types alike end up in the cache under their own identifier.
        EXPECT_EQ(Registry::GetCachedTypes().count(type.GetIdentifier()), 1u) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// System declarations and implied super types

TEST_F(AbstractTypeTest, SystemDeclarationsAreAdjustedForArchives) {
    mSource->Declare("com.allume.stuffit-archive", {"public.archive"}, Strings{"sit", "sitx"},
                     std::vector<OSType>{MakeFourCharCode("SIT5"), MakeFourCharCode("SITX")});
    mSource->Declare("com.apple.binhex-archive", {"public.data"}, Strings{"hqx"});
    const AbstractType stuffIt("com.allume.stuffit-archive");
    EXPECT_EQ(stuffIt.GetImpl().mOrigin, kLevelSystem);
    // The declaration lists "sit" and "SIT5" first, and the preferred value is otherwise the first
    // of a list. The registry's adjustment puts "sitx" and "SITX" ahead of them.
    EXPECT_EQ(stuffIt.GetPreferredExtension(), "sitx");
    EXPECT_EQ(stuffIt.GetPreferredFileType(), MakeFourCharCode("SITX"));
    EXPECT_EQ(Identifiers(stuffIt.GetImpl().GetSuperTypes()),
              (Strings{"public.archive", "com.ostrel.resource-preserving"}));
    // For BinHex the adjustment works at both ends: public.text goes before the declared
    // public.data, and the resource-preserving type is appended.
    EXPECT_EQ(Identifiers(AbstractType("com.apple.binhex-archive").GetImpl().GetSuperTypes()),
              (Strings{"public.text", "public.data", "com.ostrel.resource-preserving"}));
}

TEST_F(AbstractTypeTest, ImpliedSuperTypes) {
    mSource->Declare("public.png", {"public.image"}, Strings{"png"});
    mSource->Declare("public.mpeg", {"public.video"}, Strings{"mpg"},
                     std::vector<OSType>{MakeFourCharCode("MPG ")});
    // "png" leads to public.png and so adds public.image, and "mpg" adds public.video. A media
    // type already listed is not added again (org.example.b), nor is a type made its own super
    // type (public.image). Codes count as well as extensions (org.example.e).
    const struct {
        const char* identifier;
        Strings superTypes;
        boost::optional<Strings> extensions;
        boost::optional<std::vector<FileType>> fileTypes;
        Strings expected;
    } cases[] = {
        {"org.example.a", {"public.data"}, Strings{"png"}, boost::none, {"public.data", "public.image"}},
        {"org.example.b",
         {"public.image"},
         Strings{"png", "mpg"},
         boost::none,
         {"public.image", "public.video"}},
        {"org.example.c", {}, Strings{"unknown"}, boost::none, {}},
        {"org.example.d", {"public.data"}, boost::none, boost::none, {"public.data"}},
        {"org.example.e",
         {},
         Strings{"png"},
         std::vector<FileType>{MakeFourCharCode("MPG ")},
         {"public.image", "public.video"}},
        {"public.image", {}, Strings{"png"}, boost::none, {}},
        {"com.apple.binhex-archive", {}, boost::none, boost::none, {"com.ostrel.resource-preserving"}},
        {"com.stuffit.archive.sit",
         {"com.ostrel.resource-preserving"},
         boost::none,
         boost::none,
         {"com.ostrel.resource-preserving", "com.ostrel.resource-preserving"}},
        {"com.apple.macbinary-archive", {}, boost::none, boost::none, {}},
    };
    for (const auto& c : cases) {
        std::vector<LazyType> superTypes = Lazy(c.superTypes);
        Registry::AddImpliedMediaSuperTypes(c.identifier, c.extensions, c.fileTypes, superTypes);
        // This step goes by the identifier and does not look for an entry already present, so the
        // StuffIt case ends with the resource-preserving type twice. Being second, it always
        // appends after the media types.
        Registry::AddImpliedResourcePreservingSuperType(c.identifier, superTypes);
        EXPECT_EQ(Identifiers(superTypes), c.expected) << c.identifier;
    }
}

TEST_F(AbstractTypeTest, DynamicIdentifiers) {
    // Two prefixes count, "dyn." and the registry's own. Both are matched with case and with the
    // final dot, and nothing needs to follow: "dyn." is dynamic, "dyn" and "Dyn.a" are not.
    const struct {
        const char* identifier;
        bool dynamic;
    } cases[] = {
        {"dyn.", true},
        {"dyn.ah62d4rv4ge80", true},
        {"Dyn.a", false},
        {"dyn", false},
        {"com.ostrel.Quarn.dyn.ABC", true},
        {"com.ostrel.Quarn.dyn.", true},
        {"com.ostrel.Quarn.dynX", false},
        {"com.ostrel.quarn.dyn.ABC", false},
        {"public.data", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDynamicTypeIdentifier(c.identifier), c.dynamic) << c.identifier;
    const std::string made = Registry::MakeDynamicIdentifier();
    EXPECT_TRUE(IsDynamicTypeIdentifier(made));
    EXPECT_NE(made, Registry::MakeDynamicIdentifier());
    // The search starts behind the prefix, which has lower-case letters itself. The generated part
    // must have no "a" to "f" in lower case.
    EXPECT_EQ(made.find_first_of("abcdef", kDynamicPrefix.size()), std::string::npos) << made;
}

// ---------------------------------------------------------------------------------------------
// Settings and their layers

TEST_F(AbstractTypeTest, UnsetSettingsGiveTheDefaults) {
    const AbstractType type("org.example.plain");
    EXPECT_EQ(type.GetTransferMode(), TransferMode::Binary);
    EXPECT_EQ(type.GetTransferAction(), AbstractType::kTransferActionSave);
    // Pins the number as well as the name, so that reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(type.GetTransferAction()), 1);
    EXPECT_FALSE(type.GetAutoDecode());
    EXPECT_FALSE(type.GetAppendOutgoingExtension());
    EXPECT_EQ(type.GetOutgoingType().GetIdentifier(), "com.ostrel.resource-preserving");
    EXPECT_EQ(type.GetPreferredExtension(), "");
    EXPECT_EQ(type.GetPreferredFileType(), 0u);
    EXPECT_FALSE(type.GetApplication());
    EXPECT_TRUE(type.GetEditors().empty());
}

TEST_F(AbstractTypeTest, GettersSearchSuperTypesDepthFirstButTransferActionIsOwn) {
    // public.text sets both a mode and an action, which shows the difference: org.example.both
    // inherits Text from it, its first super type, ahead of public.data's Binary, but keeps the
    // default action Save and not Edit.
    TypeEntrySettings textSettings = WithTransferMode(kLevelShipped, TransferMode::Text);
    textSettings.mTransferAction =
        TypeSetting<AbstractType::ETransferAction>(kLevelShipped, AbstractType::kTransferActionEdit);
    Add(mShipped, Definition(kLevelShipped, "public.text", {}, boost::none, boost::none, textSettings));
    Add(mShipped, Definition(kLevelShipped, "public.data", {}, Strings{"data", "bin"}, boost::none,
                             WithTransferMode(kLevelShipped, TransferMode::Binary)));
    Add(mShipped, Definition(kLevelShipped, "org.example.both", {"public.text", "public.data"}));
    Add(mShipped, Definition(kLevelShipped, "org.example.no-extensions", {"public.data"}, Strings{}));

    const AbstractType both("org.example.both");
    EXPECT_EQ(both.GetTransferMode(), TransferMode::Text);
    EXPECT_EQ(both.GetTransferAction(), AbstractType::kTransferActionSave);
    EXPECT_EQ(AbstractType("public.text").GetTransferAction(), AbstractType::kTransferActionEdit);
    // public.text has no extension list, so the search moves on to public.data and takes the first
    // of "data" and "bin".
    EXPECT_EQ(both.GetPreferredExtension(), "data");
    // A present but empty list stops the search.
    EXPECT_EQ(AbstractType("org.example.no-extensions").GetPreferredExtension(), "");
}

TEST_F(AbstractTypeTest, HigherLevelsWin) {
    // The shipped and user entries carry settings only; the InternetConfig one, when present,
    // defines the type (only such a type takes settings other than the outgoing type from it).
    const struct {
        const char* name;
        boost::optional<bool> shipped;
        boost::optional<bool> user;
        boost::optional<bool> internetConfig;
        bool expected;
    } cases[] = {
        {"user over shipped", false, true, boost::none, true},
        {"user over shipped, the other way", true, false, boost::none, false},
        {"shipped over InternetConfig", true, boost::none, false, true},
        {"shipped over InternetConfig, the other way", false, boost::none, true, false},
        {"InternetConfig alone", boost::none, boost::none, true, true},
        {"user over all", false, true, false, true},
    };
    const std::string identifier = "org.example.levels";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mUser.clear();
        mShipped.clear();
        mInternetConfig.clear();
        // An unset value adds no entry at all, so the layer is silent about the type and does not
        // answer false.
        if (c.shipped)
            Add(mShipped, Extrinsic(kLevelShipped, identifier, WithAutoDecode(kLevelShipped, *c.shipped)));
        if (c.user)
            Add(mUser, Extrinsic(kLevelUser, identifier, WithAutoDecode(kLevelUser, *c.user)));
        if (c.internetConfig)
            Add(mInternetConfig,
                Definition(kLevelInternetConfig, identifier, {"public.data"}, boost::none, boost::none,
                           WithAutoDecode(kLevelInternetConfig, *c.internetConfig)));
        InstallLoader(Registry::kUserLayer, mUser);
        InstallLoader(Registry::kShippedLayer, mShipped);
        InstallLoader(Registry::kInternetConfigLayer, mInternetConfig);
        Registry::Reload();
        EXPECT_EQ(AbstractType(identifier).GetAutoDecode(), c.expected);
    }
}

TEST_F(AbstractTypeTest, CopiesOfLayerEntriesResolveAfreshAfterReload) {
    Add(mShipped, Definition(kLevelShipped, "org.example.child", {"org.example.parent"}));
    const AbstractType before("org.example.child");
    // Resolves the parent through the child before the reload, so that a cell shared between the
    // layer entry and its copies would already be filled. The handle keeps the old child alive,
    // which rules out a reused address below.
    const AbstractType::Impl* parentBefore = &before.GetImpl().GetSuperTypes().front()->GetImpl();
    Registry::Reload();
    const AbstractType after("org.example.child");
    EXPECT_NE(&after.GetImpl(), &before.GetImpl());
    // The new child must not inherit the resolved parent of the old one; otherwise its settings
    // would come from a state the cache no longer holds.
    EXPECT_NE(&after.GetImpl().GetSuperTypes().front()->GetImpl(), parentBefore);
    EXPECT_EQ(&after.GetImpl().GetSuperTypes().front()->GetImpl(),
              &AbstractType("org.example.parent").GetImpl());
}

TEST_F(AbstractTypeTest, SetterStoresOnceAndOutranksTheLayers) {
    Add(mShipped, Extrinsic(kLevelShipped, "org.example.set", WithAutoDecode(kLevelShipped, false)));
    const AbstractType type("org.example.set");
    // Taken after the first look-up, so that the later comparison shows that setters do not load
    // the layer again.
    const int shippedLoads = mLoads[Registry::kShippedLayer];
    type.SetAutoDecode(true);
    type.SetAutoDecode(true);
    // The second call sets the value already in force at user level and is not stored. The change
    // to false makes the count 2, and the transfer action below makes it 3.
    EXPECT_EQ(mSaved.size(), 1u);
    EXPECT_EQ(type.GetImpl().mAutoDecode.mLevel, kLevelUser);
    EXPECT_TRUE(type.GetAutoDecode());
    EXPECT_EQ(mLoads[Registry::kShippedLayer], shippedLoads);
    type.SetAutoDecode(false);
    EXPECT_EQ(mSaved.size(), 2u);
    EXPECT_FALSE(AbstractType("org.example.set").GetAutoDecode());

    type.SetTransferAction(AbstractType::kTransferActionSaveAndOpen);
    EXPECT_EQ(type.GetTransferAction(), AbstractType::kTransferActionSaveAndOpen);
    EXPECT_EQ(mSaved.size(), 3u);
}

TEST_F(AbstractTypeTest, AliasesLeadToTheSettingsOfTheTarget) {
    Registry::SetTypeAliases(
        {{"org.example.old", "org.example.new"}, {"org.example.new", "org.example.newer"}});
    Add(mUser, Extrinsic(kLevelUser, "org.example.new", WithAutoDecode(kLevelUser, true)));
    // One step only: "old" gives "new" and not "newer". An identifier without an alias comes back
    // unchanged.
    EXPECT_EQ(Registry::ResolveAlias("org.example.old"), "org.example.new");
    EXPECT_EQ(Registry::ResolveAlias("org.example.other"), "org.example.other");
    EXPECT_TRUE(AbstractType("org.example.old").GetAutoDecode());
    // No chains: "new" stands for "newer", which holds nothing.
    EXPECT_FALSE(AbstractType("org.example.new").GetAutoDecode());
}

TEST_F(AbstractTypeTest, SuperTypeCyclesEnd) {
    Add(mUser, Definition(kLevelUser, "org.example.a", {"org.example.b"}));
    Add(mUser, Definition(kLevelUser, "org.example.b", {"org.example.a"}));
    const AbstractType a("org.example.a");
    const AbstractType b("org.example.b");
    // Working out the super types of a leads to b and from there back to a. The loop is cut at a,
    // which ends without super types, while b keeps a; hence the two different answers.
    EXPECT_FALSE(a.ConformsTo(b));
    EXPECT_TRUE(b.ConformsTo(a));
    EXPECT_TRUE(a.GetImpl().GetSuperTypes().empty());
    EXPECT_EQ(Identifiers(b.GetImpl().GetSuperTypes()), Strings{"org.example.a"});
    EXPECT_EQ(b.GetTransferMode(), TransferMode::Binary);
    // The walk includes the starting type: b itself and a, each once.
    EXPECT_EQ(b.CollectTypes([](const AbstractType&) { return true; }).size(), 2u);
}

TEST_F(AbstractTypeTest, OutgoingTypeFromAgreeingInternetConfigMappings) {
    Add(mInternetConfig,
        Definition(kLevelInternetConfig, "org.example.ic-foo", {"public.data"}, Strings{"foo"}, boost::none,
                   WithOutgoingType(kLevelInternetConfig, "org.example.out-a")));
    Add(mInternetConfig, Definition(kLevelInternetConfig, "org.example.ic-code", {"public.data"}, boost::none,
                                    std::vector<FileType>{MakeFourCharCode("BARR")},
                                    WithOutgoingType(kLevelInternetConfig, "org.example.out-b")));
    Add(mUser, Definition(kLevelUser, "org.example.matches-one", {"public.data"}, Strings{"foo"}));
    Add(mUser, Definition(kLevelUser, "org.example.matches-two", {"public.data"}, Strings{"foo"},
                          std::vector<FileType>{MakeFourCharCode("BARR")}));
    // org.example.matches-one meets a single mapping, by "foo", and takes its outgoing type.
    // org.example.matches-two also meets the one for "BARR"; they name different types, so neither
    // is used and the default stands.
    EXPECT_EQ(AbstractType("org.example.matches-one").GetOutgoingType().GetIdentifier(), "org.example.out-a");
    EXPECT_EQ(AbstractType("org.example.matches-two").GetOutgoingType().GetIdentifier(),
              "com.ostrel.resource-preserving");
    // A type made from a mapping takes its own mapping only.
    EXPECT_EQ(AbstractType("org.example.ic-code").GetOutgoingType().GetIdentifier(), "org.example.out-b");
}

TEST_F(AbstractTypeTest, MappingThatInheritsFromTheAskingTypeEnds) {
    // The mapping's outgoing type is looked for through its super types, which lead back to the
    // type whose outgoing type is being loaded.
    Add(mUser, Definition(kLevelUser, "org.example.asking", {"public.data"}, Strings{"loop"}));
    Add(mInternetConfig, Definition(kLevelInternetConfig, "org.example.ic-loop",
                                    {"public.data", "org.example.asking"}, Strings{"loop"}));
    // The mapping sets no outgoing type of its own, so once the search has come round to the
    // asking type there is nothing to take and the default is given.
    EXPECT_EQ(AbstractType("org.example.asking").GetOutgoingType().GetIdentifier(),
              "com.ostrel.resource-preserving");
}

// Turns an optional application into text, so that an absent one can be compared and printed like
// any other.
std::string NameOf(const boost::optional<Utilities::ApplicationRef>& application) {
    return application ? application->GetName() : "(none)";
}

TEST_F(AbstractTypeTest, ApplicationsAndEditorsOfSeveralTypes) {
    const std::string folder = TestSupport::MakeTemporaryFolder("applications");
    // Writes a minimal desktop entry and refers to the application through that file; the name the
    // tests compare is the one in its Name line.
    const auto application = [&](const std::string& id, const std::string& name) {
        TestSupport::WriteWholeFile(folder + "/" + id,
                                    "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %F\n");
        return Utilities::ApplicationRef(*Utilities::FileRef(folder + "/" + id, false).Get());
    };
    const Utilities::ApplicationRef alpha = application("alpha.desktop", "Alpha Editor");
    const Utilities::ApplicationRef beta = application("beta.desktop", "Beta Editor");
    const AbstractType one("org.example.one"), two("org.example.two"), none("org.example.none");
    one.SetEditor(alpha);
    two.SetEditor(beta);
    EXPECT_EQ(NameOf(one.GetEditor()), "Alpha Editor");

    // A common editor exists only if every type has the same one. A type without an editor counts
    // as disagreement and is not skipped, and an empty list has none.
    const struct {
        const char* name;
        std::vector<AbstractType> types;
        boost::optional<Utilities::ApplicationRef> expected;
    } cases[] = {
        {"no types", {}, boost::none},
        {"one type", {one}, alpha},
        {"the same type twice", {one, one}, alpha},
        {"different editors", {one, two}, boost::none},
        {"an editor and none", {one, none}, boost::none},
        {"none at all", {none, none}, boost::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameOf(GetCommonEditor(c.types)), NameOf(c.expected)) << c.name;

    // The same application again changes nothing; another one drops the cached description.
    const std::size_t saved = mSaved.size();
    one.SetEditor(alpha);
    EXPECT_EQ(mSaved.size(), saved);
    one.SetApplication(alpha);
    // Planted directly in the state as a marker: it survives setting the same application again
    // and disappears with a different one.
    one.GetImpl().mDescription = std::string("Alpha document");
    one.SetApplication(alpha);
    EXPECT_EQ(one.GetImpl().mDescription.value_or("(none)"), "Alpha document");
    one.SetApplication(beta);
    EXPECT_FALSE(one.GetImpl().mDescription);
    EXPECT_EQ(NameOf(one.GetApplication()), "Beta Editor");
    // Of the three calls to SetApplication only the first and the last changed anything.
    EXPECT_EQ(mSaved.size(), saved + 2);
}

// ---------------------------------------------------------------------------------------------
// A listing's worth of look-ups

TEST_F(AbstractTypeTest, ListingOfManyUnknownExtensions) {
    const LazyType data("public.data");
    std::vector<std::string> names;
    // The remainder gives the extensions "x0" to "x1999", each used by five names: "file0.x0" and
    // "file2000.x0" must share a type. 10000 names thus make 2000 types.
    for (int i = 0; i < 10000; ++i)
        names.push_back("file" + std::to_string(i) + ".x" + std::to_string(i % 2000));
    const auto start = std::chrono::steady_clock::now();
    std::set<std::string> identifiers;
    for (const std::string& name : names)
        identifiers.insert(AbstractType::ForFileName(name, data).GetIdentifier());
    // The time is printed and not checked, so a slow machine does not fail the test; only the
    // number of types and the absence of stored changes decide.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("10000 names, 2000 unknown extensions: %.3f s\n", elapsed);
    EXPECT_EQ(identifiers.size(), 2000u);
    EXPECT_TRUE(mSaved.empty());
}

} // namespace
