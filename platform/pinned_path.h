// A directory reached once and kept where it is. Its final path is read by
// handle (a junction or link met on the way is resolved once, here; a path
// that is final already is taken as it is when every level checks out),
// then every directory of that final path, from the volume root down, is opened
// relative to the one above it and held with an access that takes part in
// sharing checks and without delete sharing: while the handles are open,
// nobody can rename, delete or retarget any level of it, so the final path
// and the handles keep naming the same objects.
#pragma once
#include <windows.h>

#include "platform/run_state.h"

// Every level adds a backslash and at least one character.
enum { PINNED_LEVELS_CAPACITY = PATH_CAPACITY / 2 };

struct pinned_directory {
    // The final path, in the plain form ("C:\dir", "\\server\share\dir").
    wchar_t path[PATH_CAPACITY];
    // levels[0] is the volume's root, levels[count - 1] the directory.
    HANDLE levels[PINNED_LEVELS_CAPACITY];
    int count;
};

// Pins the existing directory path (any form GetFullPathNameW gives).
// False with the last error when it can't be opened, is no directory, a
// level of its final path is a reparse point or not a plain directory, or
// the path does not fit; nothing stays held then.
bool pin_directory(pinned_directory *pinned, const wchar_t *path);

// The held handle of the directory itself.
HANDLE pinned_handle(const pinned_directory *pinned);

// True when the pinned directory lies on a local fixed volume whose file
// system keeps security descriptors: the only kind an elevated launcher
// may load code from (a network share, a removable disk or a FAT volume
// answers to others).
bool pinned_on_secure_volume(const pinned_directory *pinned);

// True when the pinned directory lies on the volume that holds the Windows
// directory: a volume the system loads its own code from, so a secure one
// without asking (pinned_on_secure_volume says so too).
bool pinned_on_system_volume(const pinned_directory *pinned);

// Closes every held level.
void release_pinned(pinned_directory *pinned);
