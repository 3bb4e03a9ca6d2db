// For probe programs (UCRT images): start a copy of this program with one
// argument, the same standard handles and environment.
#pragma once
#include <windows.h>

// Starts the copy and gives its handles, which the caller closes. False
// when it can't be started (GetLastError tells why).
bool start_self_copy(const wchar_t *argument, PROCESS_INFORMATION &process);

// Starts the copy and waits for it. False when it can't be started.
bool run_self_copy(const wchar_t *argument, DWORD &exit_code);
