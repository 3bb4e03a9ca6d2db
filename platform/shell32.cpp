#include "platform/shell32.h"

#include <shlobj.h>

#include "platform/bounded.h"

typedef HRESULT(WINAPI *folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);
typedef LPWSTR *(WINAPI *split_function)(LPCWSTR, int *);

static HMODULE shell32;

// Looks the function up in SHELL32 from the system directory (never from
// a directory an attacker could put a DLL into); loaded once per process.
static FARPROC shell32_function(const char *name)
{
    if (shell32 == nullptr) {
        wchar_t path[MAX_PATH + 16];
        UINT length = GetSystemDirectoryW(path, MAX_PATH + 1);
        if (length == 0)
            return nullptr;
        if (length > MAX_PATH) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return nullptr;
        }
        append_to_buffer(path, L"\\shell32.dll", MAX_PATH + 16);
        shell32 = LoadLibraryW(path);
        if (shell32 == nullptr)
            return nullptr;
    }
    return GetProcAddress(shell32, name);
}

HRESULT shell_folder_path(int folder, wchar_t *path)
{
    folder_path_function call =
        reinterpret_cast<folder_path_function>(reinterpret_cast<void *>(shell32_function("SHGetFolderPathW")));
    if (call == nullptr) {
        HRESULT error = HRESULT_FROM_WIN32(GetLastError());
        return error == S_OK ? E_FAIL : error;
    }
    return call(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path);
}

wchar_t **shell_split_command_line(const wchar_t *line, int *count)
{
    split_function call =
        reinterpret_cast<split_function>(reinterpret_cast<void *>(shell32_function("CommandLineToArgvW")));
    if (call == nullptr)
        return nullptr;
    return call(line, count);
}
