#include "platform/exe_path.h"

#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

typedef DWORD(WINAPI *final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);

// Each filled on its first request, unchanged afterwards.
static wchar_t module_path[PATH_CAPACITY];
static wchar_t own_path_plain[OWN_PATH_CAPACITY];
static wchar_t own_path_resolved[OWN_PATH_CAPACITY];
static wchar_t launcher_directory[OWN_PATH_CAPACITY];

// The main module's path into buffer. A path that does not fit comes back
// truncated (its length equals the capacity): that ends the process like
// any other value over its buffer.
static void read_main_module_path(wchar_t *buffer, DWORD capacity)
{
    DWORD length = GetModuleFileNameW(nullptr, buffer, capacity);
    if (length == 0 || length >= capacity)
        fail_buffer_limit();
}

const wchar_t *get_module_path()
{
    if (module_path[0] == L'\0')
        read_main_module_path(module_path, PATH_CAPACITY);
    return module_path;
}

const wchar_t *get_own_executable_path(bool resolved)
{
    wchar_t *buffer = resolved ? own_path_resolved : own_path_plain;
    if (buffer[0] != L'\0')
        return buffer;
    read_main_module_path(buffer, OWN_PATH_CAPACITY);
    resolve_final_path(buffer, OWN_PATH_CAPACITY, resolved);
    shorten_directory(buffer, OWN_PATH_CAPACITY);
    return buffer;
}

static bool starts_with(const wchar_t *text, const wchar_t *prefix)
{
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

void strip_final_path_prefix(wchar_t *path)
{
    // "\\?\C:\dir" becomes "C:\dir".
    if (starts_with(path, L"\\\\?\\") && path[4] != L'\0' && path[5] == L':')
        wmemmove(path, path + 4, wcslen(path + 4) + 1);
    // "\\?\UNC\server\share" becomes "\\server\share".
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        wmemmove(path, path + 6, wcslen(path + 6) + 1);
        path[0] = L'\\';
    }
}

static final_path_function find_final_path_function()
{
    // Looked up at run time: older systems lack it.
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    if (kernel == nullptr)
        return nullptr;
    return reinterpret_cast<final_path_function>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
}

void resolve_final_path(wchar_t *path, size_t capacity, bool resolve)
{
    if (wcslen(path) >= capacity)
        fail_buffer_limit();
    if (!resolve)
        return;

    // No data access and no backup semantics: a directory can't be opened
    // and stays as it is.
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;

    final_path_function final_path = find_final_path_function();
    if (final_path != nullptr) {
        DWORD length = final_path(file, path, static_cast<DWORD>(capacity), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(file);
        if (length >= capacity)
            fail_buffer_limit();
    } else {
        CloseHandle(file);
    }
    strip_final_path_prefix(path);
}

void shorten_directory(wchar_t *path, size_t capacity)
{
    // The directory part is shortened; the file name keeps its long form.
    wchar_t *file_name = nullptr;
    wchar_t *last_backslash = wcsrchr(path, L'\\');
    if (last_backslash != nullptr) {
        file_name = _wcsdup(last_backslash + 1);
        if (file_name == nullptr)
            fail_buffer_limit();
        *last_backslash = L'\0';
    }

    // Asked once, into a buffer of the path's own capacity: every call
    // looks up each component of the path (under Wine a directory listing
    // each), so none only to learn the size. A short form that does not fit
    // there fits nowhere. 0: the directory does not exist or has no short
    // form to give.
    DWORD size = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    wchar_t *short_form = static_cast<wchar_t *>(malloc(size * sizeof(wchar_t)));
    if (short_form == nullptr)
        fail_buffer_limit();
    DWORD length = GetShortPathNameW(path, short_form, size);
    if (length >= size)
        fail_buffer_limit();
    if (length != 0)
        copy_to_buffer(path, short_form, capacity);
    free(short_form);

    if (file_name != nullptr) {
        append_to_buffer(path, L"\\", capacity);
        append_to_buffer(path, file_name, capacity);
        free(file_name);
    }
}

// The backslash of "X:\" at the start of path.
static bool is_drive_root_separator(const wchar_t *path, const wchar_t *backslash)
{
    return backslash == path + 2 && path[1] == L':';
}

const wchar_t *get_launcher_directory()
{
    if (launcher_directory[0] != L'\0')
        return launcher_directory;
    const wchar_t *plain = get_own_executable_path(false);
    if (wcslen(plain) > OWN_PATH_CAPACITY - 1)
        fail_buffer_limit();
    copy_to_buffer(launcher_directory, plain, OWN_PATH_CAPACITY);
    // The root of a drive keeps its backslash: "C:" alone names the current
    // directory of drive C.
    wchar_t *last_backslash = wcsrchr(launcher_directory, L'\\');
    if (last_backslash != nullptr)
        last_backslash[is_drive_root_separator(launcher_directory, last_backslash) ? 1 : 0] = L'\0';
    return launcher_directory;
}

bool same_executable_path(const wchar_t *a, const wchar_t *b)
{
    return wcscmp(a, b) == 0;
}
