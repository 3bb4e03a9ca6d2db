// Making the directories that unpacked files need.
#pragma once

enum { KNOWN_DIRECTORIES_CAPACITY = 1024 };

void ensure_parent_directories(const wchar_t *path);
bool create_directory_once(const wchar_t *directory);
