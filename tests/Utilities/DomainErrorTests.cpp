/*
 * Checks the value type that pairs an error domain with a code: how two values compare, which ones
 * count as errors, pending or certificate failures, and how a domain becomes a name and is found
 * again from it. The tests use plain values, share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/StreamErrorDomains.h"
#include "Utilities/DomainError.h"

namespace {

// A code of 0 means success whatever its domain, so {1, 0} equals {2, 0}; with any other code both
// parts count, and {1, 5} differs from {2, 5}.
TEST(DomainError, EqualityTreatsEverySuccessAlike) {
    struct Case {
        DomainError a, b;
        bool equal;
    } cases[] = {
        {{1, 0}, {2, 0}, true}, {{7, 0}, kNoError, true}, {{1, 5}, {2, 5}, false},
        {{2, 5}, {2, 5}, true}, {{2, 5}, {2, 6}, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal)
            << c.a.domain << "," << c.a.code << " vs " << c.b.domain << "," << c.b.code;
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    EXPECT_EQ(DomainError(), kNoError);
    EXPECT_EQ(DomainError::POSIX(4), DomainError(1, 4));
    EXPECT_EQ(DomainError::MacOS(-43), DomainError(2, -43));
}

TEST(DomainError, TruthIsTheCodeAndPendingIsExact) {
    EXPECT_FALSE(bool(DomainError(1, 0)));
    EXPECT_TRUE(bool(kPending));
    EXPECT_TRUE(kPending.IsPending());
    // A code of 1 alone does not make an error pending.
    EXPECT_FALSE(DomainError(1, 1).IsPending());
    EXPECT_FALSE(kNoError.IsPending());
}

TEST(DomainError, CertificateErrorsAreThoseOfTheSSLDomain) {
    for (int code : {-9807, -9812, -9813, -9814, -9815, -9843})
        EXPECT_TRUE(DomainError(kCFStreamErrorDomainSSL, code).IsSSLCertificateError()) << code;
    // The code just above the first listed one, and then a listed code in another domain: both
    // code and domain have to match.
    EXPECT_FALSE(DomainError(kCFStreamErrorDomainSSL, -9806).IsSSLCertificateError());
    EXPECT_FALSE(DomainError(2, -9807).IsSSLCertificateError());
}

TEST(DomainError, NamesAndTheirInverse) {
    const std::pair<int, const char*> named[] = {
        {1, "POSIX"},
        {2, "Mac OS"},
        {kCFStreamErrorDomainNetDB, "Net DB"},
        {kCFStreamErrorDomainNetServices, "Net Services"},
        {kCFStreamErrorDomainMach, "Mach"},
        {kCFStreamErrorDomainFTP, "FTP"},
        {kCFStreamErrorDomainHTTP, "HTTP"},
        {kCFStreamErrorDomainSOCKS, "SOCKS"},
        {kCFStreamErrorDomainSystemConfiguration, "System Configuration"},
        {kCFStreamErrorDomainSSL, "SSL"},
    };
    for (auto& n : named) {
        EXPECT_EQ(DomainName(n.first), n.second);
        // The code 9 is arbitrary and has to come through unchanged.
        DomainError back = MakeDomainError(DomainName(n.first), 9);
        EXPECT_EQ(back.GetDomain(), n.first);
        EXPECT_EQ(back.GetCode(), 9);
    }
    EXPECT_EQ(DomainName(99), "CFStream domain 99");
    EXPECT_EQ(DomainName(-1), "CFStream domain -1");
    // The numbered form of an unknown domain cannot be turned back: 99 becomes domain 2. The same
    // happens to a known name in the wrong case, as below.
    EXPECT_EQ(MakeDomainError(DomainName(99), 3).GetDomain(), 2);
    DomainError lower = MakeDomainError("posix", 3);
    EXPECT_EQ(lower.GetDomain(), 2);
    EXPECT_EQ(lower.GetCode(), 3);
}

TEST(DomainError, PlatformErrorObject) {
    Platform::ErrorObject object = MakeNSError(DomainError(2, -43));
    // The platform's object holds its domain as text, here the number in decimal.
    EXPECT_EQ(object.domain, "2");
    EXPECT_EQ(object.code, -43);
    EXPECT_TRUE(object.userInfo.empty());
}

} // namespace
