/*
 * Launches the running executable again with inherited standard handles; the waiting variant
 * builds on the starting one and closes both handles itself.
 */
#include "tests/support/probe_spawn.h"

#include <stdio.h>

#include "tests/support/create_process.h"

bool start_self_copy(const wchar_t *argument, PROCESS_INFORMATION &process)
{
    // Static buffers are shared by all calls, so two starts must not overlap.
    static wchar_t self[4096], command[4096 + 64];
    GetModuleFileNameW(nullptr, self, 4096);
    // The quotes keep a path with spaces together; argument goes in unquoted, so a space in it
    // would split it.
    swprintf(command, sizeof command / sizeof command[0], L"\"%ls\" %ls", self, argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    process = {};
    return create_process(self, command, TRUE, 0, nullptr, nullptr, &startup, &process);
}

bool run_self_copy(const wchar_t *argument, DWORD &exit_code)
{
    PROCESS_INFORMATION process;
    if (!start_self_copy(argument, process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
