// Placeholder until this module is written.
#include "platform/env.h"
wchar_t *env_get(const char *) { return nullptr; }
void env_set(const char *, const wchar_t *) {}
void env_unset(const char *) {}
void env_set_decimal(const char *, long) {}
void env_propagate(const char *, const wchar_t *) {}
void append_narrow_as_wide(wchar_t *, const char *, size_t) {}
