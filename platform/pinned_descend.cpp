/*
 * Extends a pin by one level: the child is made or opened relative to the deepest held handle,
 * checked, and only then added. The pin's handles and its path text grow together in the last
 * step, so an early return leaves both as they were.
 */
#include "platform/pinned_descend.h"

#include <wchar.h>

#include "platform/handle_files.h"

enum { HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE };

bool is_plain_child_directory(const pinned_directory *pinned, HANDLE child, const wchar_t *name, size_t length)
{
    if (!is_plain_directory_handle(child))
        return false;
    size_t base = wcslen(pinned->path);
    // Counts the backslash and leaves room for the terminator: after a base of 4000, a name of 94
    // fits (4095) and one of 95 does not.
    if (base + 1 + length >= PATH_CAPACITY)
        return false;
    wchar_t path[PATH_CAPACITY];
    wmemcpy(path, pinned->path, base);
    path[base] = L'\\';
    wmemcpy(path + base + 1, name, length);
    path[base + 1 + length] = L'\0';
    DWORD by_path = GetFileAttributesW(path);
    return by_path != INVALID_FILE_ATTRIBUTES && (by_path & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (by_path & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool pin_child_directory(pinned_directory *pinned, const wchar_t *name, size_t length,
                         PSECURITY_DESCRIPTOR descriptor)
{
    size_t base = wcslen(pinned->path);
    if (pinned->count == 0 || pinned->count == PINNED_LEVELS_CAPACITY || base + 1 + length >= PATH_CAPACITY) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    HANDLE parent = pinned_handle(pinned);
    HANDLE child = create_relative_directory(parent, name, length, descriptor, HOLD_DIRECTORY_ACCESS, HOLD_SHARE);
    // Another launcher may have made it first: the one there is checked.
    if (child == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS)
        child = open_relative(parent, name, length, HOLD_DIRECTORY_ACCESS, HOLD_SHARE, RELATIVE_ANY);
    if (child == INVALID_HANDLE_VALUE)
        return false;
    // Until it is stored in levels the handle belongs to this function, so a refusal closes it;
    // the error is set after CloseHandle, which could change it.
    if (!is_plain_child_directory(pinned, child, name, length)) {
        CloseHandle(child);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    // From here release_pinned closes the child. With "C:\dir" and "sub", the backslash goes to
    // index 6, the name to 7 and the terminator to 10.
    pinned->levels[pinned->count++] = child;
    pinned->path[base] = L'\\';
    wmemcpy(pinned->path + base + 1, name, length);
    pinned->path[base + 1 + length] = L'\0';
    return true;
}
