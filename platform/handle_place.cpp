#include "platform/handle_place.h"

#include <wchar.h>

#include "platform/exe_path.h"
#include "platform/run_state.h"

bool handle_is_at(HANDLE handle, const wchar_t *path, size_t length)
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
    return CompareStringOrdinal(final, -1, expected, -1, TRUE) == CSTR_EQUAL;
}
