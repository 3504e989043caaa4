// Owners of GLib's objects and memory for the stand-ins built on GLib: a unique owner of one
// reference or one block, and a counted reference to a GObject that copying shares; and the scope
// of GIO's MIME tables for the leak checker.
#pragma once

#include <memory>

#include <glib-object.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer block) const { g_free(block); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

// Held while GIO reads or reloads its MIME tables: GLib keeps them for the life of the process and
// lets the old ones go, when it reloads them, in a way the leak checker reports; what it allocates
// there is not ours.
#if defined(__SANITIZE_ADDRESS__)
using MimeTablesScope = __lsan::ScopedDisabler;
#else
struct MimeTablesScope {
    MimeTablesScope() {}
};
#endif

} // namespace Platform
