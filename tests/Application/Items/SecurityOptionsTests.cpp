#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "Application/Items/SecurityOptions.h"

namespace {

typedef SecurityOptions S;

SecurityOptionsOptionalPtr Options(S::AuthenticationType auth, S::ProtectionType prot) {
    return SecurityOptionsOptionalPtr(new SecurityOptions(auth, prot));
}

// The text of the exception run throws, or "none".
std::string Thrown(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "none";
}

TEST(SecurityOptions, ValidateAllowsExactlyThePairsEachProtocolCarries) {
    const IProtocol* protocols[] = {&IProtocol::FTP,   &IProtocol::FTPS, &IProtocol::SSH,  &IProtocol::SFTP,
                                    &IProtocol::SOCKS, &IProtocol::HTTP, &IProtocol::HTTPS};
    // One row per protocol in that order; a column per (auth, prot) pair, auth major.
    // clang-format off
    const char* allowed[] = {
        "10000" "00000" "00000" "00000" "00000", // FTP: plain C
        "00000" "11110" "11110" "00000" "10010", // FTPS
        "00000" "00000" "00000" "00001" "00000", // the second SFTP descriptor
        "00000" "00000" "00000" "00001" "00000", // SFTP
        "00000" "00000" "00000" "00000" "00000", // SOCKS
        "10000" "00000" "00000" "00000" "00000", // HTTP
        "00000" "00000" "00000" "00000" "00010", // HTTPS
    };
    // clang-format on
    for (int p = 0; p < 7; ++p)
        for (int auth = 0; auth < 5; ++auth)
            for (int prot = 0; prot < 5; ++prot)
                EXPECT_EQ(S(S::AuthenticationType(auth), S::ProtectionType(prot)).Validate(*protocols[p]),
                          allowed[p][auth * 5 + prot] == '1')
                    << protocols[p]->GetBonjourServiceType() << " auth " << auth << " prot " << prot;
}

TEST(SecurityOptions, ProtocolChoiceAndItsErrors) {
    struct Case {
        const IProtocol* requested;
        S::AuthenticationType auth;
        const char* expected; // the Bonjour type of the result, or the error text
    } cases[] = {
        {&IProtocol::FTP, S::auth_Plain, "_ftp._tcp."},
        {&IProtocol::FTP, S::auth_GSSAPI, "FTPS"},
        {&IProtocol::FTP, S::auth_SSH, "_sftp-ssh._tcp."},
        {&IProtocol::FTP, S::auth_TLS, "FTPS"},
        {&IProtocol::FTPS, S::auth_Plain,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::FTPS: auth_Plain"},
        {&IProtocol::FTPS, S::auth_SSH,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::FTPS: auth_SSH"},
        {&IProtocol::FTPS, S::auth_KerberosV4, "FTPS"},
        {&IProtocol::SSH, S::auth_SSH, "_sftp-ssh._tcp."},
        {&IProtocol::SFTP, S::auth_Plain,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::SFTP: auth_Plain"},
        {&IProtocol::SFTP, S::auth_TLS, "Invalid SecurityOptions::AuthenticationType for IProtocol::SFTP"},
        {&IProtocol::HTTP, S::auth_TLS, "_https._tcp."},
        {&IProtocol::HTTP, S::auth_GSSAPI, "Invalid SecurityOptions::AuthenticationType for IProtocol::HTTP"},
        {&IProtocol::HTTP, S::auth_SSH,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::HTTP: auth_SSH"},
        {&IProtocol::HTTPS, S::auth_Plain,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::HTTPS: auth_Plain"},
        {&IProtocol::HTTPS, S::auth_KerberosV4,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::HTTPS"},
        {&IProtocol::HTTPS, S::auth_SSH,
         "Invalid SecurityOptions::AuthenticationType for IProtocol::HTTPS: auth_SSH"},
        {&IProtocol::SOCKS, S::auth_TLS, "Unrecognized protocol: SOCKS"},
    };
    for (const Case& c : cases) {
        std::string result;
        try {
            const IProtocol& chosen = ProtocolForSecurityOptions(S(c.auth, S::prot_Clear), *c.requested);
            result = chosen == IProtocol::FTPS ? "FTPS" : chosen.GetBonjourServiceType();
        } catch (const std::runtime_error& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.expected) << c.requested->GetName() << " auth " << c.auth;
    }
}

TEST(SecurityOptions, InitialOptionsDefaultByProtocolAndUseTheGivenObject) {
    SecurityOptionsOptionalPtr tls = Options(S::auth_TLS, S::prot_Private);
    EXPECT_EQ(InitialSecurityOptions(IProtocol::FTP, tls).get(), tls.get());
    EXPECT_EQ(*InitialSecurityOptions(IProtocol::FTP, {}), S(S::auth_Plain, S::prot_Clear));
    EXPECT_EQ(*InitialSecurityOptions(IProtocol::SSH, {}), S(S::auth_SSH, S::prot_SSH));
    EXPECT_EQ(*InitialSecurityOptions(IProtocol::HTTPS, {}), S(S::auth_TLS, S::prot_Private));
    EXPECT_EQ(*InitialSecurityOptions(IProtocol::SOCKS, tls), S(S::auth_Plain, S::prot_Clear));
    EXPECT_NE(Thrown([] { InitialSecurityOptions(IProtocol::FTPS, {}); }).find("Assertion (inOptions)"),
              std::string::npos);
    EXPECT_NE(Thrown([&] {
                  InitialSecurityOptions(IProtocol::SFTP, tls);
              }).find("Assertion (inOptions->Validate(inProtocol))"),
              std::string::npos);
}

TEST(SecurityOptions, AUrlOnlyStrengthensWhatTheCallerAskedFor) {
    auto upgrade = [](S initial, SecurityOptionsOptionalPtr given) {
        return *UpgradeSecurityOptions(SecurityOptionsPtr(new S(initial)), given);
    };
    EXPECT_EQ(upgrade(S(S::auth_GSSAPI, S::prot_Clear), Options(S::auth_GSSAPI, S::prot_Confidential)),
              S(S::auth_GSSAPI, S::prot_Confidential));
    EXPECT_EQ(upgrade(S(S::auth_GSSAPI, S::prot_Private), Options(S::auth_GSSAPI, S::prot_Safe)),
              S(S::auth_GSSAPI, S::prot_Private));
    EXPECT_EQ(upgrade(S(S::auth_TLS, S::prot_Private), Options(S::auth_Plain, S::prot_Clear)),
              S(S::auth_TLS, S::prot_Private));
    EXPECT_EQ(upgrade(S(S::auth_SSH, S::prot_SSH), Options(S::auth_TLS, S::prot_Private)),
              S(S::auth_SSH, S::prot_SSH));
    EXPECT_EQ(upgrade(S(S::auth_Plain, S::prot_Clear), Options(S::auth_TLS, S::prot_Clear)),
              S(S::auth_TLS, S::prot_Clear));
    EXPECT_EQ(upgrade(S(S::auth_TLS, S::prot_Clear), {}), S(S::auth_TLS, S::prot_Clear));
    EXPECT_NE(Thrown([&] {
                  upgrade(S(S::auth_TLS, S::prot_Private), Options(S::auth_GSSAPI, S::prot_Private));
              }).find("inInitial->GetAuthType() == inUpgrade->GetAuthType()"),
              std::string::npos);
}

TEST(SecurityOptions, LevelsParametersAndLegacyCodes) {
    EXPECT_EQ(S(S::auth_Plain, S::prot_Private).GetSecurityLevel(), 0);
    EXPECT_EQ(S(S::auth_TLS, S::prot_Clear).GetSecurityLevel(), 1);
    EXPECT_EQ(S(S::auth_TLS, S::prot_Private).GetSecurityLevel(), 2);
    EXPECT_EQ(S(S::auth_SSH, S::prot_SSH).GetSecurityLevel(), 2);

    EXPECT_EQ(ParseAuthParameter("TLS"), S::auth_TLS);
    EXPECT_EQ(ParseAuthParameter("Kerberos_V4"), S::auth_KerberosV4);
    EXPECT_EQ(ParseAuthParameter("other"), S::auth_GSSAPI);
    EXPECT_EQ(ParseProtParameter("S"), S::prot_Safe);
    EXPECT_EQ(ParseProtParameter("e"), S::prot_Confidential);
    EXPECT_EQ(ParseProtParameter("x"), S::prot_Private);

    struct Case {
        UInt8 method, protect;
        S expected;
    } fromLegacy[] = {
        {0, 1, S(S::auth_Plain, S::prot_Clear)},    {2, 1, S(S::auth_KerberosV4, S::prot_Private)},
        {3, 0, S(S::auth_SSH, S::prot_SSH)},        {4, 0, S(S::auth_TLS, S::prot_Clear)},
        {1, 1, S(S::auth_GSSAPI, S::prot_Private)}, {7, 0, S(S::auth_GSSAPI, S::prot_Clear)},
    };
    for (const Case& c : fromLegacy)
        EXPECT_EQ(*Deprecated::SecurityOptionsForLegacyAuth(c.method, c.protect), c.expected)
            << int(c.method);

    struct Back {
        S options;
        UInt8 method, protect;
    } toLegacy[] = {
        {S(S::auth_Plain, S::prot_Clear), 0, 0}, {S(S::auth_KerberosV4, S::prot_Confidential), 2, 1},
        {S(S::auth_GSSAPI, S::prot_Safe), 1, 0}, {S(S::auth_SSH, S::prot_SSH), 3, 1},
        {S(S::auth_TLS, S::prot_Private), 4, 1}, {S(S::auth_TLS, S::prot_Clear), 4, 0},
    };
    for (const Back& c : toLegacy) {
        UInt8 method = 99, protect = 99;
        Deprecated::LegacyAuthForSecurityOptions(SecurityOptionsPtr(new S(c.options)), method, protect);
        EXPECT_EQ(int(method), int(c.method));
        EXPECT_EQ(int(protect), int(c.protect));
        EXPECT_EQ(int(Deprecated::LegacyAuthMethodForSecurityOptions(SecurityOptionsPtr(new S(c.options)))),
                  int(c.method));
    }
}

} // namespace
