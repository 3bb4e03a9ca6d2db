// A plain host executable: loads the application DLL given as its first
// argument the way the launcher's child does, calls run_code and returns its
// result. The start-up benchmark compares a packed launcher against it.
// Built a second time with IMPORT_SHELL32, which links SHELL32 (the
// launcher's parent loads it), to show what loading it alone costs.
#include <windows.h>
#ifdef IMPORT_SHELL32
#include <shellapi.h>
#endif

#include <stdlib.h>
#include <wchar.h>

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *dll_path);

static wchar_t directory[4096];

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = __argc;
    wchar_t **argv = __wargv;
    if (argc < 2 || wcslen(argv[1]) >= 4096)
        return 100;
#ifdef IMPORT_SHELL32
    // Never true; the call makes SHELL32 an import of the image.
    if (argc > 1000000)
        LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));
#endif
    SetDllDirectoryW(L"");
    wcscpy(directory, argv[1]);
    wchar_t *slash = wcsrchr(directory, L'\\');
    if (slash != nullptr)
        *slash = L'\0';
    AddDllDirectory(directory);
    HMODULE dll = LoadLibraryExW(argv[1], nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                     LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr)
        return 101;
    run_code_function run =
        reinterpret_cast<run_code_function>(reinterpret_cast<void *>(GetProcAddress(dll, "run_code")));
    if (run == nullptr)
        return 102;
    return run(argc, argv, argv[1]);
}
