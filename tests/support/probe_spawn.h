// For probe programs (UCRT images): start a copy of this program with one
// argument, the same standard handles and environment, and wait for it.
#pragma once
#include <windows.h>

// False when the copy can't be started (GetLastError tells why).
bool run_self_copy(const wchar_t *argument, DWORD &exit_code);
