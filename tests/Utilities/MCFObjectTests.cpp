/*
 * Pins down who owns a Core Foundation object while holders are built, copied, assigned and
 * destroyed, and what happens with null or an object of the wrong type. Retain counts show the
 * transfers of ownership, so the expected numbers depend on the order of the statements. Refusals
 * surface as exceptions whose text is compared, down to the source position in some of them. The
 * last test treats a shared pointer that refuses null in the same way, with a count of live
 * objects in place of retain counts.
 */
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <boost/enable_shared_from_this.hpp>

#include "Platform/ManagerErrors.h"
#include "Utilities/CFHolders.h"
#include "Utilities/MCFObject.h"
#include "Utilities/Pointers.h"

namespace {

using Whisper::DynamicCFCast;
using Whisper::MCFObject;

// The result carries the retain of the Create call, so the caller has to hand it to a holder that
// takes it over.
CFNumberRef MakeNumber(int32_t value) {
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

TEST(MCFObject, KeepsTheRetainCountRight) {
    CFStringRef raw = CFStringCreateWithCString("x", kCFStringEncodingUTF8);
    {
        MCFObject<CFStringRef> held(raw); // takes over the caller's retain
        EXPECT_EQ(CFGetRetainCount(raw), 1);
        MCFObject<CFStringRef> copy(held);
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        // Self-assignment must neither drop nor add a retain: two holders share the string, so the
        // count stays 2.
        copy = copy;
        held = held;
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        EXPECT_EQ(CFStringGetUTF8(held.Get()), "x");
        // With false the holder adds a retain of its own instead of taking over the caller's,
        // hence 3.
        MCFObject<CFStringRef> retained(raw, false);
        EXPECT_EQ(CFGetRetainCount(raw), 3);
        // The count is 4 here; the three holders give back one each at the brace, which leaves 1
        // for the final CFRelease.
        CFRetain(raw); // outlives the holders
    }
    EXPECT_EQ(CFGetRetainCount(raw), 1);
    CFRelease(raw);
}

TEST(MCFObject, AnEmptyHolderFailsAnAssertion) {
    MCFObject<CFStringRef> empty;
    EXPECT_TRUE(empty.IsNull());
    try {
        (void)empty.Get();
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(),
                     "Assertion (mObject != nil) failed in \"Libraries/Whisper/MCFObject\", function "
                     "\"unknown\", line 133");
    }
}

TEST(MCFObject, TypeCheckingConstruction) {
    CFStringRef text = CFStringCreateWithCString("x", kCFStringEncodingUTF8);
    try {
        // The cast to the untyped reference selects the construction that compares type IDs. It
        // throws before it keeps a retain, so the count below is still 1.
        MCFObject<CFDictionaryRef> wrong(static_cast<CFTypeRef>(text), false);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot convert from CFString to CFDictionary");
    }
    EXPECT_EQ(CFGetRetainCount(text), 1);
    // This holder takes over the retain of the Create call, so the test has no CFRelease of its
    // own.
    MCFObject<CFStringRef> right(static_cast<CFTypeRef>(text), true);
    EXPECT_EQ(CFGetRetainCount(text), 1);

    // With no Memory or Resource Manager error pending (an earlier test's may still be), a null
    // object is out of memory.
    Platform::SetMemError(0);
    Platform::SetResError(0);
    try {
        MCFObject<CFDictionaryRef> null(static_cast<CFTypeRef>(nullptr), false);
        FAIL();
    } catch (const OSError& error) {
        EXPECT_EQ(error.GetNumber(), -108);
    }
}

TEST(MCFObject, DynamicCastsAndBooleans) {
    MCFObject<CFNumberRef> two(MakeNumber(2)), zero(MakeNumber(0));
    // A failed dynamic cast gives an empty holder, where the construction in the test above
    // throws.
    EXPECT_TRUE(DynamicCFCast<CFStringRef>(two.Get()).IsNull());
    EXPECT_FALSE(DynamicCFCast<CFNumberRef>(two.Get()).IsNull());
    EXPECT_TRUE(DynamicCFCast<CFNumberRef>(nullptr).IsNull());

    // Any type but a number or a boolean gives an empty holder, even the text "yes" below.
    EXPECT_EQ(MakeCFBoolean(two.Get()).Get(), kCFBooleanTrue);
    EXPECT_EQ(MakeCFBoolean(zero.Get()).Get(), kCFBooleanFalse);
    EXPECT_EQ(MakeCFBoolean(kCFBooleanFalse).Get(), kCFBooleanFalse);
    Utilities::CFStringRef text = Utilities::MakeCFString("yes");
    EXPECT_TRUE(MakeCFBoolean(text.get()).IsNull());
    EXPECT_TRUE(MakeCFBoolean(nullptr).IsNull());
}

TEST(MCFObject, StreamOutput) {
    std::ostringstream out;
    out << static_cast<CFStringRef>(nullptr) << Utilities::MakeCFString("a\xC3\xA9").get();
    out << MCFObject<CFStringRef>(CFStringCreateWithCString("b", kCFStringEncodingUTF8));
    // The literal is split because a hex escape runs on over hex digits: in one piece, \xA9b would
    // be read as a single escape.
    EXPECT_EQ(out.str(), "a\xC3\xA9"
                         "b");
    EXPECT_THROW(out << MCFObject<CFStringRef>(), std::logic_error);
}

struct Counted : boost::enable_shared_from_this<Counted> {
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(RequiredPtr, NeverNull) {
    {
        Utilities::required_ptr<Counted> p(new Counted);
        // shared_from_this() throws unless a shared pointer has already taken charge of the
        // object.
        EXPECT_EQ(p->shared_from_this().get(), p.get()); // hooked up like a shared pointer
        Utilities::required_ptr<const Counted> q(p.get_shared());
        // The two owners are p and q; a copy returned by get_shared() would count as a third.
        EXPECT_EQ(p.get_shared().use_count(), 3 - 1);
        EXPECT_TRUE(p == q);
    }
    EXPECT_EQ(Counted::alive, 0);

    // One case builds from a raw pointer and the other from an empty shared pointer; the position
    // in the message tells which constructor refused.
    struct Case {
        std::function<void()> make;
        const char* line;
    } cases[] = {
        {[] { Utilities::required_ptr<Counted> p(static_cast<Counted*>(nullptr)); }, "line 62"},
        {[] { Utilities::required_ptr<Counted> p{boost::shared_ptr<Counted>()}; }, "line 68"},
    };
    for (auto& c : cases) {
        try {
            c.make();
            FAIL();
        } catch (const std::logic_error& error) {
            std::string what = error.what();
            EXPECT_NE(what.find("Assertion (boost::shared_ptr<T>::get()) failed in \"Utilities/Pointers\""),
                      std::string::npos);
            EXPECT_NE(what.find(c.line), std::string::npos) << what;
        }
    }
    EXPECT_EQ(Counted::alive, 0);
}

} // namespace
