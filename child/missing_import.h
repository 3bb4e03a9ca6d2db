// What a "module not found" load failure was missing: the first DLL, in
// import order from the image that failed to load, that is neither beside
// its importer, nor in the base directory, nor in the system directory.
#pragma once

// Writes one failure line naming that DLL and its importer (relative to
// tree, the unpacked tree's top): "Error, missing DLL 'x.dll', imported by
// 'main.dll'." Nothing when every import is in place. start is the image
// that failed to load; base is the other directory the loader searches
// (the tree's top for main.dll, a program's own directory for it).
void report_missing_import(const wchar_t *start, const wchar_t *base, const wchar_t *tree);
