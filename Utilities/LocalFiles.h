// The legacy engine's local-file layer: creating items whose names may clash, named children,
// names, dates and sizes, forks in 512-byte blocks, temporary-memory handles, file comparison,
// and the program's temporary folder. Status style: 0 for success, else the File Manager's status;
// nothing throws except files_identical. Names are UTF-8 C strings (UTF8ToHFSName and
// HFSNameToUTF8CString). Main thread only.
//
// The temporary folder is "com.ostrel.Quarn" (mode 0700) in the cleanup-at-startup folder
// (Platform/FileManager.h), holding one "Quarn Temporary Folder", "Quarn Temporary Folder 1" ...
// per use. Items are deleted from it only when they really lie in it, by identity.
#pragma once

#include <string>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

constexpr long kForkBlockSize = 512;
// What get_fsref_name and get_fsref_pname need: three bytes a unit of a 255-unit name and the NUL.
constexpr size_t kFSRefNameBufferSize = 766;

// A new file (empty; type and creator in its Finder information, whose update's status is the
// result) or folder in the parent. When the name exists: with replace, that item is deleted and
// the creation tried again (a folder that holds anything cannot be: fBsyErr); without it, the
// name is numbered (make_unique_name) until it is free. *result may be null.
OSErr create_file_in_folder(const FSRef* parent, const char* name, OSType creator, OSType type,
                            Boolean replace, FSRef* result);
OSErr create_folder_in_folder(const FSRef* parent, const char* name, FSRef* result, Boolean replace);
// Replaces the name by the first of "base 1.ext", "base 2.ext" ... that the parent lacks.
OSErr make_unique_name(const FSRef* parent, HFSUniStr255* name);
// Sets the folder's content-modification date to now and tells the system its parent changed.
OSErr touch_folder(const FSRef* folder);
OSErr touch_parent_folder(const FSRef* item);

// Whether the folder holds a folder, or an item that is not a folder, of that name; its reference
// goes to result when that is not null.
bool find_subfolder(const FSRef* folder, const char* name, FSRef* result);
bool find_file_in_folder(const FSRef* folder, const char* name, FSRef* result);
// Whether the folder could be read and holds at least one item, visible or not.
bool folder_holds_items(const FSRef* folder);
// The item's name as UTF-8 with its NUL into destination (kFSRefNameBufferSize bytes); as a
// Pascal string, where a name of more than 255 bytes gives errFSNameTooLong and an empty string.
OSErr get_fsref_name(const FSRef* item, char* destination);
OSErr get_fsref_pname(const FSRef* item, StringPtr destination);
bool is_copy_protected(const FSRef* item);
// Whether local file systems take the name for an item: at most 255 bytes (NAME_MAX) and at most
// the file layer's 255 UTF-16 units (UTF8ToHFSName). A longer name can name no local item.
bool local_name_fits(const std::string& name);
// Seconds since 1904 of the content modification date, or the (negative) status.
SInt64 get_mod_date(const FSRef* item);
// Sets the content-modification date (and, where the file system lets it, the attribute one).
OSErr set_mod_date(const FSRef* item, SInt64 seconds);
OSErr get_fork_sizes(const FSRef* item, UInt64* dataSize, UInt64* resourceSize);
// The Finder file type and creator.
OSErr get_type_creator(const FSRef* item, OSType* type, OSType* creator);
bool same_fsref(const FSRef* a, const FSRef* b);
// Whether the data forks hold the same bytes; fork errors throw.
bool files_identical(const Utilities::FileRef& a, const Utilities::FileRef& b);
// "<FSRef name>", or "<FSRef «Unknown»>".
std::string describe_fsref(const FSRef* item);
// For qsort of an array of FSRef: from the last name to the first (the name collation of
// compare_names, negated); a reference whose name cannot be read sorts after the others.
int compare_fsrefs_by_name(const void* a, const void* b);
// Moves the item (a symbolic link: its target) to the Trash.
OSErr move_to_trash(const FSRef* item);
OSErr flush_volume(const FSRef* item);

// Forks. Counts come back as the bytes moved.
OSErr open_fork(const FSRef* item, Boolean resourceFork, SInt8 permission, FSIORefNum* fork);
OSErr close_fork(FSIORefNum fork);
OSErr set_fork_size(FSIORefNum fork, UInt16 positionMode, SInt64 offset);
OSErr set_fork_position(FSIORefNum fork, UInt16 positionMode, SInt64 offset);
OSErr get_fork_size(FSIORefNum fork, SInt64* size);
OSErr read_fork(FSIORefNum fork, long* count, void* buffer);
OSErr read_fork_bytes(FSIORefNum fork, long* count, void* buffer);
OSErr write_fork(FSIORefNum fork, long* count, const void* buffer);
// A count above 512 is rounded down to whole blocks unless exact is set.
OSErr read_fork_blocks(FSIORefNum fork, long* count, void* buffer, Boolean exact);
// Writes whole 512-byte blocks through the caller's block buffer and fill count; with flush,
// everything given and buffered is written. *count comes back as the bytes taken (written or
// buffered), also after a failure.
OSErr write_fork_buffered(FSIORefNum fork, SInt16* fill, char* block, long* count, const void* source,
                          Boolean flush);
// True when the position is at the end, or either cannot be read.
bool fork_at_eof(FSIORefNum fork);

// Handles in temporary memory; on failure the out handle is null. copy_to_temp_handle replaces
// *handle by a temporary copy (0 bytes for null), leaving the one passed alone.
OSErr new_temp_handle(Handle* handle, Size size);
OSErr new_temp_handle_with_data(const void* bytes, Handle* handle, Size count);
OSErr copy_to_temp_handle(Handle* handle);

// The application's temporary folder, made when missing.
OSErr application_temp_folder(FSRef* result);
// A new, uniquely numbered temporary folder in it, of mode 0700; the hint is not used.
OSErr create_temporary_folder(const char* hint, FSRef* result);
// Deletes the item (a file or an empty folder) only when it lies in the temporary folder, or in
// one of its "Quarn Temporary Folder" folders, which then goes too when it has become empty.
void delete_temporary_item(const FSRef* item);
