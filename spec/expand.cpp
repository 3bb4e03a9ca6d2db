// Interim expansion until the full token table is written: literal text,
// {TEMP} and {HOME}; any other token fails.
#include "spec/expand.h"

#include <windows.h>
#include <shlobj.h>
#include <wchar.h>

#include "platform/bounded.h"

bool expand_spec(wchar_t *dest, const wchar_t *spec, size_t capacity)
{
    size_t used = 0;
    dest[0] = L'\0';
    bool inside = false;
    wchar_t name[TOKEN_NAME_CAPACITY];
    size_t name_length = 0;
    for (const wchar_t *p = spec; *p != L'\0'; ++p) {
        if (*p == L'{') {
            inside = true;
            name_length = 0;
        } else if (*p == L'}' && inside) {
            inside = false;
            name[name_length] = L'\0';
            if (_wcsicmp(name, L"TEMP") == 0) {
                GetTempPathW(static_cast<DWORD>(capacity - used), dest + used);
                used += wcslen(dest + used);
            } else if (_wcsicmp(name, L"HOME") == 0) {
                wchar_t folder[MAX_PATH];
                if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
                    return false;
                used += append_bounded(dest + used, folder, capacity - used);
            } else {
                return false;
            }
            while (used > 0 && dest[used - 1] == L'\\')
                dest[--used] = L'\0';
        } else if (inside) {
            if (name_length + 1 >= TOKEN_NAME_CAPACITY)
                return false;
            name[name_length++] = *p;
        } else {
            if (capacity - used < 2)
                return false;
            dest[used++] = *p;
            dest[used] = L'\0';
        }
    }
    return true;
}
