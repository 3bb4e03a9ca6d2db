// The name an open file or directory has on its volume, read through its
// handle ("\dir\file", without the drive), and the check that an entry
// opened relative to a directory is the one at that name. Where an open
// follows a link although asked not to (Wine follows a Unix symbolic link
// even with FILE_OPEN_REPARSE_POINT), the handle holds what the link points
// to and its name is that object's, not the listed one.
#pragma once
#include <windows.h>

#include <stddef.h>

// A name on a volume is at most 32767 units long (a native string counts
// its length in 16 bits of bytes).
enum { HANDLE_NAME_CAPACITY = 32768 };

// As the system writes it: FileNameLength bytes of FileName, no terminator.
union handle_name {
    FILE_NAME_INFO info;
    unsigned char bytes[sizeof(FILE_NAME_INFO) + HANDLE_NAME_CAPACITY * sizeof(wchar_t)];
};

// True where an open relative to a directory may reach something other
// than the entry at that name: Wine follows a Unix symbolic link whatever
// FILE_OPEN_REPARSE_POINT says, and resolves a relative open from the
// directory's path as it keeps it (a folder renamed and a link put at its
// name lead elsewhere). Windows opens the reparse point itself and resolves
// the name inside the directory object, so there the check of the opened
// entry's name (is_entry_of) is needed only to guard against Wine.
bool relative_opens_may_stray();

// The name of what handle holds; false with the last error when it can't
// be read.
bool read_handle_name(HANDLE handle, handle_name *name);

// Copies a name read before.
void copy_handle_name(handle_name *to, const handle_name *from);

// True when entry names the component name (length units) inside directory:
// directory's name, a backslash and name, compared as the file system
// compares names (without regard to case).
bool is_entry_of(const handle_name *directory, const handle_name *entry, const wchar_t *name, size_t length);
