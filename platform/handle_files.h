// File work relative to directory handles the caller holds. A name is one
// path component looked up inside the directory that the handle holds (not
// a path that could be resolved again through links or renamed folders), a
// reparse point is opened as itself and never followed, and deletes and
// renames act on the object a handle holds. Built on the native file calls,
// looked up at run time in ntdll.
//
// Every call that fails returns INVALID_HANDLE_VALUE or false with the
// Win32 error code as the thread's last error.
#pragma once
#include <windows.h>

#include <stddef.h>

// Options for open_relative: what the entry must be.
enum relative_kind {
    RELATIVE_ANY = 0,
    RELATIVE_DIRECTORY = 1,      // a directory (or a link to one, as itself)
    RELATIVE_NON_DIRECTORY = 2,  // anything but a directory
};

// Access that takes part in sharing checks on a directory: an open for
// attributes alone is ignored by them, so a handle held with this and no
// FILE_SHARE_DELETE keeps the directory from being renamed or deleted.
enum { HOLD_DIRECTORY_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE };

// Opens the entry name (length units, one component) inside parent, never
// following a reparse point.
HANDLE open_relative(HANDLE parent, const wchar_t *name, size_t length, DWORD access, DWORD share,
                     relative_kind kind);

// Makes a new directory name inside parent and opens it. Fails with
// ERROR_ALREADY_EXISTS when anything (a file, a directory, a link) is at
// the name. descriptor (null: inherited from parent) is its security.
HANDLE create_relative_directory(HANDLE parent, const wchar_t *name, size_t length, PSECURITY_DESCRIPTOR descriptor,
                                 DWORD access, DWORD share);

// Makes a new file name inside parent, open for synchronous reads and
// writes with access; fails with ERROR_ALREADY_EXISTS as above.
HANDLE create_relative_file(HANDLE parent, const wchar_t *name, size_t length, DWORD access, DWORD share);

// The attributes of what handle holds (FILE_ATTRIBUTE_*), or
// INVALID_FILE_ATTRIBUTES.
DWORD handle_attributes(HANDLE handle);

// True when handle holds a directory that is no reparse point.
bool is_plain_directory_handle(HANDLE handle);

// Deletes what handle holds (opened with DELETE, and FILE_WRITE_ATTRIBUTES
// for a read-only entry on a system without the extended call). Where the
// system has it, with POSIX semantics (the name goes at once, even while
// others hold it open) and ignoring the read-only attribute; elsewhere the
// read-only attribute is cleared and the entry is marked for deletion, and
// its name goes when the last handle to it closes. A link goes as itself.
bool delete_by_handle(HANDLE handle);

// Renames what handle holds (opened with DELETE) to name inside
// new_parent; never replaces an entry already there.
bool rename_relative(HANDLE handle, HANDLE new_parent, const wchar_t *name, size_t length);

// One entry of a directory listed by handle: its name (not terminated,
// pointing into the listing's buffer), attributes and creation time.
struct directory_entry {
    const wchar_t *name;
    size_t length;
    DWORD attributes;
    FILETIME created;
};

// A listing in progress: the buffer of one batch of entries.
enum { LISTING_BUFFER_SIZE = 16384 };
struct directory_listing {
    HANDLE directory;
    bool started;     // the first batch was asked for
    bool have_batch;  // entries are left in the buffer
    bool finished;    // the end was met, or a failure
    DWORD offset;
    alignas(8) unsigned char buffer[LISTING_BUFFER_SIZE];
};

// Starts listing directory (opened with FILE_LIST_DIRECTORY) from its first
// entry.
void start_listing(directory_listing *listing, HANDLE directory);
// The next entry other than "." and "..": true with the entry, false at the
// end (last error ERROR_NO_MORE_FILES) or on a failure (another error).
bool next_listed_entry(directory_listing *listing, directory_entry *entry);
