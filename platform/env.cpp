#include "platform/env.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/fail.h"

enum { DECIMAL_CAPACITY = 128, PROPAGATE_NAME_CAPACITY = 64 };

// Every Microsoft C runtime that may be loaded next to the launcher's own,
// each with an environment table of its own.
static const wchar_t *const runtime_libraries[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

typedef int(__cdecl *wputenv_function)(const wchar_t *);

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
    // Only runtimes that are loaded already; none is loaded for this.
    for (const wchar_t *library : runtime_libraries) {
        HMODULE module = GetModuleHandleW(library);
        if (module == nullptr)
            continue;
        wputenv_function wputenv =
            reinterpret_cast<wputenv_function>(reinterpret_cast<void *>(GetProcAddress(module, "_wputenv")));
        if (wputenv != nullptr)
            wputenv(entry);
    }
}
