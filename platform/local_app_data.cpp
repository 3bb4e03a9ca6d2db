#include "platform/local_app_data.h"

#include <windows.h>

#include "platform/system_library.h"

typedef LSTATUS(WINAPI *get_value_function)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);

bool local_app_data_path(wchar_t *path)
{
    get_value_function get_value = system_call<get_value_function>(L"kernelbase.dll", "RegGetValueW");
    if (get_value == nullptr)
        return false;
    // RRF_RT_REG_SZ takes a REG_EXPAND_SZ too and expands it; the size
    // counts bytes.
    DWORD size = MAX_PATH * sizeof(wchar_t);
    if (get_value(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                  L"Local AppData", RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
        return false;
    // "X:\..." or "\\server\...": a variable that did not expand is none.
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
                 path[2] == L'\\';
    bool share = path[0] == L'\\' && path[1] == L'\\';
    for (const wchar_t *c = path; *c != L'\0'; ++c)
        if (*c == L'%')
            return false;
    return drive || share;
}
