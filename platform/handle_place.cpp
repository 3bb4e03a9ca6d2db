#include "platform/handle_place.h"

#include <wchar.h>

#include "platform/exe_path.h"
#include "platform/run_state.h"

static bool final_path_is(HANDLE handle, const wchar_t *path, size_t length, bool ignore_case)
{
    if (length >= PATH_CAPACITY)
        return false;
    wchar_t final[PATH_CAPACITY], expected[PATH_CAPACITY];
    DWORD got = GetFinalPathNameByHandleW(handle, final, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0 || got >= PATH_CAPACITY)
        return false;
    wmemcpy(expected, path, length);
    expected[length] = L'\0';
    // Either form of either: "\\?\C:\dir" and "C:\dir" are one place.
    strip_final_path_prefix(final);
    strip_final_path_prefix(expected);
    // The final path spells each name as the volume keeps it; the names
    // compare as the system compares them, without regard to case.
    return CompareStringOrdinal(final, -1, expected, -1, ignore_case ? TRUE : FALSE) == CSTR_EQUAL;
}

bool handle_is_at(HANDLE handle, const wchar_t *path, size_t length)
{
    return final_path_is(handle, path, length, true);
}

bool handle_is_at_as_spelt(HANDLE handle, const wchar_t *path, size_t length)
{
    return final_path_is(handle, path, length, false);
}

size_t final_path_root_length(const wchar_t *final)
{
    if (wcsncmp(final, L"\\\\?\\UNC\\", 8) == 0) {
        const wchar_t *server_end = wcschr(final + 8, L'\\');
        if (server_end == nullptr || server_end == final + 8)
            return 0;
        const wchar_t *share_end = wcschr(server_end + 1, L'\\');
        if (share_end == server_end + 1)
            return 0;
        // A share's root alone has no backslash behind it.
        return share_end == nullptr ? 0 : static_cast<size_t>(share_end - final) + 1;
    }
    if (wcsncmp(final, L"\\\\?\\", 4) == 0 && final[4] != L'\0' && final[5] == L':' && final[6] == L'\\')
        return 7;
    return 0;
}

bool read_volume_root(HANDLE handle, wchar_t *root)
{
    wchar_t final[PATH_CAPACITY];
    DWORD got = GetFinalPathNameByHandleW(handle, final, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0 || got >= PATH_CAPACITY)
        return false;
    size_t length = final_path_root_length(final);
    if (length == 0 || length >= VOLUME_ROOT_CAPACITY)
        return false;
    wmemcpy(root, final, length);
    root[length] = L'\0';
    return true;
}
