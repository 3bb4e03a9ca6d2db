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

// The inherited value as a handle; false for a value no parent writes.
static bool inherited_value(HANDLE *directory)
{
    const wchar_t *value = env_get(inherited_target_variable);
    if (value == nullptr || wcslen(value) > 9 || wcsspn(value, L"0123456789") != wcslen(value))
        return false;
    *directory = reinterpret_cast<HANDLE>(static_cast<intptr_t>(wcstol(value, nullptr, 10)));
    return true;
}

void adopt_inherited_target()
{
    HANDLE directory = INVALID_HANDLE_VALUE;
    if (!inherited_value(&directory))
        fail_not_found();
    // A value that is no handle of this process, or another kind of
    // object's, fails the file type already.
    if (GetFileType(directory) != FILE_TYPE_DISK || !is_plain_directory_handle(directory))
        fail_not_found();
    wchar_t final[PATH_CAPACITY];
    DWORD length =
        GetFinalPathNameByHandleW(directory, final, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= PATH_CAPACITY)
        fail_not_found();
    strip_final_path_prefix(final);
    // A handle of this run holds the directory of this run's name.
    if (wcscmp(last_component(final), last_component(target_directory)) != 0)
        fail_not_found();
    copy_to_buffer(target_directory, final, PATH_CAPACITY);
}

void stop_passing_inherited_target()
{
    HANDLE directory = INVALID_HANDLE_VALUE;
    if (inherited_value(&directory) && is_plain_directory_handle(directory))
        SetHandleInformation(directory, HANDLE_FLAG_INHERIT, 0);
}
