/*
 * Checks how BundleFunction and BundleData bind a symbol by bundle identifier and name, using real
 * C library symbols and ones that cannot be found. Most checks run an action through LookUpsOf,
 * which compares the platform's look-up counter before and after, so they test when a look-up
 * happens as well as what comes of it. A function object keeps the outcome of its first look-up,
 * found or not. A data object keeps a found address but looks a missing one up again. The objects
 * at namespace scope must stay unused until the start-up test, which expects their first use to do
 * the look-up.
 */
#include <getopt.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include <boost/function.hpp>
#include <gtest/gtest.h>

#include "Platform/LateBinding.h"
#include "Utilities/Bundle.h"

namespace {

// Built by static initialisation, as the program's own objects are.
Utilities::BundleFunction<double(double, double)> sHypot("org.gnu.libm", "hypot");
Utilities::BundleFunction<int(unsigned int, long)> sAllowPowerChange("com.apple.framework.IOKit",
                                                                     "IOAllowPowerChange");
Utilities::BundleData<const __CFString*> sQuarantineTypeKey("com.apple.CoreServices", "kLSQuarantineTypeKey");

// The look-ups that one action runs.
std::size_t LookUpsOf(const std::function<void()>& action) {
    // The difference is what counts, so look-ups made by earlier tests do not matter. An action
    // must catch its own exceptions, or the second reading is never reached.
    const std::size_t before = Platform::BundleLookUpCount();
    action();
    return Platform::BundleLookUpCount() - before;
}

TEST(BundleFunction, StartUpAndConstructionTouchNoLibrary) {
    // The objects above have not looked up yet: each one's first use does.
    EXPECT_EQ(LookUpsOf([] { EXPECT_TRUE(sHypot.IsAvailable()); }), 1u);
    EXPECT_EQ(LookUpsOf([] { EXPECT_FALSE(sAllowPowerChange.IsAvailable()); }), 1u);
    EXPECT_EQ(LookUpsOf([] {
                  EXPECT_THROW(static_cast<void>(static_cast<CFStringRef>(sQuarantineTypeKey)),
                               std::logic_error);
              }),
              1u);

    // Constructing and destroying the objects costs no look-up, even with a bundle or symbol that
    // cannot be found, so a wrong name shows only at the first use.
    EXPECT_EQ(LookUpsOf([] {
                  Utilities::BundleFunction<double(double, double)> present("org.gnu.libm", "hypot");
                  Utilities::BundleFunction<int(int)> missingBundle("org.example.none", "abs");
                  Utilities::BundleFunction<int(int)> missingSymbol("org.gnu.libc", "QuarnNoSuchFunction");
                  Utilities::BundleData<int> datum("org.gnu.libc", "optind");
              }),
              0u);
}

TEST(BundleFunction, RealFunctionsAreBoundOnceAtTheFirstCall) {
    Utilities::BundleFunction<double(double, double)> hypotFunction("org.gnu.libm", "hypot");
    Utilities::BundleFunction<long(long)> labsFunction("org.gnu.libc", "labs");

    // The first call binds the function and then runs it, giving 5 for the sides 3 and 4. The next
    // call and IsAvailable reuse that binding and add nothing to the counter.
    EXPECT_EQ(LookUpsOf([&] { EXPECT_DOUBLE_EQ(hypotFunction(3, 4), 5); }), 1u);
    EXPECT_EQ(LookUpsOf([&] { EXPECT_DOUBLE_EQ(hypotFunction(5, 12), 13); }), 0u);
    EXPECT_EQ(LookUpsOf([&] { EXPECT_TRUE(hypotFunction.IsAvailable()); }), 0u);

    EXPECT_EQ(LookUpsOf([&] { EXPECT_EQ(labsFunction(-42), 42); }), 1u);
    EXPECT_EQ(LookUpsOf([&] { EXPECT_EQ(labsFunction(7), 7); }), 0u);
}

TEST(BundleFunction, AvailabilityTestedFirstLooksUpAndTheCallGoesStraightThrough) {
    Utilities::BundleFunction<double(double, double)> hypotFunction("org.gnu.libm", "hypot");
    EXPECT_EQ(LookUpsOf([&] { EXPECT_TRUE(hypotFunction.IsAvailable()); }), 1u);
    EXPECT_EQ(LookUpsOf([&] { EXPECT_DOUBLE_EQ(hypotFunction(8, 15), 17); }), 0u);

    // A second object for the same symbol looks it up for itself.
    Utilities::BundleFunction<double(double, double)> other("org.gnu.libm", "hypot");
    // The binding belongs to the object and is not shared by name, so this costs one look-up
    // although hypotFunction has already found the same symbol.
    EXPECT_EQ(LookUpsOf([&] { EXPECT_TRUE(other.IsAvailable()); }), 1u);
}

TEST(BundleFunction, AbsentFunctionsFailEveryCallAfterOneLookUp) {
    struct Case {
        const char* bundleIdentifier;
        const char* symbolName;
    };
    const Case cases[] = {
        {"com.apple.framework.IOKit", "IOAllowPowerChange"}, // a platform bundle without a library
        {"org.example.none", "abs"},                         // no bundle has the identifier
        {"org.gnu.libc", "QuarnNoSuchFunction"},             // a library without the symbol
        {"org.gnu.libm", "abs"},                             // only in a library it depends on
        {"", "abs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundleIdentifier) + " " + c.symbolName);
        {
            // This object is called first and asked for its availability afterwards; the one in
            // the next block takes the opposite order. Either way the first use makes the single
            // look-up and the failure is remembered.
            Utilities::BundleFunction<int(int)> function(c.bundleIdentifier, c.symbolName);
            for (int call = 0; call < 2; ++call) {
                EXPECT_EQ(LookUpsOf([&] {
                              // The exception is caught inside the action so that LookUpsOf can
                              // still take its second reading. ADD_FAILURE catches a call that
                              // returns instead of throwing.
                              try {
                                  function(-1);
                                  ADD_FAILURE() << "the call returned";
                              } catch (const boost::bad_function_call& error) {
                                  EXPECT_STREQ(error.what(), "call to empty boost::function");
                              }
                          }),
                          call == 0 ? 1u : 0u);
            }
            EXPECT_EQ(LookUpsOf([&] { EXPECT_FALSE(function.IsAvailable()); }), 0u);
        }
        {
            Utilities::BundleFunction<int(int)> tested(c.bundleIdentifier, c.symbolName);
            EXPECT_EQ(LookUpsOf([&] { EXPECT_FALSE(tested.IsAvailable()); }), 1u);
            EXPECT_EQ(LookUpsOf([&] { EXPECT_THROW(tested(-1), boost::bad_function_call); }), 0u);
        }
    }
}

TEST(BundleData, ValueIsReadAtEachConversionAddressLookedUpOnce) {
    Utilities::BundleData<int> optindDatum("org.gnu.libc", "optind");
    // optind is the C library's own variable, shared by the whole process, so its value is put
    // back after the checks.
    const int saved = optind;
    optind = 7;
    // The object keeps the address and not the value: after the change from 7 to 3 the next
    // conversion gives 3 without another look-up.
    EXPECT_EQ(LookUpsOf([&] { EXPECT_EQ(static_cast<int>(optindDatum), 7); }), 1u);
    optind = 3;
    EXPECT_EQ(LookUpsOf([&] { EXPECT_EQ(static_cast<int>(optindDatum), 3); }), 0u);
    optind = saved;

    // A variable the program uses directly is the program's copy, the one the library uses too.
    Utilities::BundleData<FILE*> stdoutDatum("org.gnu.libc", "stdout");
    EXPECT_EQ(static_cast<FILE*>(stdoutDatum), stdout);
}

TEST(BundleData, MissingDatumFailsTheAssertionAtEachConversion) {
    // The whole message is compared, including the type names in the signature and the line
    // number, so a change to any of them makes this test fail.
    const std::string expected = "Assertion (dataPtr) failed in \"Utilities/Bundle\", function \"T "
                                 "Utilities::BundleData<const __CFString *>::operator const __CFString *() "
                                 "[T = const __CFString *]\", line 46";
    const char* const symbols[] = {"kLSQuarantineTypeKey", "kLSItemQuarantineProperties"};
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        Utilities::BundleData<const __CFString*> datum("com.apple.CoreServices", symbol);
        for (int conversion = 0; conversion < 2; ++conversion) {
            // Both rounds expect one look-up, unlike a missing function, whose failure is kept
            // after the first use.
            EXPECT_EQ(LookUpsOf([&] {
                          try {
                              static_cast<void>(static_cast<CFStringRef>(datum));
                              ADD_FAILURE() << "the conversion returned";
                          } catch (const std::logic_error& error) {
                              EXPECT_EQ(error.what(), expected);
                          }
                      }),
                      1u);
        }
    }

    // Other data types name their own conversion.
    Utilities::BundleData<int> missing("org.gnu.libc", "QuarnNoSuchDatum");
    try {
        static_cast<void>(static_cast<int>(missing));
        ADD_FAILURE() << "the conversion returned";
    } catch (const std::logic_error& error) {
        const std::string what = error.what();
        // For this type only the start of the message is fixed, with find giving 0, and the type's
        // name has to occur somewhere in it.
        EXPECT_EQ(what.find("Assertion (dataPtr) failed in \"Utilities/Bundle\", function \""), 0u) << what;
        EXPECT_NE(what.find("int"), std::string::npos) << what;
    }
}

} // namespace
