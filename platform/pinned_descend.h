// Going down from a pinned directory (platform/pinned_path.h) one level at
// a time: the child is made or opened relative to the held handle, never
// through a link, and held like every level above it.
#pragma once
#include <windows.h>

#include <stddef.h>

#include "platform/pinned_path.h"

// Makes the directory name (length units, one component) inside the pinned
// directory with descriptor (null: inherited), or opens the one already
// there, and adds it as the pin's new last level; pinned->path then names
// it. False with the last error when it can't be made or opened, is no
// plain directory (a link, a file) or does not fit; the pin is unchanged
// then.
bool pin_child_directory(pinned_directory *pinned, const wchar_t *name, size_t length,
                         PSECURITY_DESCRIPTOR descriptor);

// True when the entry name inside the pinned directory, seen by handle and,
// where a system shows a link only by path (Wine's view of a Unix link),
// by the path below the pin, is a directory that is no reparse point.
bool is_plain_child_directory(const pinned_directory *pinned, HANDLE child, const wchar_t *name, size_t length);
