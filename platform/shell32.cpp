#include "platform/shell32.h"

#include <shlobj.h>

#include "platform/system_library.h"

typedef HRESULT(WINAPI *folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);

static FARPROC shell32_function(const char *name)
{
    return system_function(L"shell32.dll", name);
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
