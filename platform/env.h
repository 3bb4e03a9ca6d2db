// Environment variables seen alike by the process environment, by child
// processes and by every C runtime library loaded in the process.
#pragma once
#include <stddef.h>

enum { ENV_NAME_CAPACITY = 40, ENV_VALUE_CAPACITY = 32768 };

// A heap copy of the value (never released by the launcher), or null when
// the variable is not set, empty, too long, or cannot be copied.
wchar_t *env_get(const char *name);
void env_set(const char *name, const wchar_t *value);
void env_unset(const char *name);
void env_set_decimal(const char *name, long number);
// Hands "name=value" to the _wputenv of every loaded runtime library.
void env_propagate(const char *name, const wchar_t *value);
// Appends a narrow text, byte by byte, to the wide string in dest.
void append_narrow_as_wide(wchar_t *dest, const char *text, size_t capacity);
