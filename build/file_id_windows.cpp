#include <windows.h>

#include "file_id.h"
#include "names.h"
#include "platform.h"
#include "utf16.h"

bool file_id(const std::string &path, FileId &id)
{
    // No access asked for: only the attributes are read, and backup
    // semantics open a directory as well.
    HANDLE file = CreateFileW(native_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(file, &information) != FALSE;
    CloseHandle(file);
    if (!known)
        return false;
    id.volume = information.dwVolumeSerialNumber;
    id.index_high = information.nFileIndexHigh;
    id.index = information.nFileIndexLow;
    return true;
}

// Windows drops trailing dots and spaces of a name and ignores letter case.
static bool folder_form(const std::string &name, std::u16string &form)
{
    if (!utf8_to_utf16(name, form))
        return false;
    while (!form.empty() && (form.back() == u'.' || form.back() == u' '))
        form.pop_back();
    form = upcase(form);
    return true;
}

bool same_name_in_folder(const std::string &a, const std::string &b)
{
    std::u16string form_a, form_b;
    return folder_form(a, form_a) && folder_form(b, form_b) && form_a == form_b;
}
