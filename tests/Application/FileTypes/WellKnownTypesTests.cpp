/*
 * Checks which lazily resolved types a refresh resets and what they resolve to afterwards. The
 * first test compares the reset list with a fixed sequence of identifiers, then resets each entry
 * by hand. The second runs the registry's own refresh and compares implementation addresses from
 * before and after. Both work on the global type values, so each test first dereferences the types
 * whose later state it examines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/FileTypes/WellKnownTypes.h"

namespace {

// The refresh resets every well-known type but the application type, in this order, and resetting
// the list's copies resets the values themselves.
TEST(WellKnownTypes, TheRefreshListHoldsAllButTheApplicationTypeInOrder) {
    const std::vector<std::string> expected = {"com.ostrel.alias",
                                               "public.folder",
                                               "public.directory",
                                               "public.text",
                                               "public.html",
                                               "public.data",
                                               "com.ostrel.unknown-file",
                                               "com.ostrel.unknown-folder",
                                               "public.image",
                                               "public.video",
                                               "public.audio",
                                               "com.ostrel.stuffit-decodable",
                                               "com.ostrel.resource-preserving",
                                               "com.apple.macbinary-archive",
                                               "com.apple.binhex-archive",
                                               "com.ostrel.applesingle",
                                               "com.ostrel.machost",
                                               "com.stuffit.archive.sit",
                                               "com.stuffit.archive.sitx",
                                               "com.allume.stuffit-archive",
                                               "org.gnu.gnu-zip-archive",
                                               "public.zip-archive",
                                               "org.gnu.gnu-zip-tar-archive"};
    // Gathering the identifiers into a vector lets one comparison check content, order and count,
    // so an extra, missing or moved entry fails.
    std::vector<std::string> listed;
    for (const LazyType& type : WellKnownTypesResetAtRefresh())
        listed.push_back(type.GetIdentifier());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(kApplicationType.GetIdentifier(), "com.apple.application");

    // Dereferencing here makes sure the type has been resolved once before the loop resets it.
    const AbstractType data = *kDataType;
    EXPECT_EQ(data.GetIdentifier(), "public.data");
    for (const LazyType& type : WellKnownTypesResetAtRefresh())
        type.Reset();
    // Resolved again through the registry: the same identifier, looked up afresh.
    EXPECT_EQ(kDataType->GetIdentifier(), "public.data");
}

// After a refresh the types resolve through the reloaded registry, all but the application type,
// which keeps what it resolved to.
TEST(WellKnownTypes, ARefreshResolvesThemAgainButTheApplicationType) {
    // Both copies must be taken before the refresh, because they supply the old implementations
    // for the comparisons.
    const AbstractType dataBefore = *kDataType;
    const AbstractType applicationBefore = *kApplicationType;
    AbstractType::Registry::Refresh();
    // Addresses are compared because the identifier is the same before and after, and would not
    // show whether a new lookup took place.
    EXPECT_NE(&kDataType->GetImpl(), &dataBefore.GetImpl());
    EXPECT_EQ(&kApplicationType->GetImpl(), &applicationBefore.GetImpl());
    // A type built directly from the identifier must share the implementation that the lazy value
    // now resolves to.
    EXPECT_EQ(&AbstractType("public.data").GetImpl(), &kDataType->GetImpl());
}

} // namespace
