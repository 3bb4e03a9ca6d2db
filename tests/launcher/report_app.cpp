// main.dll of the run-sequence tests: reports what the packaged application
// sees, one "key=value" line each, then returns the code asked for.
//   --exit N     return N
//   --wait FILE  after reporting, wait (up to 60 s) until FILE exists
#include <windows.h>

#include <tlhelp32.h>
#include <stdio.h>
#include <wchar.h>

static void report_variable(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    if (n == 0 || n >= 32768)
        wprintf(L"env %ls=<absent>\n", name);
    else
        wprintf(L"env %ls=%ls\n", name, value);
}

static DWORD parent_process_id()
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    int exit_code = 0;
    const wchar_t *wait_for = nullptr;
    wprintf(L"dll=%ls\n", dll_path);
    wprintf(L"pid=%lu\n", GetCurrentProcessId());
    wprintf(L"parent_pid=%lu\n", parent_process_id());
    // This DLL imports nothing from SHELL32; the launcher loads it only
    // when a call needs it.
    wprintf(L"shell32=%ls\n", GetModuleHandleW(L"shell32.dll") != nullptr ? L"loaded" : L"not loaded");
    for (int i = 0; i < argc; ++i) {
        wprintf(L"arg=%ls\n", argv[i]);
        if (i + 1 < argc && wcscmp(argv[i], L"--exit") == 0)
            exit_code = _wtoi(argv[i + 1]);
        if (i + 1 < argc && wcscmp(argv[i], L"--wait") == 0)
            wait_for = argv[i + 1];
    }
    const wchar_t *names[] = {L"QUELTA_ONEFILE_PARENT", L"QUELTA_ONEFILE_START", L"QUELTA_ONEFILE_TIME_US",
                              L"QUELTA_ONEFILE_RANDOM", L"QUELTA_ONEFILE_DIRECTORY", L"QUELTA_ORIGINAL_ARGV0"};
    for (const wchar_t *name : names)
        report_variable(name);
    wprintf(L"end\n");
    fflush(stdout);
    for (int i = 0; wait_for != nullptr && i < 600 && GetFileAttributesW(wait_for) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    return exit_code;
}
