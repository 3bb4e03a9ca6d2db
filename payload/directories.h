// Making the directories that unpacked files need.
#pragma once
#include <windows.h>

enum { KNOWN_DIRECTORIES_CAPACITY = 1024 };

// Directories that count as existing: the user's profile folder first
// (looked up at the first request of the run), then every directory made
// or found. Only grows; the copies are never freed.
extern wchar_t *known_directories[KNOWN_DIRECTORIES_CAPACITY];
extern int known_directory_count;
extern bool known_directories_seeded;

// The directory-creating call: CreateDirectoryW, replaceable so that tests
// can watch which directories are asked for.
typedef BOOL(WINAPI *create_directory_function)(LPCWSTR, LPSECURITY_ATTRIBUTES);
extern create_directory_function create_directory_call;

// Makes sure the directory that contains path exists. Reports nothing: a
// directory that can't be made shows up when the file is opened.
void ensure_parent_directories(const wchar_t *path);
// True when the directory counts as existing afterwards.
bool create_directory_once(const wchar_t *directory);
