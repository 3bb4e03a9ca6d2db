// Where an open handle really is. Under Wine a relative open of a Unix link
// follows it whatever the flags say, and the handle then shows a plain
// directory; its final path tells: it names the link's target, not the
// place that was opened.
#pragma once
#include <windows.h>

#include <stddef.h>

// True when the final path of what handle holds, in the plain form
// ("C:\dir"), is the first length units of path, letter case aside.
bool handle_is_at(HANDLE handle, const wchar_t *path, size_t length);
