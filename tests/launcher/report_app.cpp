// main.dll of the run-sequence tests: reports what the packaged application
// sees, one "key=value" line each, then returns the code asked for.
//   --exit N     return N
//   --wait FILE  after reporting, wait (up to 60 s) until FILE exists
//   --nested FILE  after reporting, start the packed executable again with
//                  "--exit 11", without the two variables the parent
//                  publishes, its output into FILE; report its exit code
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

// The packed executable started again from inside the application, as an
// application may: it inherits the run's environment.
static DWORD start_nested(const wchar_t *output)
{
    wchar_t exe[32768];
    if (GetModuleFileNameW(nullptr, exe, 32768) == 0)
        return 1000;
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_DIRECTORY", nullptr);
    SetEnvironmentVariableW(L"QUELTA_ORIGINAL_ARGV0", nullptr);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(output, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1001;
    static wchar_t command[32768];
    swprintf(command, 32768, L"\"%ls\" --exit 11", exe);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process = {};
    DWORD code = 1002;
    if (CreateProcessW(exe, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(file);
    return code;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    int exit_code = 0;
    const wchar_t *wait_for = nullptr;
    const wchar_t *nested = nullptr;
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
        if (i + 1 < argc && wcscmp(argv[i], L"--nested") == 0)
            nested = argv[i + 1];
    }
    const wchar_t *names[] = {L"QUELTA_ONEFILE_PARENT", L"QUELTA_ONEFILE_START", L"QUELTA_ONEFILE_TIME_US",
                              L"QUELTA_ONEFILE_RANDOM", L"QUELTA_ONEFILE_DIRECTORY", L"QUELTA_ORIGINAL_ARGV0"};
    for (const wchar_t *name : names)
        report_variable(name);
    if (nested != nullptr)
        wprintf(L"nested_exit=%lu\n", start_nested(nested));
    wprintf(L"end\n");
    fflush(stdout);
    for (int i = 0; wait_for != nullptr && i < 600 && GetFileAttributesW(wait_for) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    return exit_code;
}
