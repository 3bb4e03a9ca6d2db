/*
 * Reads an open handle's name on its volume and checks, by lengths first and then by text, that an
 * entry's name is its directory's name plus one component.
 */
#include "platform/handle_name.h"

#include <stddef.h>
#include <string.h>

#include "platform/system_library.h"

bool relative_opens_may_stray()
{
    // Wine's ntdll exports its version; Windows' has no such export.
    return system_function(L"ntdll.dll", "wine_get_version") != nullptr;
}

bool read_handle_name(HANDLE handle, handle_name *name)
{
    return GetFileInformationByHandleEx(handle, FileNameInfo, name, sizeof *name) != FALSE;
}

void copy_handle_name(handle_name *to, const handle_name *from)
{
    // Copies just the header and the used name bytes, not the whole 64 KB union; the rest of the
    // target keeps its old content.
    memcpy(to, from, offsetof(FILE_NAME_INFO, FileName) + from->info.FileNameLength);
}

static bool same_text(const wchar_t *a, const wchar_t *b, size_t length)
{
    return length == 0 ||
           CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

bool is_entry_of(const handle_name *directory, const handle_name *entry, const wchar_t *name, size_t length)
{
    const wchar_t *outer = directory->info.FileName;
    const wchar_t *inner = entry->info.FileName;
    size_t prefix = directory->info.FileNameLength / sizeof(wchar_t);
    // The volume's root is "\" alone: its entries have no second backslash.
    size_t separator = prefix > 0 && outer[prefix - 1] == L'\\' ? 0 : 1;
    // "\dir" and "file" need 4 + 1 + 4 = 9 units, "\" and "file" 1 + 0 + 4 = 5. Equal totals also
    // keep the reads of inner below within the name, which has no terminator.
    if (entry->info.FileNameLength / sizeof(wchar_t) != prefix + separator + length)
        return false;
    if (separator == 1 && inner[prefix] != L'\\')
        return false;
    return same_text(inner, outer, prefix) && same_text(inner + prefix + separator, name, length);
}
