// main.dll of the target-directory tests: loads late.dll, a DLL of its own
// tree, from its own directory (as applications load their plug-ins), and
// reports whether that worked.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *dll_path)
{
    wchar_t path[4096];
    wcsncpy(path, dll_path, 4095);
    path[4095] = L'\0';
    wchar_t *slash = wcsrchr(path, L'\\');
    if (slash == nullptr)
        return 3;
    wcscpy(slash + 1, L"late.dll");
    HMODULE late = LoadLibraryW(path);
    printf("late=%s\n", late != nullptr ? "loaded" : "missing");
    fflush(stdout);
    return 0;
}
