// Placeholder until this module is written.
#include "platform/exe_path.h"
const wchar_t *get_module_path() { return L""; }
const wchar_t *get_own_executable_path(bool) { return L""; }
void resolve_final_path(wchar_t *, size_t, bool) {}
void shorten_directory(wchar_t *, size_t) {}
const wchar_t *get_launcher_directory() { return L""; }
