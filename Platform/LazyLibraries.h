// The desktop's libraries (GLib, GObject, GIO, libsecret, libsystemd) and the cryptographic ones
// (OpenSSL's libssl and libcrypto, Nettle) are loaded on the first call into each, not when the
// program starts: most runs (a transfer, a mirror, the command-line drivers) never ask the
// keyring, the desktop's applications or the session manager anything, and a connection without
// TLS needs no cryptography; loading them all costs every process about 5 MiB of resident pages.
//
// Where the program is built with the lazy calls (x86-64), it does not link those libraries: each
// function of theirs that the program calls (LazyLibrarySymbols.def) is defined here as a jump
// through a slot of its own. The slot starts empty; the first call opens the function's library
// (dlopen of its stable soname, kept open for the life of the process), looks the function up in
// it, fills the slot and goes on into the function with the caller's arguments untouched, so a
// later call costs one indirect jump. The jumps are hidden: other libraries in the process (Qt's
// own use of GLib) keep calling the libraries directly. A library that cannot be opened, or a
// function missing from it, ends the process with a message naming it, as the dynamic loader does
// at start-up for a library that is linked.
//
// Elsewhere the libraries are linked as usual and these queries report every library loaded.
#pragma once

namespace Platform {

enum class LazyLibrary { glib, gobject, gio, secret, systemd, ssl, crypto, nettle };

// The soname that stands for the library.
const char* LazyLibrarySoname(LazyLibrary library);

// Whether the library is in the process (opened by a first call, or loaded by something else).
bool LazyLibraryIsLoaded(LazyLibrary library);

// Whether this build calls the libraries through the lazy jumps.
bool LazyLibrariesAreLazy();

} // namespace Platform
