// Shut-down: stop the child if it still runs, remove the target directory.
#pragma once
#include <windows.h>

enum {
    CHILD_GRACE_MS = 5000,
    REMOVE_ATTEMPTS = 20,
    REMOVE_PAUSE_MS = 100,
};

// Registered by the parent; returns FALSE for every event so that the next
// handler in the chain (by default the one that ends the process) runs.
BOOL WINAPI console_control_handler(DWORD event);
// Stops the child if the handle is still there, then removes the target
// directory (only once the attached data header was valid).
void shutdown_cleanup();
// Removes the file, link or directory tree at path. Links are removed as
// themselves and never entered; no attribute is changed. True when all of
// it is gone (also when nothing was there).
bool remove_tree(const wchar_t *path);
