/*
 * Checks how a thrown exception becomes the text and numbers shown to a user or passed to C code.
 * A lambda throws, a catch block calls the conversion routine while the exception is still being
 * handled, and the result is compared with a table row. The fixture installs a small message table
 * before each test, so expected sentences mix its entries with the built-in fallbacks. The opening
 * of each sentence comes from the current user action, which nested scopes replace and put back.
 * The last test covers the C buffer routines, including truncation.
 */
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/Exception.h"
#include "Platform/StreamErrorDomains.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/ProtocolErrors.h"
#include "tests/support/TestSupport.h"

namespace {

class ErrorDescriptionTest : public testing::Test {
protected:
    void SetUp() override {
        // Only these three entries exist, so a lookup of any other key has to fall back. POSIX
        // error 2 has a message here but no explanation, which is why its expected explanation is
        // the generated "POSIX error 2."
        TestSupport::UseTestBundle(
            {{"ErrorMessages", "\"POSIX error #2 message\" = \"the item was not found\";\n"
                               "\"broken thing message\" = \"something broke\";\n"
                               "\"broken thing help\" = \"Help:Broken\";\n"}});
    }

    // The conversion reads the exception being handled and takes no argument, so it must be called
    // inside the catch block. Catching everything lets a row throw a plain int as well.
    template <class F> ErrorDescription Describe(F thrower) {
        try {
            thrower();
        } catch (...) {
            return DescribeCurrentException();
        }
        // ADD_FAILURE records the failure without leaving the function, so a value still has to be
        // returned.
        ADD_FAILURE() << "nothing was thrown";
        return ErrorDescription(boost::none);
    }
};

// The rows differ in where the texts come from. For runtime_error("broken thing") the what() text
// serves as the table key: "broken thing message" supplies the reason, "broken thing help" the
// help, and the raw text moves to the explanation. A logic_error shows the general reason and
// keeps its own text as the explanation. A platform exception's name stands alone as the message,
// without the user action in front.
TEST_F(ErrorDescriptionTest, DescriptionOrder) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string message;
        boost::optional<std::string> explanation;
        boost::optional<std::string> help;
    } cases[] = {
        {"domain error", [] { throw DomainError(1, 2); },
         "The action could not be completed because the item was not found.", std::string("POSIX error 2."),
         boost::none},
        {"numeric error", [] { throw OSError(-43); },
         "The action could not be completed because an error has occurred.", std::string("Mac OS error -43."),
         boost::none},
        {"error", [] { throw Error("the disk is full", "Empty the trash.", std::string("Disk")); },
         "The action could not be completed because the disk is full.", std::string("Empty the trash."),
         std::string("Disk")},
        {"standard exception with entries", [] { throw std::runtime_error("broken thing"); },
         "The action could not be completed because something broke.", std::string("broken thing"),
         std::string("Help:Broken")},
        {"logic error", [] { throw std::logic_error("Assertion (x) failed in \"a.cpp\""); },
         "The action could not be completed because an error has occurred.",
         std::string("Assertion (x) failed in \"a.cpp\""), boost::none},
        // A server's reply as the reason keeps its own full stop and gets no second one.
        {"reason ending in a full stop",
         [] { throw Error("Create directory operation failed.", "550", boost::none); },
         "The action could not be completed because Create directory operation failed.", std::string("550"),
         boost::none},
        {"platform exception", [] { throw Platform::Exception("NSRangeException", "index 3 beyond bounds"); },
         "NSRangeException", std::string("index 3 beyond bounds"), boost::none},
        {"anything else", [] { throw 42; }, "An unknown error has occurred.", boost::none, boost::none},
    };
    for (auto& c : cases) {
        ErrorDescription d = Describe(c.thrower);
        EXPECT_EQ(d.message, c.message) << c.name;
        EXPECT_EQ(d.explanation, c.explanation) << c.name;
        EXPECT_EQ(d.help, c.help) << c.name;
    }
}

// Each scope applies from its construction to its closing brace, so the checks after the inner and
// outer blocks show that the earlier action returns, ending with the default.
TEST_F(ErrorDescriptionTest, TheCurrentUserActionOpensTheSentence) {
    EXPECT_EQ(GetCurrentUserAction().Text(), "The action could not be completed");
    {
        UserActionScope outer(UserAction("The file could not be downloaded"));
        EXPECT_EQ(Describe([] { throw DomainError(1, 2); }).message,
                  "The file could not be downloaded because the item was not found.");
        {
            UserActionScope inner(UserAction("The folder could not be listed"));
            EXPECT_EQ(GetCurrentUserAction().Text(), "The folder could not be listed");
        }
        EXPECT_EQ(GetCurrentUserAction().Text(), "The file could not be downloaded");
    }
    EXPECT_EQ(GetCurrentUserAction().Text(), "The action could not be completed");
}

// The two conversions can disagree for one exception. DomainError(2, -36) yields the plain code
// -50 but keeps its domain and number in the DomainError, while a numeric error from an unnamed
// domain keeps its number, 8, and is placed in domain 2.
TEST_F(ErrorDescriptionTest, StatusValuesFromTheExceptionBeingHandled) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        int32_t code;
        DomainError error;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, -108, {2, -108}},
        {"runtime error", [] { throw std::runtime_error("x"); }, -50, {2, -50}},
        {"logic error", [] { throw std::logic_error("x"); }, 32767, {2, 32767}},
        {"OS error", [] { throw OSError(-43); }, -43, {2, -43}},
        {"POSIX error", [] { throw POSIXError(13); }, 13, {1, 13}},
        {"Net DB numeric error", [] { throw NumericError("Net DB", 8); }, 8, {kCFStreamErrorDomainNetDB, 8}},
        {"unnamed domain", [] { throw NumericError("CFStream domain 7", 8); }, 8, {2, 8}},
        {"domain error", [] { throw DomainError(2, -36); }, -50, {2, -36}},
        {"plain error", [] { throw Error("m", "e", boost::none); }, -50, {2, -50}},
        {"anything else", [] { throw 42; }, -50, {2, -50}},
    };
    for (auto& c : cases) {
        try {
            c.thrower();
        } catch (...) {
            // Both calls look at the exception being handled, so they belong inside this catch
            // block. Neither uses it up, and the second still sees what the first saw.
            EXPECT_EQ(ErrorCodeFromCurrentException(), c.code) << c.name;
            DomainError e = DomainErrorFromCurrentException();
            EXPECT_EQ(e.GetDomain(), c.error.GetDomain()) << c.name;
            EXPECT_EQ(e.GetCode(), c.error.GetCode()) << c.name;
        }
    }
}

// A message that is given wins over generated text, even for code 0, as "all done" shows. A null
// or empty message with code 0 gives "No Error."
TEST_F(ErrorDescriptionTest, ErrorTextIntoACBuffer) {
    struct Case {
        DomainError error;
        const char* message;
        const char* expected;
    } cases[] = {
        {{2, 0}, nullptr, "No Error."},
        {{1, 0}, "", "No Error."},
        {{1, 0}, "all done", "all done"},
        {kGSSAPIFailedError, "M", "M"},
        {kGSSAPIFailedError, nullptr, "GSSAPI error."},
        {{2, -43}, "server said no", "server said no"},
        {{2, -43},
         nullptr,
         "The action could not be completed because an error has occurred. (Mac OS error -43.)"},
    };
    for (auto& c : cases) {
        char buffer[256];
        // Filling the buffer with non-zero bytes means the string can only match if the routine
        // wrote its own terminator.
        std::memset(buffer, 'x', sizeof buffer);
        error_text(c.error, c.message, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected);
    }

    // With room for one byte, only the terminator fits.
    char one[1] = {'x'};
    error_text(DomainError(2, -43), nullptr, one, 1);
    EXPECT_EQ(one[0], '\0');

    // The text is six bytes long because the accented letter takes two, C3 A9. A size of 5 leaves
    // four bytes for text, and the fourth would be C3 alone, so the cut moves back to "caf".
    char small[8];
    os_error_text(-43, "caf\xC3\xA9s", small, 5); // never ends inside a character
    EXPECT_STREQ(small, "caf");
}

} // namespace
