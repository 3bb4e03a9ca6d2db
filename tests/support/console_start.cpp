/*
 * Runs a program on the test's console in two steps: the first gives a process handle, which the
 * caller must pass to the second exactly once. Variables reach the program by inheritance, so the
 * test's own environment changes for a moment, and no other thread should rely on it then.
 */
#include "tests/support/console_start.h"

#include <gtest/gtest.h>

#include "tests/support/create_process.h"

HANDLE start_sharing_console(const std::wstring &program, const std::map<std::wstring, std::wstring> &env)
{
    std::map<std::wstring, std::wstring> saved;
    for (const auto &variable : env) {
        wchar_t value[32768];
        DWORD length = GetEnvironmentVariableW(variable.first.c_str(), value, 32768);
        if (length > 0 && length < 32768)
            saved[variable.first] = value;
        SetEnvironmentVariableW(variable.first.c_str(), variable.second.c_str());
    }
    // CreateProcessW may write into the command line, so it gets a modifiable string.
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    BOOL started = create_process(program.c_str(), &line[0], FALSE, 0, nullptr, nullptr, &startup, &info);
    for (const auto &variable : env) {
        auto old = saved.find(variable.first);
        // Null removes a variable that had no saved value.
        SetEnvironmentVariableW(variable.first.c_str(), old == saved.end() ? nullptr : old->second.c_str());
    }
    EXPECT_TRUE(started) << GetLastError();
    if (!started)
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

DWORD finish_sharing_console(HANDLE process)
{
    DWORD code = 0xDEAD;
    EXPECT_EQ(WaitForSingleObject(process, 90000), WAIT_OBJECT_0) << "the launcher did not end";
    // After a timeout this reads STILL_ACTIVE (259), as the process is ended only afterwards.
    GetExitCodeProcess(process, &code);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        TerminateProcess(process, 1);
    CloseHandle(process);
    return code;
}
