// The DLL names a PE image imports at load time, read from the file by a
// small bounded reader (32- or 64-bit images). Only failure paths use it.
#pragma once
#include <windows.h>

enum { IMPORT_NAMES_LIMIT = 256, IMPORT_NAME_CAPACITY = 256 };

struct import_names {
    int count;
    wchar_t names[IMPORT_NAMES_LIMIT][IMPORT_NAME_CAPACITY];
};

// Fills names with the image's imports, in table order. False when the file
// can't be read or is no PE image; a table longer than the limit is cut.
bool read_import_names(const wchar_t *path, import_names *names);
