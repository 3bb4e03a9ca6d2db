/*
 * Finds the current account's profile folder in the machine-wide registry and tests whether one
 * path lies under another. The lookup goes from the process token's SID to its text, from there to
 * a ProfileList key, and then to the stored value, whose drive variable is replaced. A failing
 * step returns false at once, so path holds a result only after true.
 */
#include "platform/user_profile.h"

#include <wchar.h>
#include <winternl.h>

#include "platform/bounded.h"
#include "platform/process_token.h"
#include "platform/system_library.h"

typedef NTSTATUS(NTAPI *sid_text_function)(PUNICODE_STRING, PSID, BOOLEAN);
typedef LSTATUS(WINAPI *get_value_function)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);

static const wchar_t profile_list[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
static const wchar_t system_drive[] = L"%SystemDrive%";
enum { SYSTEM_DRIVE_LENGTH = sizeof system_drive / sizeof system_drive[0] - 1 };
// A SID of 15 sub-authorities is about 190 characters as text.
enum { SID_TEXT_CAPACITY = 256 };

// The SID as text ("S-1-5-21-..."), terminated, into text.
static bool sid_as_text(const SID *sid, wchar_t *text)
{
    sid_text_function to_text = system_call<sid_text_function>(L"ntdll.dll", "RtlConvertSidToUnicodeString");
    // The maximum length counts bytes: 510 for 255 characters, which leaves the last place of text
    // for the terminator written below.
    UNICODE_STRING string = {0, static_cast<USHORT>((SID_TEXT_CAPACITY - 1) * sizeof(wchar_t)), text};
    if (to_text == nullptr || to_text(&string, const_cast<SID *>(sid), FALSE) != 0)
        return false;
    text[string.Length / sizeof(wchar_t)] = L'\0';
    return true;
}

// The account's ProfileImagePath as stored, into path. Its one variable,
// %SystemDrive% (older systems write it), is taken from the system's own
// directory, never from the environment, which the user's settings can
// change; any other variable makes the path unusable.
static bool read_profile_image_path(wchar_t *path)
{
    const process_token *token = current_process_token();
    get_value_function get_value = system_call<get_value_function>(L"kernelbase.dll", "RegGetValueW");
    wchar_t sid[SID_TEXT_CAPACITY];
    if (token == nullptr || get_value == nullptr || !sid_as_text(token->user, sid))
        return false;
    wchar_t key[256];
    // The prefix has 57 characters, so a SID text of up to 198 still fits with its terminator.
    if (wcslen(profile_list) + wcslen(sid) >= 256)
        return false;
    copy_to_buffer(key, profile_list, 256);
    append_to_buffer(key, sid, 256);
    wchar_t stored[PATH_CAPACITY];
    DWORD size = sizeof stored;
    if (get_value(HKEY_LOCAL_MACHINE, key, L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                  nullptr, stored, &size) != ERROR_SUCCESS)
        return false;
    path[0] = L'\0';
    const wchar_t *rest = stored;
    // wcsnlen caps the compared length at 13, so a shorter value is simply unequal.
    // "%SystemDrive%\Users\x" becomes "C:" plus "\Users\x" when Windows is on C:.
    if (CompareStringOrdinal(stored, static_cast<int>(wcsnlen(stored, SYSTEM_DRIVE_LENGTH)), system_drive,
                             SYSTEM_DRIVE_LENGTH, TRUE) == CSTR_EQUAL) {
        wchar_t windows[MAX_PATH];
        UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
        if (length < 2 || length >= MAX_PATH || windows[1] != L':')
            return false;
        windows[2] = L'\0';
        copy_to_buffer(path, windows, PATH_CAPACITY);
        rest += SYSTEM_DRIVE_LENGTH;
    }
    // A percent sign left in rest refuses the path, even one that belongs to a folder name.
    if (wcschr(rest, L'%') != nullptr || wcslen(path) + wcslen(rest) >= PATH_CAPACITY)
        return false;
    append_to_buffer(path, rest, PATH_CAPACITY);
    return true;
}

bool user_profile_path(wchar_t *path)
{
    return read_profile_image_path(path);
}

bool path_is_within(const wchar_t *path, const wchar_t *base)
{
    size_t length = wcslen(base);
    // Without this, a base of "C:\" would fail the separator test below; a base of only
    // backslashes matches nothing.
    while (length > 0 && base[length - 1] == L'\\')
        --length;
    if (length == 0 || wcslen(path) < length ||
        CompareStringOrdinal(path, static_cast<int>(length), base, static_cast<int>(length), TRUE) != CSTR_EQUAL)
        return false;
    // A shared prefix is not enough: with base "C:\Data", path "C:\Database" has 'b' at index 7
    // and is refused.
    return path[length] == L'\0' || path[length] == L'\\';
}
