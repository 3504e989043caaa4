/*
 * Checks the fixed protocol descriptors and the static look-ups that lead to them. Descriptors are
 * compared by address, since two of them may agree in nearly all their fields and still be
 * different protocols. The first test goes through the fields and the equality operators, the
 * second through the look-ups by scheme and by legacy code.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Utilities/IProtocol.h"

namespace {

static_assert(!std::is_copy_constructible<IProtocol>::value && !std::is_copy_assignable<IProtocol>::value,
              "descriptors are referred to, never copied");

TEST(IProtocol, TheSevenDescriptors) {
    // The descriptor is held by reference because it cannot be copied, and because the equality
    // checks below depend on the original object.
    struct Case {
        const IProtocol& protocol;
        const char* name;
        const char* description;
        const char* scheme;
        const char* bonjour;
        UInt16 port;
        UInt32 keychain; // 0: none
        const char* icon;
    };
    // SSH and SFTP share name, description, scheme, port and keychain code; the Bonjour type and
    // the icon tell them apart.
    const std::vector<Case> cases = {
        {IProtocol::FTP, "FTP", "File Transfer IProtocol", "ftp", "_ftp._tcp.", 21, 0x66747020,
         "folder-remote"},
        {IProtocol::FTPS, "FTPS", "File Transfer IProtocol with security", "ftps", "_ftp._tcp.", 21,
         0x66747073, "folder-remote"},
        {IProtocol::SSH, "SFTP", "Secure File Transfer IProtocol", "sftp", "_ssh._tcp.", 22, 0x73736820,
         "network-workgroup"},
        {IProtocol::SFTP, "SFTP", "Secure File Transfer IProtocol", "sftp", "_sftp-ssh._tcp.", 22, 0x73736820,
         "folder-remote"},
        {IProtocol::SOCKS, "SOCKS", "SOCKS", "socks", "_socks._tcp.", 1080, 0, "applications-internet"},
        {IProtocol::HTTP, "HTTP", "Hypertext Transfer IProtocol", "http", "_http._tcp.", 80, 0,
         "web-browser"},
        {IProtocol::HTTPS, "HTTPS", "Hypertext Transfer IProtocol with security", "https", "_https._tcp.",
         443, 0, "web-browser"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.protocol.GetName(), c.name);
        EXPECT_EQ(c.protocol.GetDescription(), c.description);
        EXPECT_EQ(c.protocol.GetScheme(), c.scheme);
        EXPECT_EQ(c.protocol.GetBonjourServiceType(), c.bonjour);
        EXPECT_EQ(c.protocol.GetDefaultPort(), c.port) << c.bonjour;
        EXPECT_EQ(c.protocol.HasKeychainProtocol(), c.keychain != 0) << c.bonjour;
        // A protocol without a keychain code throws when asked for it, so callers have to ask
        // HasKeychainProtocol first.
        if (c.keychain != 0)
            EXPECT_EQ(c.protocol.GetKeychainProtocol(), c.keychain) << c.bonjour;
        else
            EXPECT_THROW(c.protocol.GetKeychainProtocol(), std::logic_error) << c.bonjour;
        // Theme icons: they stand for no MIME type.
        EXPECT_EQ(c.protocol.GetIcon().Description().kind, Utilities::IconKind::theme) << c.bonjour;
        EXPECT_EQ(c.protocol.GetIcon().Description().name, c.icon) << c.bonjour;
        EXPECT_EQ(c.protocol.GetIcon().Description().mimeType, "") << c.bonjour;
        // Identity: equal only to itself, even where every field matches.
        for (size_t j = 0; j < cases.size(); ++j) {
            EXPECT_EQ(c.protocol == cases[j].protocol, i == j) << c.bonjour << " " << cases[j].bonjour;
            EXPECT_EQ(c.protocol != cases[j].protocol, i != j) << c.bonjour << " " << cases[j].bonjour;
        }
    }
}

TEST(IProtocol, LookUps) {
    EXPECT_EQ(&IProtocol::WithScheme("ftp"), &IProtocol::FTP);
    EXPECT_EQ(&IProtocol::WithScheme("ftps"), &IProtocol::FTPS);
    // An alias: the descriptor's own scheme stays "ftps".
    EXPECT_EQ(&IProtocol::WithScheme("x-ftps"), &IProtocol::FTPS);
    // Two descriptors carry the scheme "sftp"; the look-up must settle on SFTP, not SSH.
    EXPECT_EQ(&IProtocol::WithScheme("sftp"), &IProtocol::SFTP);
    EXPECT_EQ(&IProtocol::WithScheme("socks"), &IProtocol::SOCKS);
    EXPECT_EQ(&IProtocol::WithScheme("http"), &IProtocol::HTTP);
    EXPECT_EQ(&IProtocol::WithScheme("https"), &IProtocol::HTTPS);
    // Matching is exact, with no case folding or trimming. "ssh" fails as well, because the SSH
    // descriptor's scheme is "sftp".
    for (const char* scheme : {"Sftp", "FTP", "", "ftp ", "ssh"}) {
        try {
            IProtocol::WithScheme(scheme);
            ADD_FAILURE() << scheme;
        } catch (const std::logic_error& error) {
            // The rejected text is quoted unchanged, so an empty scheme gives "Unknown protocol
            // ()".
            EXPECT_EQ(std::string(error.what()), std::string("Unknown protocol (") + scheme + ")");
        }
    }

    // Codes outside 1 to 4, negative ones included, fall back to FTP instead of failing.
    for (int code : {0, 5, -1, 1000})
        EXPECT_EQ(&IProtocol::ForLegacyAuthMethod(code), &IProtocol::FTP) << code;
    for (int code : {1, 2, 4})
        EXPECT_EQ(&IProtocol::ForLegacyAuthMethod(code), &IProtocol::FTPS) << code;
    EXPECT_EQ(&IProtocol::ForLegacyAuthMethod(3), &IProtocol::SFTP);

    // The vectors are compared element by element as pointers, so the order, HTTP before HTTPS, is
    // part of the contract.
    EXPECT_EQ(IProtocol::GetWebProtocols(),
              (std::vector<const IProtocol*>{&IProtocol::HTTP, &IProtocol::HTTPS}));
}

} // namespace
