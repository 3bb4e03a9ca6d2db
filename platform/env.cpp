#include "platform/env.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "launcher/fail.h"

enum { PROPAGATE_NAME_CAPACITY = 64, DECIMAL_CAPACITY = 128 };

// The longest value SetEnvironmentVariableW accepts, and its terminator.
static wchar_t value_buffer[ENV_VALUE_CAPACITY];

// Every C runtime that may be loaded beside the launcher's own keeps an
// environment table of its own; each must hear of every change.
static const wchar_t *const runtime_libraries[] = {
    L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll",  L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

typedef int(__cdecl *wputenv_function)(const wchar_t *);

void append_narrow_as_wide(wchar_t *dest, const char *text, size_t capacity)
{
    size_t used = wcslen(dest);
    if (used >= capacity)
        fail_buffer_limit();
    size_t room = capacity - used;
    wchar_t *position = dest + used;
    for (; *text != '\0'; ++text) {
        // One byte at a time: in the default locale each byte is exactly one
        // wide character of the same code.
        char single[2] = {*text, '\0'};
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

static void wide_name(wchar_t *dest, const char *name, size_t capacity)
{
    dest[0] = L'\0';
    append_narrow_as_wide(dest, name, capacity);
}

wchar_t *env_get(const char *name)
{
    wchar_t wide[ENV_NAME_CAPACITY];
    wide_name(wide, name, ENV_NAME_CAPACITY);
    DWORD length = GetEnvironmentVariableW(wide, value_buffer, ENV_VALUE_CAPACITY);
    // 0: not set or empty; a larger number: the value does not fit.
    if (length < 1 || length >= ENV_VALUE_CAPACITY)
        return nullptr;
    return _wcsdup(value_buffer);
}

void env_set(const char *name, const wchar_t *value)
{
    wchar_t wide[ENV_NAME_CAPACITY];
    wide_name(wide, name, ENV_NAME_CAPACITY);
    SetEnvironmentVariableW(wide, value);
    env_propagate(name, value);
}

void env_unset(const char *name)
{
    wchar_t wide[ENV_NAME_CAPACITY];
    wide_name(wide, name, ENV_NAME_CAPACITY);
    SetEnvironmentVariableW(wide, nullptr);
    // "NAME=" is removal for _wputenv.
    env_propagate(name, L"");
}

void env_set_decimal(const char *name, long number)
{
    char text[DECIMAL_CAPACITY];
    snprintf(text, sizeof text, "%ld", number);
    wchar_t wide[DECIMAL_CAPACITY];
    wide[0] = L'\0';
    append_narrow_as_wide(wide, text, DECIMAL_CAPACITY);
    env_set(name, wide);
}

void env_propagate(const char *name, const wchar_t *value)
{
    wchar_t wide[PROPAGATE_NAME_CAPACITY];
    wide_name(wide, name, PROPAGATE_NAME_CAPACITY);
    size_t name_length = wcslen(wide);
    size_t value_length = wcslen(value);
    // Never released: a runtime may keep the very block it was given.
    wchar_t *entry = static_cast<wchar_t *>(malloc((name_length + value_length + 2) * sizeof(wchar_t)));
    if (entry == nullptr)
        return;
    wmemcpy(entry, wide, name_length);
    entry[name_length] = L'=';
    wmemcpy(entry + name_length + 1, value, value_length);
    entry[name_length + 1 + value_length] = L'\0';

    _wputenv(entry);
    for (const wchar_t *library : runtime_libraries) {
        // Only libraries already loaded; this never loads one.
        HMODULE module = GetModuleHandleW(library);
        if (module == nullptr)
            continue;
        FARPROC found = GetProcAddress(module, "_wputenv");
        if (found != nullptr)
            reinterpret_cast<wputenv_function>(reinterpret_cast<void *>(found))(entry);
    }
}
