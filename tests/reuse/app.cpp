// main.dll of the reusable-tree tests: reports what it sees (dll_path, the
// packaged files beside it, its arguments, the launcher's variables and
// whether it runs in the launcher's own process) and, with "hold FILE",
// keeps running from its tree until FILE exists.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static void print_file(const wchar_t *dll_path, const wchar_t *name, const char *label)
{
    wchar_t path[4096];
    wcsncpy(path, dll_path, 4095);
    path[4095] = L'\0';
    wchar_t *slash = wcsrchr(path, L'\\');
    if (slash == nullptr)
        return;
    wcscpy(slash + 1, name);
    char text[256] = "";
    FILE *file = _wfopen(path, L"rb");
    if (file != nullptr) {
        size_t n = fread(text, 1, sizeof text - 1, file);
        text[n] = '\0';
        fclose(file);
    } else {
        snprintf(text, sizeof text, "missing");
    }
    printf("%s=%s\n", label, text);
}

static void print_variable(const wchar_t *name)
{
    const wchar_t *value = _wgetenv(name);
    printf("%ls=%ls\n", name, value != nullptr ? value : L"(unset)");
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    printf("dll_path=%ls\n", dll_path);
    print_file(dll_path, L"data.txt", "data");
    print_file(dll_path, L"sub\\more.txt", "more");
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; ++i)
        printf("argv%d=%ls\n", i, argv[i]);
    print_variable(L"QUELTA_ONEFILE_PARENT");
    print_variable(L"QUELTA_ONEFILE_DIRECTORY");
    print_variable(L"QUELTA_ORIGINAL_ARGV0");
    printf("pid=%lu\n", GetCurrentProcessId());
    fflush(stdout);
    if (argc >= 3 && wcscmp(argv[1], L"hold") == 0) {
        printf("holding\n");
        fflush(stdout);
        for (int i = 0; i < 1200 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(50);
    }
    return 7;
}
