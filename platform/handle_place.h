// Where an open handle really is. Under Wine a relative open of a Unix link
// follows it whatever the flags say, and the handle then shows a plain
// directory; its final path tells: it names the link's target, not the
// place that was opened.
#pragma once
#include <windows.h>

#include <stddef.h>

// Room for the volume's part of a final path with its terminator: a drive
// ("\\?\C:\") or a share ("\\?\UNC\server\share\", a server name of at most
// 255 characters and a share name of at most 80).
enum { VOLUME_ROOT_CAPACITY = 512 };

// True when the final path of what handle holds, in the plain form
// ("C:\dir"), is the first length units of path, letter case aside.
bool handle_is_at(HANDLE handle, const wchar_t *path, size_t length);

// handle_is_at, and spelt as the volume keeps the names (letter case
// included).
bool handle_is_at_as_spelt(HANDLE handle, const wchar_t *path, size_t length);

// Length of the volume's part of a final path: "\\?\C:\" or
// "\\?\UNC\server\share\"; 0 for any other form.
size_t final_path_root_length(const wchar_t *final);

// The volume's part of the final path of what handle holds, terminated,
// into root (VOLUME_ROOT_CAPACITY units); false when it can't be read or
// has no such part.
bool read_volume_root(HANDLE handle, wchar_t *root);
