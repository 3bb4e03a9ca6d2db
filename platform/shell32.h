// The SHELL32 call of the launcher, with the library loaded on first
// use. SHELL32 brings USER32, GDI32 and their start-up with it, which under
// Wine costs more than the rest of a small program's start; the child role
// (with a target spec that names no folder) never needs it.
#pragma once
#include <windows.h>

// SHGetFolderPathW with no window, no access token and SHGFP_TYPE_CURRENT;
// path holds MAX_PATH wide characters. A library that can't be loaded is
// a failed query (its error code as the result).
HRESULT shell_folder_path(int folder, wchar_t *path);
