#include "platform/env.h"

#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "platform/fail.h"
#include "platform/system_library.h"

enum { DECIMAL_CAPACITY = 128, PROPAGATE_NAME_CAPACITY = 64 };

// Every Microsoft C runtime that may be loaded next to the launcher's own,
// each with an environment table of its own.
static const wchar_t *const runtime_libraries[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

typedef int(__cdecl *wputenv_function)(const wchar_t *);
typedef LONG(NTAPI *lock_loader_function)(ULONG, ULONG *, ULONG_PTR *);
typedef LONG(NTAPI *unlock_loader_function)(ULONG, ULONG_PTR);
typedef PEB *(NTAPI *current_peb_function)();

enum { RUNTIME_COUNT = sizeof runtime_libraries / sizeof runtime_libraries[0] };

// Which of the runtimes are loaded, read from the loader's own module list
// under its lock: asked by name (GetModuleHandleW), Wine searches the DLL
// path for every runtime that is not loaded, a few dozen file lookups for
// each variable set (about 12 ms of a start from a reusable tree). Without
// the lock functions, GetModuleHandleW it is.
static void find_loaded_runtimes(HMODULE (&modules)[RUNTIME_COUNT])
{
    lock_loader_function lock = system_call<lock_loader_function>(L"ntdll.dll", "LdrLockLoaderLock");
    unlock_loader_function unlock = system_call<unlock_loader_function>(L"ntdll.dll", "LdrUnlockLoaderLock");
    current_peb_function current_peb = system_call<current_peb_function>(L"ntdll.dll", "RtlGetCurrentPeb");
    ULONG_PTR cookie = 0;
    if (lock == nullptr || unlock == nullptr || current_peb == nullptr || lock(0, nullptr, &cookie) < 0) {
        for (int i = 0; i < RUNTIME_COUNT; ++i)
            modules[i] = GetModuleHandleW(runtime_libraries[i]);
        return;
    }
    for (int i = 0; i < RUNTIME_COUNT; ++i)
        modules[i] = nullptr;
    LIST_ENTRY *head = &current_peb()->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY *link = head->Flink; link != head; link = link->Flink) {
        const LDR_DATA_TABLE_ENTRY *entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const wchar_t *path = entry->FullDllName.Buffer;
        size_t length = entry->FullDllName.Length / sizeof(wchar_t);
        size_t start = length;
        while (path != nullptr && start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/')
            --start;
        for (int i = 0; path != nullptr && i < RUNTIME_COUNT; ++i) {
            size_t name_length = wcslen(runtime_libraries[i]);
            if (modules[i] == nullptr && length - start == name_length &&
                _wcsnicmp(path + start, runtime_libraries[i], name_length) == 0)
                modules[i] = static_cast<HMODULE>(entry->DllBase);
        }
    }
    unlock(0, cookie);
}

// The longest value SetEnvironmentVariableW accepts, and its terminator.
static wchar_t value_read_buffer[ENV_VALUE_CAPACITY];

void append_narrow_as_wide(wchar_t *dest, const char *text, size_t capacity)
{
    size_t used = wcslen(dest);
    if (used >= capacity)
        fail_buffer_limit();
    size_t room = capacity - used;
    wchar_t *position = dest + used;
    for (const char *byte = text; *byte != '\0'; ++byte) {
        // One byte at a time: in the default locale each byte becomes the
        // wide character of the same code; anything else is refused.
        const char single[2] = {*byte, '\0'};
        wchar_t converted[2];
        if (mbstowcs(converted, single, 2) != 1)
            fail_buffer_limit();
        if (room < 2)
            fail_buffer_limit();
        position[0] = converted[0];
        position[1] = L'\0';
        ++position;
        --room;
    }
}

static void convert_name(wchar_t (&wide)[ENV_NAME_CAPACITY], const char *name)
{
    wide[0] = L'\0';
    append_narrow_as_wide(wide, name, ENV_NAME_CAPACITY);
}

wchar_t *env_get(const char *name)
{
    wchar_t wide_name[ENV_NAME_CAPACITY];
    convert_name(wide_name, name);
    // 0 is "not set" or "empty"; a length of the capacity or more does not fit.
    DWORD length = GetEnvironmentVariableW(wide_name, value_read_buffer, ENV_VALUE_CAPACITY);
    if (length == 0 || length >= ENV_VALUE_CAPACITY)
        return nullptr;
    return _wcsdup(value_read_buffer);
}

void env_set(const char *name, const wchar_t *value)
{
    wchar_t wide_name[ENV_NAME_CAPACITY];
    convert_name(wide_name, name);
    SetEnvironmentVariableW(wide_name, value);
    env_propagate(name, value);
}

void env_unset(const char *name)
{
    wchar_t wide_name[ENV_NAME_CAPACITY];
    convert_name(wide_name, name);
    // A variable the process environment lacks is in no runtime's table
    // either: each takes its table from the process environment, and the
    // launcher changes its variables in all of them at once (before any
    // application code runs). Nothing to hand to the runtimes then.
    wchar_t first;
    SetLastError(ERROR_SUCCESS);
    if (GetEnvironmentVariableW(wide_name, &first, 1) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return;
    SetEnvironmentVariableW(wide_name, nullptr);
    // "NAME=" removes the variable from a runtime's table.
    env_propagate(name, L"");
}

void env_set_decimal(const char *name, long number)
{
    char narrow[DECIMAL_CAPACITY];
    snprintf(narrow, sizeof narrow, "%ld", number);
    wchar_t wide[DECIMAL_CAPACITY];
    wide[0] = L'\0';
    append_narrow_as_wide(wide, narrow, DECIMAL_CAPACITY);
    env_set(name, wide);
}

void env_propagate(const char *name, const wchar_t *value)
{
    wchar_t wide_name[PROPAGATE_NAME_CAPACITY];
    wide_name[0] = L'\0';
    append_narrow_as_wide(wide_name, name, PROPAGATE_NAME_CAPACITY);

    // One block for every runtime, never released: a runtime may keep the
    // pointer itself in its table.
    size_t name_length = wcslen(wide_name);
    size_t value_length = wcslen(value);
    size_t size = name_length + value_length + 2;
    wchar_t *entry = static_cast<wchar_t *>(malloc(size * sizeof(wchar_t)));
    if (entry == nullptr)
        return;
    wmemcpy(entry, wide_name, name_length);
    entry[name_length] = L'=';
    wmemcpy(entry + name_length + 1, value, value_length);
    entry[size - 1] = L'\0';

    _wputenv(entry);
    // Only runtimes that are loaded already; none is loaded for this. The
    // launcher's own is among them and has the value already.
    HMODULE modules[RUNTIME_COUNT];
    find_loaded_runtimes(modules);
    for (HMODULE module : modules) {
        if (module == nullptr)
            continue;
        wputenv_function wputenv =
            reinterpret_cast<wputenv_function>(reinterpret_cast<void *>(GetProcAddress(module, "_wputenv")));
        if (wputenv != nullptr && wputenv != &_wputenv)
            wputenv(entry);
    }
}
