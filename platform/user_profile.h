// The user's profile folder as the system keeps it for the account (the
// machine-wide profile list in HKLM, which the user can't point elsewhere
// without administrator rights), not as the user's own settings or
// environment name it. Read with the calls of KERNELBASE and NTDLL, which
// every process has loaded, not through USERENV or ADVAPI32, which a start
// would load for it.
#pragma once
#include <windows.h>

#include "platform/run_state.h"

// The profile folder as the account list stores it (a plain "C:\..." path,
// resolved no further: opening it would cost a start more than the rest of
// the check) into path (PATH_CAPACITY). False when it can't be had.
bool user_profile_path(wchar_t *path);

// True when path (a final path) is base or lies below it, compared as the
// file system compares names (without regard to case).
bool path_is_within(const wchar_t *path, const wchar_t *base);
