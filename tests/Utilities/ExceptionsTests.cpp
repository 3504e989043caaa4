/*
 * Checks the exception classes and the routines that throw them. Numeric errors build their texts
 * from a message table with a fallback for each part, and assertions, including those made inside
 * Boost, become logic errors with a fixed wording. A failed assertion also leaves a trace file,
 * which is counted only after a flush has waited for the log's queue. The remaining tests cover
 * errors taken from the memory and resource states, and the routines that throw a copy of their
 * argument or rethrow.
 */
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/ManagerErrors.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Logging.h"
#include "tests/Utilities/TraceFiles.h"
#include "tests/support/TestSupport.h"

namespace {

// Counts names ending in the ten characters " trace.txt". The length test comes first because
// subtracting 10 from a shorter name's unsigned size would wrap round and make compare throw.
int TraceFileCount() {
    int count = 0;
    for (auto& name : TestSupport::FolderEntries(TraceFolder()))
        count += name.size() > 10 && name.compare(name.size() - 10, 10, " trace.txt") == 0;
    return count;
}

TEST(Exceptions, NumericErrorTextsComeFromTheTableOrTheirFallbacks) {
    TestSupport::UseTestBundle(
        {{"ErrorMessages", "\"Mac OS error #-36 message\" = \"an input or output error happened\";\n"
                           "\"POSIX error #13 message\" = \"access was denied\";\n"
                           "\"POSIX error #13 explanation\" = \"Check the permissions.\";\n"
                           "\"POSIX error #13 help\" = \"Errors:Permissions\";\n"}});
    // The table has nothing for -43, so message and explanation both fall back and help stays
    // unset. what() joins the two texts, with the explanation in brackets.
    OSError missing(-43);
    EXPECT_EQ(missing.message, "an error has occurred");
    EXPECT_EQ(missing.explanation, "Mac OS error -43.");
    EXPECT_FALSE(missing.help);
    EXPECT_STREQ(missing.what(), "an error has occurred (Mac OS error -43.)");
    EXPECT_EQ(missing.GetNumber(), -43);
    EXPECT_EQ(missing.domainName, "Mac OS");

    // Each part falls back by itself: the message comes from the table while the explanation is
    // still generated from the domain name and number.
    OSError messageOnly(-36);
    EXPECT_EQ(messageOnly.message, "an input or output error happened");
    EXPECT_EQ(messageOnly.explanation, "Mac OS error -36.");
    EXPECT_FALSE(messageOnly.help);

    POSIXError full(13);
    EXPECT_EQ(full.message, "access was denied");
    EXPECT_EQ(full.explanation, "Check the permissions.");
    EXPECT_EQ(full.help, std::string("Errors:Permissions"));
    EXPECT_EQ(full.domainName, "POSIX");
}

TEST(Exceptions, AssertionTexts) {
    struct Case {
        const char* function;
        const char* expected;
    } cases[] = {
        {"f", "Assertion (x) failed in \"a.cpp\", function \"f\", line 12"},
        {nullptr, "Assertion (x) failed in \"a.cpp\""},
    };
    for (auto& c : cases) {
        try {
            Assert("x", c.function, "a.cpp", 12);
            FAIL() << "Assert returned";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
    try {
        // This variant puts "unknown" in place of the function, so the line number is kept, unlike
        // with a null name passed to Assert.
        AssertWithoutFunction("mObject != nil", "Libraries/Whisper/MCFObject", 133);
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Assertion (mObject != nil) failed in \"Libraries/Whisper/MCFObject\", "
                                   "function \"unknown\", line 133");
    }
}

TEST(Exceptions, AFailedAssertionIsLoggedEvenWhenCaughtAtOnce) {
    StartWithNoTraceFiles();
    // Taken before the assertion, so that the check below measures only what this test adds.
    const int before = TraceFileCount();
    try {
        QUARN_ASSERT(1 + 1 == 3);
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("Assertion (1 + 1 == 3) failed in"), std::string::npos);
    }
    Logging::Shared().GetBacktraceLog().FlushWithMessage("sync", true); // waits for the queue
    EXPECT_EQ(TraceFileCount(), before + 2); // the assertion's, then the one that waited
}

TEST(Exceptions, BoostChecksReportThroughTheAssertionRoutine) {
    // Reading an empty optional trips Boost's own check, and the text of the failed expression
    // shows that it arrived through the program's assertion routine.
    boost::optional<int> empty;
    try {
        (void)*empty;
        FAIL() << "an empty optional was read";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("this->is_initialized()"), std::string::npos)
            << error.what();
    }
    boost::shared_ptr<int> null;
    EXPECT_THROW((void)*null, std::logic_error);
}

TEST(Exceptions, MemOrResErrorReportsTheFirstStateThatIsSet) {
    int something = 0;
    // An error state is set on purpose: a pointer that is not null must be accepted without regard
    // to it.
    Platform::SetMemError(-109);
    EXPECT_NO_THROW(ThrowIfMemOrResError(&something));

    struct Case {
        short mem, res;
        // The memory state is looked at first, so -109 hides -192. With memory at 0 the resource
        // state is reported, and with both at 0 the null pointer alone gives -108.
        int expected;
    } cases[] = {{-109, -192, -109}, {0, -192, -192}, {0, 0, -108}};
    for (auto& c : cases) {
        // Both states are set for every row because they persist from one to the next.
        Platform::SetMemError(c.mem);
        Platform::SetResError(c.res);
        try {
            ThrowIfMemOrResError(nullptr);
            FAIL() << "no throw";
        } catch (const OSError& error) {
            EXPECT_EQ(error.GetNumber(), c.expected);
        }
    }
    // Clears the states so that they don't carry over into later tests in the same process.
    Platform::SetMemError(0);
    Platform::SetResError(0);
}

TEST(Exceptions, ThrowingRoutinesThrowCopiesOfTheirArguments) {
    EXPECT_THROW(ThrowDomainError(DomainError(1, 2)), DomainError);
    EXPECT_THROW(ThrowOSError(OSError(-43)), OSError);
    EXPECT_THROW(ThrowNumericError(POSIXError(2)), NumericError);
    EXPECT_THROW(ThrowLogicError(std::logic_error("x")), std::logic_error);
    EXPECT_THROW(ThrowRuntimeError(std::runtime_error("x")), std::runtime_error);
    // The inner handler must still be active when the routine is called, since it rethrows what is
    // being handled. The outer block then receives the same int.
    try {
        try {
            throw 42;
        } catch (...) {
            RethrowCurrentException();
        }
    } catch (int value) {
        EXPECT_EQ(value, 42);
    }
}

} // namespace
