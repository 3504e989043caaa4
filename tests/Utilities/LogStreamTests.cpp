/*
 * Tests that a log stream writes the formatted text as it is, with no name or line end added, and
 * nothing when switched off, and that numeric errors survive being thrown and caught.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/StreamErrorDomains.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LogStream.h"

TEST(LogStream, WritesUnchangedOnlyWhenSwitchedOn) {
    std::ostringstream target;
    Utilities::StreamLogOutput output(target);
    Utilities::LogStream on("on log", output, true);
    Utilities::LogStream off("off log", output, false);
    Utilities::LogFormat(on, "value %1% at 0x%2$X\n", 7, 255);
    Utilities::LogFormat(off, "never %1%\n", 1);
    EXPECT_EQ(target.str(), "value 7 at 0xFF\n");
    EXPECT_TRUE(on.IsEnabled());
    EXPECT_FALSE(off.IsEnabled());
    EXPECT_EQ(on.Name(), "on log");
}

TEST(MakeNumericError, ComesBackAsTheSameDomainError) {
    for (const DomainError error : {DomainError::POSIX(111), DomainError(kCFStreamErrorDomainNetDB, -5),
                                    DomainError(kCFStreamErrorDomainSSL, -9807)}) {
        DomainError caught;
        try {
            throw MakeNumericError(error);
        } catch (...) {
            // This has to run inside the handler, because only there is a current exception to
            // turn back into a domain error.
            caught = DomainErrorFromCurrentException();
        }
        EXPECT_EQ(caught, error);
    }
}
