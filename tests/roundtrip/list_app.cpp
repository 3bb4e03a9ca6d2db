// The round-trip test application's main.dll: run_code lists the directory
// it was loaded from (the launcher's target directory) on standard output,
// a first line "directory<TAB>" and that directory in UTF-8, then the
// listing of tree_listing.h; returns 0, or 3 when it can't make the listing.
#include <windows.h>

#include <wchar.h>

#include "tree_listing.h"

static void write_out(const char *bytes, size_t size)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(out, bytes, size > 65536 ? 65536 : static_cast<DWORD>(size), &written, nullptr) ||
            written == 0)
            return;
        bytes += written;
        size -= written;
    }
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *dll_path)
{
    static wchar_t directory[4096];
    static char utf8[16384];
    wcsncpy(directory, dll_path, 4095);
    wchar_t *slash = wcsrchr(directory, L'\\');
    if (slash != nullptr)
        *slash = L'\0';
    int n = WideCharToMultiByte(CP_UTF8, 0, directory, -1, utf8, sizeof utf8, nullptr, nullptr);
    write_out("directory\t", 10);
    write_out(utf8, n > 0 ? n - 1 : 0);
    write_out("\n", 1);

    size_t length = 0;
    char *listing = list_tree(directory, &length);
    if (listing == nullptr) {
        write_out("no listing\n", 11);
        return 3;
    }
    write_out(listing, length);
    HeapFree(GetProcessHeap(), 0, listing);
    return 0;
}
