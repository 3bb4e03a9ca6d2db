// A launcher image (real UCRT start-up) whose entry runs one piece of the
// platform glue and prints what it saw; the first argument picks the piece.
#include <windows.h>

#include <psapi.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "launcher/main.h"
#include "platform/ancestry.h"
#include "launcher/startup.h"
#include "platform/env.h"
#include "platform/exe_path.h"
#include "tests/support/probe.h"
#include "tests/support/probe_spawn.h"

typedef wchar_t *(__cdecl *wgetenv_function)(const wchar_t *);

static const wchar_t *const listed_runtimes[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

static void print_value(const char *label, const wchar_t *value)
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%s=", label);
    probe_line(prefix, value != nullptr ? value : L"<absent>");
}

static const wchar_t *process_value(const wchar_t *name)
{
    static wchar_t buffer[ENV_VALUE_CAPACITY];
    DWORD length = GetEnvironmentVariableW(name, buffer, ENV_VALUE_CAPACITY);
    return length == 0 || length >= ENV_VALUE_CAPACITY ? nullptr : buffer;
}

// What a runtime's own table holds, read through that runtime's _wgetenv.
static const wchar_t *runtime_value(HMODULE runtime, const wchar_t *name)
{
    wgetenv_function wgetenv =
        reinterpret_cast<wgetenv_function>(reinterpret_cast<void *>(GetProcAddress(runtime, "_wgetenv")));
    return wgetenv != nullptr ? wgetenv(name) : L"<no _wgetenv>";
}

// "NAME=VALUE" per listed runtime, each read through its own table.
static void print_runtime_values(const char *step, const wchar_t *name)
{
    for (const wchar_t *library : listed_runtimes) {
        HMODULE runtime = GetModuleHandleW(library);
        if (runtime == nullptr)
            continue;
        const wchar_t *value = runtime_value(runtime, name);
        char prefix[64];
        snprintf(prefix, sizeof prefix, "%s %ls=", step, library);
        probe_line(prefix, value != nullptr ? value : L"<absent>");
    }
}

// Which listed runtimes are loaded before and after an env_set, then every
// one of them loaded and changed through env_set and env_unset.
static int check_runtimes()
{
    const wchar_t *name = L"QUELTA_TEST_RUNTIME";
    const int count = sizeof listed_runtimes / sizeof listed_runtimes[0];
    bool loaded_before[count];
    for (int i = 0; i < count; ++i)
        loaded_before[i] = GetModuleHandleW(listed_runtimes[i]) != nullptr;
    env_set("QUELTA_TEST_RUNTIME", L"set while unloaded");
    for (int i = 0; i < count; ++i) {
        char text[96];
        snprintf(text, sizeof text, "loaded %ls before=%d after=%d", listed_runtimes[i], loaded_before[i],
                 GetModuleHandleW(listed_runtimes[i]) != nullptr);
        probe_line(text, L"");
    }

    env_unset("QUELTA_TEST_RUNTIME");
    for (const wchar_t *library : listed_runtimes)
        if (LoadLibraryW(library) == nullptr)
            probe_line("missing ", library);
    env_set("QUELTA_TEST_RUNTIME", L"set after load");
    print_runtime_values("set", name);
    env_unset("QUELTA_TEST_RUNTIME");
    print_runtime_values("unset", name);
    return 0;
}

// Removes one variable, sets another, and starts a copy of this program
// without an environment block of its own to print both.
static int check_child_environment()
{
    env_unset("QUELTA_TEST_GONE");
    env_set("QUELTA_TEST_CHILD", L"inherited value");
    DWORD code = 1;
    if (!run_self_copy(L"print-env", code)) {
        char text[64];
        snprintf(text, sizeof text, "CreateProcessW failed: %lu", GetLastError());
        probe_line(text, L"");
        return PROBE_SETUP_EXIT;
    }
    return static_cast<int>(code);
}

static int print_child_environment()
{
    print_value("QUELTA_TEST_CHILD", process_value(L"QUELTA_TEST_CHILD"));
    print_value("QUELTA_TEST_GONE", process_value(L"QUELTA_TEST_GONE"));
    return 0;
}

// One operation on a name of the given length; a name over the limit ends
// the process before anything is printed.
static int check_name_length(const wchar_t *operation, int length)
{
    char name[128];
    wchar_t wide[128];
    if (length < 1 || length > 100)
        return PROBE_USAGE_EXIT;
    for (int i = 0; i < length; ++i) {
        name[i] = static_cast<char>('A' + i % 26);
        wide[i] = static_cast<wchar_t>(name[i]);
    }
    name[length] = '\0';
    wide[length] = L'\0';
    if (wcscmp(operation, L"set") == 0) {
        env_set(name, L"v");
        print_value("value", process_value(wide));
    } else if (wcscmp(operation, L"get") == 0) {
        SetEnvironmentVariableW(wide, L"v");
        print_value("value", env_get(name));
    } else if (wcscmp(operation, L"unset") == 0) {
        SetEnvironmentVariableW(wide, L"v");
        env_unset(name);
        print_value("value", process_value(wide));
    } else {
        return PROBE_USAGE_EXIT;
    }
    return 0;
}

// A name with one byte above ASCII, in the default locale or another one.
static int check_name_byte(const wchar_t *locale)
{
    if (wcscmp(locale, L"default") != 0 && _wsetlocale(LC_ALL, locale) == nullptr) {
        probe_line("no locale ", locale);
        return PROBE_SETUP_EXIT;
    }
    env_set("QUELTA_TEST_\xE9", L"v");
    print_value("value", process_value(L"QUELTA_TEST_\u00E9"));
    return 0;
}

// Tells the starter it runs, then stays alive until its standard input
// closes: a live process of this executable for the role checks.
static int wait_for_stdin_close()
{
    probe_line("ready", L"");
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    return 0;
}

static int print_paths()
{
    print_value("module", get_module_path());
    print_value("plain", get_own_executable_path(false));
    print_value("resolved", get_own_executable_path(true));
    print_value("directory", get_launcher_directory());
    return 0;
}

// One path step on the given path with a capacity of the path's length
// plus extra; a result over the capacity ends the process unprinted.
static int check_path_limit(const wchar_t *operation, const wchar_t *given, int extra)
{
    static wchar_t path[OWN_PATH_CAPACITY];
    if (wcslen(given) + extra > OWN_PATH_CAPACITY)
        return PROBE_USAGE_EXIT;
    wcscpy(path, given);
    size_t capacity = wcslen(path) + extra;
    if (wcscmp(operation, L"resolve-off") == 0)
        resolve_final_path(path, capacity, false);
    else if (wcscmp(operation, L"resolve") == 0)
        resolve_final_path(path, capacity, true);
    else if (wcscmp(operation, L"shorten") == 0)
        shorten_directory(path, capacity);
    else
        return PROBE_USAGE_EXIT;
    print_value("path", path);
    return 0;
}

// The module-list read of the role check failing as it does for a process
// under a tracer.
static DWORD WINAPI module_path_denied(HANDLE, HMODULE, LPWSTR, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

// The module list reporting the parent's path of 2048 characters or more:
// its directory followed by "\." components, which name the same file.
// Truncated to the capacity, as the system does.
static DWORD WINAPI module_path_lengthened(HANDLE process, HMODULE module, LPWSTR path, DWORD capacity)
{
    static wchar_t real[OWN_PATH_CAPACITY], longer[2 * OWN_PATH_CAPACITY];
    if (K32GetModuleFileNameExW(process, module, real, OWN_PATH_CAPACITY) == 0)
        return 0;
    wchar_t *name = wcsrchr(real, L'\\');
    if (name == nullptr)
        return 0;
    *name = L'\0';
    wcscpy(longer, real);
    while (wcslen(longer) < 2100)
        wcscat(longer, L"\\.");
    wcscat(longer, L"\\");
    wcscat(longer, name + 1);
    DWORD length = static_cast<DWORD>(wcslen(longer));
    if (length >= capacity)
        length = capacity - 1;
    wmemcpy(path, longer, length);
    path[length] = L'\0';
    return length;
}

// The role rules other than ancestry, checked with a live probe that did not
// start the one asking.
static bool any_process_counts(DWORD)
{
    return true;
}

// Starts a copy in mode with QUELTA_ONEFILE_PARENT naming this process: a
// process that descends from it.
static int run_descendant(const wchar_t *mode)
{
    wchar_t pid[16];
    swprintf(pid, 16, L"%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_PARENT", pid);
    DWORD code = 1;
    return run_self_copy(mode, code) ? static_cast<int>(code) : PROBE_SETUP_EXIT;
}

// Starts a copy in mode with the same standard handles and does not wait:
// the copy outlives this process, its creator.
static int start_orphan(const wchar_t *mode)
{
    PROCESS_INFORMATION process;
    if (!start_self_copy(mode, process))
        return PROBE_SETUP_EXIT;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

// Says "ready", reads a process id from standard input and says whether
// this process descends from it.
static int descends_later()
{
    probe_line("ready", L"");
    char text[32] = {};
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), text, sizeof text - 1, &got, nullptr))
        return PROBE_SETUP_EXIT;
    probe_line(descends_from_process(strtoul(text, nullptr, 10)) ? "descends 1" : "descends 0", L"");
    return 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    int argc = probe_argc();
    wchar_t **argv = probe_argv();
    const wchar_t *mode = argc > 1 ? argv[1] : L"";
    int result = PROBE_USAGE_EXIT;
    if (wcscmp(mode, L"role") == 0 || wcscmp(mode, L"role-denied") == 0 || wcscmp(mode, L"role-long") == 0 ||
        wcscmp(mode, L"role-ancestry") == 0) {
        if (wcscmp(mode, L"role-ancestry") != 0)
            parent_ancestry_call = any_process_counts;
        if (wcscmp(mode, L"role-denied") == 0)
            parent_module_path_call = module_path_denied;
        if (wcscmp(mode, L"role-long") == 0)
            parent_module_path_call = module_path_lengthened;
        probe_line(detect_child_role() ? "child" : "parent", L"");
        result = 0;
    } else if (wcscmp(mode, L"spawn-role") == 0) {
        result = run_descendant(L"role-ancestry");
    } else if (wcscmp(mode, L"spawn-relay") == 0) {
        result = run_descendant(L"relay");
    } else if (wcscmp(mode, L"relay") == 0) {
        DWORD code = 1;
        result = run_self_copy(L"role-ancestry", code) ? static_cast<int>(code) : PROBE_SETUP_EXIT;
    } else if (wcscmp(mode, L"orphan") == 0) {
        result = start_orphan(L"descends-later");
    } else if (wcscmp(mode, L"descends-later") == 0) {
        result = descends_later();
    } else if (wcscmp(mode, L"wait") == 0) {
        result = wait_for_stdin_close();
    } else if (wcscmp(mode, L"runtimes") == 0) {
        result = check_runtimes();
    } else if (wcscmp(mode, L"child-env") == 0) {
        result = check_child_environment();
    } else if (wcscmp(mode, L"print-env") == 0) {
        result = print_child_environment();
    } else if (wcscmp(mode, L"name") == 0 && argc > 3) {
        result = check_name_length(argv[2], _wtoi(argv[3]));
    } else if (wcscmp(mode, L"byte") == 0 && argc > 2) {
        result = check_name_byte(argv[2]);
    } else if (wcscmp(mode, L"paths") == 0) {
        result = print_paths();
    } else if (wcscmp(mode, L"path-limit") == 0 && argc > 4) {
        result = check_path_limit(argv[2], argv[3], _wtoi(argv[4]));
    }
    return result;
}
