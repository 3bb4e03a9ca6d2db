// The launcher's own executable path in its raw, plain and resolved forms,
// and the normalisation applied to another process's executable path.
#pragma once
#include <stddef.h>

enum { OWN_PATH_CAPACITY = 4097 };

// As GetModuleFileNameW reports it for the main module.
const wchar_t *get_module_path();
// Plain: directory part shortened. Resolved: final path, prefix removed,
// then directory part shortened.
const wchar_t *get_own_executable_path(bool resolved);
// In place. With resolve off it only checks that the path fits capacity.
void resolve_final_path(wchar_t *path, size_t capacity, bool resolve);
// The step that turns "\\?\C:\..." into "C:\..." and "\\?\UNC\server\..."
// into "\\server\..."; any other form stays.
void strip_final_path_prefix(wchar_t *path);
void shorten_directory(wchar_t *path, size_t capacity);
// Whether two normalised executable paths name the same program for the
// child-role check: exact and case-sensitive, as wcscmp. Two spellings that
// differ only in case may name two files on a case-sensitive volume.
bool same_executable_path(const wchar_t *a, const wchar_t *b);
// The plain own path up to, not including, its last backslash.
const wchar_t *get_launcher_directory();
