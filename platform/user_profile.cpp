#include "platform/user_profile.h"

#include <wchar.h>

#include "platform/exe_path.h"
#include "platform/system_library.h"

typedef BOOL(WINAPI *profile_directory_function)(HANDLE, LPWSTR, LPDWORD);
typedef BOOL(WINAPI *open_token_function)(HANDLE, DWORD, PHANDLE);

bool user_profile_final_path(wchar_t *path)
{
    profile_directory_function profile_directory =
        system_call<profile_directory_function>(L"userenv.dll", "GetUserProfileDirectoryW");
    open_token_function open_token = system_call<open_token_function>(L"advapi32.dll", "OpenProcessToken");
    HANDLE token = nullptr;
    if (profile_directory == nullptr || open_token == nullptr ||
        !open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    wchar_t named[PATH_CAPACITY];
    DWORD size = PATH_CAPACITY;
    bool found = profile_directory(token, named, &size) != FALSE;
    CloseHandle(token);
    if (!found)
        return false;
    HANDLE folder = CreateFileW(named, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    DWORD length = GetFinalPathNameByHandleW(folder, path, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(folder);
    if (length == 0 || length >= PATH_CAPACITY)
        return false;
    strip_final_path_prefix(path);
    return true;
}

bool path_is_within(const wchar_t *path, const wchar_t *base)
{
    size_t length = wcslen(base);
    while (length > 0 && base[length - 1] == L'\\')
        --length;
    if (length == 0 || wcslen(path) < length ||
        CompareStringOrdinal(path, static_cast<int>(length), base, static_cast<int>(length), TRUE) != CSTR_EQUAL)
        return false;
    return path[length] == L'\0' || path[length] == L'\\';
}
