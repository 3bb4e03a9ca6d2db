/*
 * Writes a greeting such as "Hello, Ann!" into the caller's buffer.
 */
#define GREETER_BUILD
#include "greeter.h"

#include <wchar.h>

void greeter_compose(const wchar_t *greeting, const wchar_t *name, wchar_t *out, size_t capacity)
{
    swprintf(out, capacity, L"%ls, %ls!", greeting, name);
}
