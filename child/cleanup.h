// Shut-down: stop the child if it still runs, remove the target directory.
#pragma once
#include <windows.h>

BOOL WINAPI console_control_handler(DWORD event);
void shutdown_cleanup();
bool remove_tree(const wchar_t *path);
