#include "child/inherited_target.h"

#include <stdint.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/env.h"
#include "platform/exe_path.h"
#include "platform/fail.h"
#include "platform/handle_files.h"
#include "platform/run_state.h"

const char inherited_target_variable[] = "QUELTA_ONEFILE_TARGET_HANDLE";

void publish_inherited_target(HANDLE directory)
{
    env_set_decimal(inherited_target_variable, static_cast<long>(reinterpret_cast<intptr_t>(directory)));
}

[[noreturn]] static void fail_not_found()
{
    fail_with_system_error("Error, load DLL.", ERROR_MOD_NOT_FOUND);
}

// The last component of path (after its last backslash).
static const wchar_t *last_component(const wchar_t *path)
{
    const wchar_t *separator = wcsrchr(path, L'\\');
    return separator != nullptr ? separator + 1 : path;
}

void adopt_inherited_target()
{
    const wchar_t *value = env_get(inherited_target_variable);
    if (value == nullptr || wcslen(value) > 9 || wcsspn(value, L"0123456789") != wcslen(value))
        fail_not_found();
    HANDLE directory = reinterpret_cast<HANDLE>(static_cast<intptr_t>(wcstol(value, nullptr, 10)));
    DWORD flags = 0;
    if (!GetHandleInformation(directory, &flags) || GetFileType(directory) != FILE_TYPE_DISK ||
        !is_plain_directory_handle(directory))
        fail_not_found();
    wchar_t final[PATH_CAPACITY];
    DWORD length = GetFinalPathNameByHandleW(directory, final, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= PATH_CAPACITY)
        fail_not_found();
    strip_final_path_prefix(final);
    // A handle of this run holds the directory of this run's name.
    if (wcscmp(last_component(final), last_component(target_directory)) != 0)
        fail_not_found();
    copy_to_buffer(target_directory, final, PATH_CAPACITY);
}
