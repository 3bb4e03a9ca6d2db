/* main.dll of the hard cases that run the whole pipeline: writes what the
   packaged application sees to a report file, in UTF-8, one item a line,
   then returns the code asked for.
     --report FILE   where to write (nothing is written without it)
     --exit N        the code to return
     --list          also list every file below the DLL's directory with
                     its size and a hash of its contents
     --wait NAME     after reporting, wait (60 s at most) for the named
                     event NAME
   Lines: "dll=PATH", "arg=ARG" for each argument, "env NAME=VALUE" for the
   launcher's variables, "file RELATIVE SIZE HASH" (hash: 64-bit FNV-1a in
   hex), then "end". Only kernel32 and the C runtime's formatting are used,
   so the DLL stays small. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static HANDLE report = INVALID_HANDLE_VALUE;

static void put_wide(const wchar_t *text)
{
    static char bytes[4 * 32768];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    DWORD written = 0;
    if (report != INVALID_HANDLE_VALUE && n > 1)
        WriteFile(report, bytes, (DWORD)(n - 1), &written, NULL);
}

static void put_line(const wchar_t *key, const wchar_t *value)
{
    put_wide(key);
    put_wide(value);
    put_wide(L"\n");
}

static void put_variable(const wchar_t *name)
{
    static wchar_t value[32768], key[128];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    _snwprintf(key, 127, L"env %ls=", name);
    key[127] = L'\0';
    put_line(key, n == 0 || n >= 32768 ? L"<absent>" : value);
}

static unsigned long long hash_file(const wchar_t *path, unsigned long long *size)
{
    static unsigned char buffer[65536];
    unsigned long long hash = 0xcbf29ce484222325ull;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD got = 0;
    *size = 0;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
        for (DWORD i = 0; i < got; ++i)
            hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        *size += got;
    }
    CloseHandle(file);
    return hash;
}

/* relative: the path below root so far (empty at the top). */
static void list_tree(const wchar_t *root, const wchar_t *relative)
{
    wchar_t *pattern = malloc(32768 * sizeof(wchar_t));
    wchar_t *path = malloc(32768 * sizeof(wchar_t));
    wchar_t *below = malloc(32768 * sizeof(wchar_t));
    WIN32_FIND_DATAW data;
    HANDLE find;
    _snwprintf(pattern, 32767, relative[0] ? L"%ls\\%ls\\*" : L"%ls%ls\\*", root, relative);
    pattern[32767] = L'\0';
    find = FindFirstFileW(pattern, &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
                continue;
            _snwprintf(below, 32767, relative[0] ? L"%ls\\%ls" : L"%ls%ls", relative, data.cFileName);
            below[32767] = L'\0';
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                list_tree(root, below);
            } else {
                unsigned long long size = 0, hash;
                wchar_t numbers[64];
                _snwprintf(path, 32767, L"%ls\\%ls", root, below);
                path[32767] = L'\0';
                hash = hash_file(path, &size);
                _snwprintf(numbers, 63, L" %llu %016llx", size, hash);
                numbers[63] = L'\0';
                put_wide(L"file ");
                put_line(below, numbers);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    free(pattern);
    free(path);
    free(below);
}

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    const wchar_t *report_path = NULL, *wait_name = NULL;
    int exit_code = 0, list = 0;
    for (int i = 0; i < argc; ++i) {
        int more = i + 1 < argc;
        if (more && wcscmp(argv[i], L"--report") == 0)
            report_path = argv[i + 1];
        else if (more && wcscmp(argv[i], L"--exit") == 0)
            exit_code = (int)wcstoul(argv[i + 1], NULL, 0);
        else if (more && wcscmp(argv[i], L"--wait") == 0)
            wait_name = argv[i + 1];
        else if (wcscmp(argv[i], L"--list") == 0)
            list = 1;
    }
    if (report_path != NULL)
        report = CreateFileW(report_path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    put_line(L"dll=", dll_path);
    for (int i = 0; i < argc; ++i)
        put_line(L"arg=", argv[i]);
    put_variable(L"QUELTA_ONEFILE_PARENT");
    put_variable(L"QUELTA_ONEFILE_DIRECTORY");
    put_variable(L"QUELTA_ORIGINAL_ARGV0");
    if (list) {
        static wchar_t root[32768];
        const wchar_t *cut = wcsrchr(dll_path, L'\\');
        size_t length = cut != NULL ? (size_t)(cut - dll_path) : 0;
        wcsncpy(root, dll_path, length);
        root[length] = L'\0';
        list_tree(root, L"");
    }
    put_wide(L"end\n");
    if (report != INVALID_HANDLE_VALUE)
        CloseHandle(report);
    if (wait_name != NULL) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, wait_name);
        if (event != NULL) {
            WaitForSingleObject(event, 60000);
            CloseHandle(event);
        }
    }
    return exit_code;
}
