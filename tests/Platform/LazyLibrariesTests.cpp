/*
 * Checks that the desktop libraries stay out of the command-line programs' link-time dependencies
 * and still answer calls correctly once they are wanted. The first test reads the needed-library
 * names straight from the built programs' ELF files. The second calls into each library in two
 * passes and asks after the calls whether it counts as loaded. The last registers for power events
 * with no system bus and expects libsystemd to stay unloaded. Tests may share one process, so a
 * library loaded by one can already be loaded in another, which the last test allows for.
 */
#include "Platform/LazyLibraries.h"

#include <elf.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <libsecret/secret.h>
#include <nettle/md4.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include "Platform/PowerAssertions.h"

using Platform::LazyLibrary;

namespace {

// The DT_NEEDED names of a 64-bit ELF program; empty when the file is no such program.
std::set<std::string> NeededLibraries(const std::string& path) {
    // Opening at the end makes tellg give the file's size. A file that does not open gets an empty
    // buffer and leaves at the header size check below.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(file ? size_t(file.tellg()) : 0);
    file.seekg(0);
    file.read(bytes.data(), std::streamsize(bytes.size()));
    std::set<std::string> needed;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return needed;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
    // Goes by the section headers: e_shoff is where their table starts, e_shnum how many it holds.
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC)
            continue;
        // For a dynamic section, sh_link is the index of the string table that its entries refer
        // to, and a DT_NEEDED value is an offset into that table.
        const char* strings = bytes.data() + sections[sections[i].sh_link].sh_offset;
        const auto* entry = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + sections[i].sh_offset);
        // The array carries no count here; a DT_NULL entry ends it.
        for (; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_NEEDED)
                needed.insert(strings + entry->d_un.d_val);
    }
    return needed;
}

// Expects the test program one folder below the root that also holds bin: from /x/tests/run,
// cutting at the last slash gives /x/tests, cutting again gives /x, and the result is
// /x/bin/quarn-get.
std::string BundleProgram(const std::string& name) {
    char self[4096];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, size_t(length));
    path.erase(path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/bin/" + name;
}

const LazyLibrary kAll[] = {LazyLibrary::glib,   LazyLibrary::gobject, LazyLibrary::gio,
                            LazyLibrary::secret, LazyLibrary::systemd, LazyLibrary::ssl,
                            LazyLibrary::crypto, LazyLibrary::nettle};

TEST(LazyLibraries, TheCommandLineProgramsStartWithoutTheDesktopLibraries) {
    if (!Platform::LazyLibrariesAreLazy())
        GTEST_SKIP() << "this build links the desktop's libraries";
    for (const char* program : {"quarn-get", "quarn-tree"}) {
        SCOPED_TRACE(program);
        const std::set<std::string> needed = NeededLibraries(BundleProgram(program));
        // A missing program and an unreadable one both give the empty set, so the test skips
        // instead of passing on absences that mean nothing.
        if (needed.empty())
            GTEST_SKIP() << BundleProgram(program) << " is not built";
        // A name that has to be present proves that the table was really read, which gives the
        // absences checked below their weight.
        EXPECT_TRUE(needed.count("libstdc++.so.6"));
        for (const LazyLibrary library : kAll)
            EXPECT_FALSE(needed.count(Platform::LazyLibrarySoname(library)))
                << Platform::LazyLibrarySoname(library);
    }
}

// Each library's first call (the one that loads it, where nothing loaded it before) and the calls
// after it get the caller's arguments and give back the function's results.
TEST(LazyLibraries, EachLibraryAnswersItsFirstCallAndTheNext) {
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "a later call" : "the first call");
        // GLib: five arguments, a result through a pointer.
        GKeyFile* keys = g_key_file_new();
        GError* error = nullptr;
        // The accented letter is two bytes in UTF-8, so a wrong length or a damaged argument would
        // show in the string read back. The length passed leaves out the terminating null.
        const char text[] = "[Desktop Entry]\nName=Quarn \xC3\xA9\n";
        ASSERT_TRUE(g_key_file_load_from_data(keys, text, gsize(sizeof text - 1), G_KEY_FILE_NONE, &error));
        gchar* name = g_key_file_get_string(keys, "Desktop Entry", "Name", &error);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "Quarn \xC3\xA9");
        g_free(name);
        g_key_file_free(keys);
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::glib));

        // GIO and GObject.
        gchar* type = g_content_type_from_mime_type("text/plain");
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(g_content_type_is_a(type, "text/plain"));
        g_free(type);
        GFile* file = g_file_new_for_path("/tmp/quarn lazy");
        gchar* path = g_file_get_path(file);
        EXPECT_STREQ(path, "/tmp/quarn lazy");
        g_free(path);
        // g_object_ref returns its argument and adds a second reference, hence the two unrefs that
        // follow.
        EXPECT_EQ(g_object_ref(file), file);
        g_object_unref(file);
        g_object_unref(file);
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::gio));
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::gobject));

        // libsecret, without a keyring: a secret's value and length as given.
        SecretValue* secret = secret_value_new("pass word", 4, "text/plain");
        gsize length = 0;
        const gchar* value = secret_value_get(secret, &length);
        EXPECT_EQ(std::string(value, length), "pass");
        secret_value_unref(secret);
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::secret));

        // libsystemd.
        sd_bus_error busError = SD_BUS_ERROR_NULL;
        sd_bus_error_free(&busError);
        EXPECT_EQ(busError.name, nullptr);
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::systemd));

        // OpenSSL and Nettle.
        EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_VERSION)).rfind("OpenSSL ", 0), 0u);
        EXPECT_NE(TLS_client_method(), nullptr);
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::crypto));
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::ssl));
        md4_ctx md4;
        md4_init(&md4);
        md4_update(&md4, 3, reinterpret_cast<const uint8_t*>("abc"));
        uint8_t digest[MD4_DIGEST_SIZE];
        md4_digest(&md4, sizeof digest, digest);
        std::string hex;
        // High four bits first: the byte 0xa4 becomes "a4".
        for (const uint8_t byte : digest)
            hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
        // The published MD4 test value for "abc".
        EXPECT_EQ(hex, "a448017aaf21d8525fc10ae87aa6729d");
        EXPECT_TRUE(Platform::LazyLibraryIsLoaded(LazyLibrary::nettle));
    }
}

// Without a system bus there is no session manager to ask before sleeping, and libsystemd is not
// loaded to find that out.
TEST(LazyLibraries, WithoutASystemBusThePowerServiceLoadsNothing) {
    if (!Platform::LazyLibrariesAreLazy())
        GTEST_SKIP() << "this build links the desktop's libraries";
    if (access("/run/dbus/system_bus_socket", F_OK) == 0)
        GTEST_SKIP() << "this machine has a system bus";
    const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied before unsetenv, since the pointer from getenv need not stay valid once the
    // environment changes.
    const std::string savedAddress = saved ? saved : "";
    // With the variable gone, the default socket, found absent above, is the only address left.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // If an earlier test already loaded libsystemd, its loaded state says nothing about this call,
    // and the check on it is left out.
    const bool loadedBefore = Platform::LazyLibraryIsLoaded(LazyLibrary::systemd);
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    EXPECT_EQ(IORegisterForSystemPower(nullptr, &port, nullptr, &notifier), 0u);
    EXPECT_EQ(port, nullptr);
    if (!loadedBefore) {
        EXPECT_FALSE(Platform::LazyLibraryIsLoaded(LazyLibrary::systemd));
    }
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress.c_str(), 1);
}

} // namespace
