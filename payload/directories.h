// Making the directories that unpacked files need.
#pragma once
#include <windows.h>

enum { KNOWN_DIRECTORIES_CAPACITY = 1024 };

// Directories that count as existing: in the parent the target directory
// first (it made it itself), then every directory made or found, and the
// user's profile folder from the first request that is not below any of
// them. Only grows; the copies are never freed.
extern wchar_t *known_directories[KNOWN_DIRECTORIES_CAPACITY];
extern int known_directory_count;
// Whether the profile folder was looked up (once per run).
extern bool known_directories_seeded;

// The directory-creating call: CreateDirectoryW, replaceable so that tests
// can watch which directories are asked for.
typedef BOOL(WINAPI *create_directory_function)(LPCWSTR, LPSECURITY_ATTRIBUTES);
extern create_directory_function create_directory_call;

// Makes sure the directory that contains path exists. Reports nothing: the
// result tells whether that directory counts as existing afterwards, and the
// unpacker reports one that doesn't as the file's open failure.
bool ensure_parent_directories(const wchar_t *path);
// True when the directory counts as existing afterwards.
bool create_directory_once(const wchar_t *directory);
// Adds a directory that exists to the list (while it has room).
void remember_directory(const wchar_t *directory);
