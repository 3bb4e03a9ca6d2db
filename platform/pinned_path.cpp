#include "platform/pinned_path.h"

#include <winternl.h>

#include <string.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/exe_path.h"
#include "platform/handle_files.h"
#include "platform/handle_place.h"
#include "platform/system_library.h"

enum { HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE };

static bool fail_with(pinned_directory *pinned, DWORD code)
{
    release_pinned(pinned);
    SetLastError(code);
    return false;
}

// The final path of path, by a handle that follows links (the one
// resolution of the path), into final. What it names need not be a
// directory: the levels are opened as directories, so a file there fails
// the last of them with ERROR_DIRECTORY.
static bool read_final_path(const wchar_t *path, wchar_t *final)
{
    HANDLE first = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (first == INVALID_HANDLE_VALUE)
        return false;
    DWORD length = GetFinalPathNameByHandleW(first, final, PATH_CAPACITY, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    DWORD code = GetLastError();
    CloseHandle(first);
    if (length == 0 || length >= PATH_CAPACITY) {
        SetLastError(length == 0 ? code : DWORD(ERROR_FILENAME_EXCED_RANGE));
        return false;
    }
    return true;
}

// The deepest level is where it was opened, and so is every level above
// it: a link put at the name of any level meanwhile would be opened as
// itself where the system honours FILE_OPEN_REPARSE_POINT (and then fail
// the level's own check as a reparse point) and followed where it doesn't
// (Wine, with a Unix link), and then the final path of that level and of
// everything opened relative to it names the link's target. One final path,
// the deepest's, shows both. (A mount point is a level like any other: Wine
// shows a Unix mount point as a reparse point by its path.) With as_spelt
// it must also spell the names as final does.
static bool levels_are_at(HANDLE deepest, const wchar_t *final, size_t length, bool as_spelt)
{
    return as_spelt ? handle_is_at_as_spelt(deepest, final, length) : handle_is_at(deepest, final, length);
}

// The final form ("\\?\C:\dir", "\\?\UNC\server\share\dir") of a fully
// qualified path in the plain form, into final; false for any other form.
static bool final_form(const wchar_t *path, wchar_t *final)
{
    const wchar_t *prefix = nullptr;
    const wchar_t *rest = path;
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.') {
        prefix = L"\\\\?\\UNC\\";
        rest = path + 2;
    } else if (path[0] != L'\0' && path[1] == L':' && path[2] == L'\\') {
        prefix = L"\\\\?\\";
    } else {
        return false;
    }
    size_t prefix_length = wcslen(prefix), rest_length = wcslen(rest);
    if (prefix_length + rest_length >= PATH_CAPACITY)
        return false;
    wmemcpy(final, prefix, prefix_length);
    wmemcpy(final + prefix_length, rest, rest_length + 1);
    return true;
}

// Pins every level of final (a final path, which it may trim), from the
// volume's root down. With as_spelt the deepest level's final path must
// also spell every name as final does: a path that was not resolved first
// then still gives the final path as the volume keeps it.
static bool pin_levels(pinned_directory *pinned, wchar_t *final, bool as_spelt)
{
    size_t root = final_path_root_length(final);
    if (root == 0)
        return fail_with(pinned, ERROR_BAD_PATHNAME);
    size_t length = wcslen(final);
    while (length > root && final[length - 1] == L'\\')
        final[--length] = L'\0';

    wchar_t root_path[PATH_CAPACITY];
    wmemcpy(root_path, final, root);
    root_path[root] = L'\0';
    HANDLE level = CreateFileW(root_path, HOLD_DIRECTORY_ACCESS, HOLD_SHARE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (level == INVALID_HANDLE_VALUE)
        return fail_with(pinned, GetLastError());
    pinned->levels[pinned->count++] = level;

    // Each component relative to the level above, never through a link.
    size_t start = root;
    while (start < length) {
        size_t end = start;
        while (end < length && final[end] != L'\\')
            ++end;
        if (pinned->count == PINNED_LEVELS_CAPACITY)
            return fail_with(pinned, ERROR_FILENAME_EXCED_RANGE);
        level = open_relative(pinned->levels[pinned->count - 1], final + start, end - start, HOLD_DIRECTORY_ACCESS,
                              HOLD_SHARE, RELATIVE_DIRECTORY);
        if (level == INVALID_HANDLE_VALUE)
            return fail_with(pinned, GetLastError());
        pinned->levels[pinned->count++] = level;
        if (!is_plain_directory_handle(level))
            return fail_with(pinned, ERROR_CANT_ACCESS_FILE);
        start = end + 1;
    }
    // The deepest level; a volume's root alone only for its spelling.
    if ((pinned->count > 1 || as_spelt) && !levels_are_at(level, final, length, as_spelt))
        return fail_with(pinned, ERROR_CANT_ACCESS_FILE);
    copy_to_buffer(pinned->path, final, PATH_CAPACITY);
    strip_final_path_prefix(pinned->path);
    return true;
}

bool pin_directory(pinned_directory *pinned, const wchar_t *path)
{
    pinned->count = 0;
    wchar_t final[PATH_CAPACITY];
    // Most paths are final already (no link, no short name, the volume's
    // spelling): pinned as they are, every level checked as always, with no
    // resolution first. Any failure there (a link on the way opened as
    // itself, another spelling) pins the resolved final path instead.
    if (final_form(path, final) && pin_levels(pinned, final, true))
        return true;
    if (!read_final_path(path, final))
        return false;
    return pin_levels(pinned, final, false);
}

HANDLE pinned_handle(const pinned_directory *pinned)
{
    return pinned->count > 0 ? pinned->levels[pinned->count - 1] : INVALID_HANDLE_VALUE;
}

typedef NTSTATUS(NTAPI *volume_information_function)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

// Values of the native interface that the SDK's user-mode headers leave out.
enum {
    CLASS_FS_DEVICE = 4,     // FileFsDeviceInformation
    CLASS_FS_ATTRIBUTE = 5,  // FileFsAttributeInformation
    DEVICE_DISK = 0x07,      // FILE_DEVICE_DISK
    DEVICE_DISK_FILE_SYSTEM = 0x08,
    DEVICE_REMOVABLE_MEDIA = 0x01,  // characteristics
    DEVICE_REMOTE = 0x10,
};
struct fs_device_information {
    ULONG device_type;
    ULONG characteristics;
};

// Every level was opened from the drive's root down and none is a reparse
// point, so no level lies on a volume mounted in a folder: the drive
// letter names the pinned volume, as it names the Windows directory's. The
// system volume keeps security descriptors (Windows runs from no other
// kind) and is no share or removable disk the system could not trust for
// its own code.
bool pinned_on_system_volume(const pinned_directory *pinned)
{
    wchar_t windows[MAX_PATH + 1];
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    if (length < 3 || length > MAX_PATH || windows[1] != L':' || windows[2] != L'\\')
        return false;
    return pinned->count > 0 && pinned->path[0] != L'\\' && pinned->path[1] == L':' &&
           CompareStringOrdinal(pinned->path, 2, windows, 2, TRUE) == CSTR_EQUAL;
}

// Asked of the held root by handle: GetDriveTypeW asks the mount manager
// for the same answer at several times the cost of a start's other work
// (under Wine a separate process), and so do the file system's attributes:
// the system's own volume is known without them.
bool pinned_on_secure_volume(const pinned_directory *pinned)
{
    if (pinned_on_system_volume(pinned))
        return true;
    volume_information_function query =
        system_call<volume_information_function>(L"ntdll.dll", "NtQueryVolumeInformationFile");
    if (query == nullptr || pinned->count == 0 || pinned->path[0] == L'\\' || pinned->path[1] != L':')
        return false;
    IO_STATUS_BLOCK io;
    fs_device_information device = {};
    if (!NT_SUCCESS(query(pinned->levels[0], &io, &device, sizeof device, CLASS_FS_DEVICE)))
        return false;
    bool local_disk = device.device_type == DEVICE_DISK || device.device_type == DEVICE_DISK_FILE_SYSTEM;
    if (!local_disk || (device.characteristics & (DEVICE_REMOVABLE_MEDIA | DEVICE_REMOTE)) != 0)
        return false;
    // FILE_FS_ATTRIBUTE_INFORMATION starts with the file system's flags;
    // the room behind them takes its name.
    alignas(8) unsigned char attributes[64 + MAX_PATH * sizeof(wchar_t)];
    if (!NT_SUCCESS(query(pinned->levels[0], &io, attributes, sizeof attributes, CLASS_FS_ATTRIBUTE)))
        return false;
    ULONG flags = 0;
    memcpy(&flags, attributes, sizeof flags);
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

void release_pinned(pinned_directory *pinned)
{
    while (pinned->count > 0)
        CloseHandle(pinned->levels[--pinned->count]);
}
