/*
 * Forwards a folder query to SHELL32, looked up at the call, and reports a failed lookup as an
 * HRESULT.
 */
#include "platform/shell32.h"

#include <shlobj.h>

#include "platform/system_library.h"

typedef HRESULT(WINAPI *folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);

HRESULT shell_folder_path(int folder, wchar_t *path)
{
    folder_path_function call = system_call<folder_path_function>(L"shell32.dll", "SHGetFolderPathW");
    if (call == nullptr) {
        HRESULT error = HRESULT_FROM_WIN32(GetLastError());
        // A last error of 0 converts to S_OK, which would pass for a filled path.
        return error == S_OK ? E_FAIL : error;
    }
    return call(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path);
}
