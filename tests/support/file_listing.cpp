/*
 * Walks the tree depth first, handing the relative prefix down, and sorts once at the end because
 * the order of a directory search depends on the file system.
 */
#include "tests/support/file_listing.h"

#include <windows.h>

#include <algorithm>

static void list_below(const std::wstring &root, const std::wstring &prefix, std::vector<std::wstring> &names)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root + L"\\" + prefix + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        // Following these entries would make the recursion endless.
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            list_below(root, prefix + name + L"\\", names);
        else
            names.push_back(prefix + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::vector<std::wstring> list_files(const std::wstring &root)
{
    std::vector<std::wstring> names;
    list_below(root, L"", names);
    std::sort(names.begin(), names.end());
    return names;
}
