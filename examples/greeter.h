// greeter.dll: the example's second DLL. main.dll imports it; the loader
// finds it next to main.dll in the unpacked tree.
#pragma once
#include <stddef.h>

#ifdef GREETER_BUILD
#define GREETER_API extern "C" __declspec(dllexport)
#else
#define GREETER_API extern "C" __declspec(dllimport)
#endif

// Writes "<greeting>, <name>!" into out, a buffer of capacity characters.
GREETER_API void greeter_compose(const wchar_t *greeting, const wchar_t *name, wchar_t *out, size_t capacity);
