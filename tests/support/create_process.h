// Starting a process from a test, a test program or a bench driver. Under
// heavy load Wine's CreateProcessW now and then fails with
// ERROR_INTERNAL_ERROR: that is the test machine's hiccup, not the
// program's, so it is tried again a few times. Header only, so that probes
// and test applications of any runtime can use it.
#pragma once
#include <windows.h>

// How often such a transient failure is met before it counts, and the pause
// before each new attempt.
const int TRANSIENT_ATTEMPTS = 5;
const DWORD TRANSIENT_PAUSE_MS = 200;

// CreateProcessW without security attributes, tried again on that error.
inline BOOL create_process(const wchar_t *program, wchar_t *command_line, BOOL inherit_handles, DWORD flags,
                           void *environment, const wchar_t *current_directory, STARTUPINFOW *startup,
                           PROCESS_INFORMATION *process)
{
    BOOL started = FALSE;
    for (int attempt = 0; attempt < TRANSIENT_ATTEMPTS && !started; ++attempt) {
        if (attempt > 0)
            Sleep(TRANSIENT_PAUSE_MS);
        started = CreateProcessW(program, command_line, nullptr, nullptr, inherit_handles, flags, environment,
                                 current_directory, startup, process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    return started;
}
