// The example application's main.dll: what a program packaged by Quelta
// looks like. The launcher's child loads it from the freshly unpacked tree
// and calls run_code with its argument vector; what run_code returns is the
// exit code of the whole run.
//
//   quelta-example.exe [arguments...] [--exit N]
//
// It greets through its second DLL (greeter.dll), with a text read from
// data\greeting.txt of the unpacked tree, prints its arguments and the
// variables the launcher publishes, and returns N (0 without --exit).
#include <windows.h>

#include <stdarg.h>
#include <stdlib.h>
#include <wchar.h>

#include "greeter.h"

// Output goes wherever the launcher's standard output goes: a console gets
// wide text, a file or a pipe gets UTF-8.
static void print(const wchar_t *format, ...)
{
    static wchar_t text[8192];
    static char bytes[4 * 8192];
    va_list arguments;
    va_start(arguments, format);
    int length = vswprintf(text, 8192, format, arguments);
    va_end(arguments);
    if (length <= 0)
        return;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, sizeof bytes, nullptr, nullptr);
    WriteFile(out, bytes, static_cast<DWORD>(size), &written, nullptr);
}

// The first line of a UTF-8 file, or a note that it could not be read.
static void read_first_line(const wchar_t *path, wchar_t *line, int capacity)
{
    char bytes[1024];
    DWORD got = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || !ReadFile(file, bytes, sizeof bytes - 1, &got, nullptr)) {
        swprintf(line, capacity, L"(could not read %ls)", path);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return;
    }
    CloseHandle(file);
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(got), line, capacity - 1);
    line[length] = L'\0';
    wchar_t *end = wcspbrk(line, L"\r\n");
    if (end != nullptr)
        *end = L'\0';
}

static const wchar_t *variable(const wchar_t *name)
{
    static wchar_t value[2][32768];
    static int which = 0;
    which ^= 1;
    DWORD length = GetEnvironmentVariableW(name, value[which], 32768);
    return length > 0 && length < 32768 ? value[which] : L"(not set)";
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    // The unpacked tree is main.dll's own directory.
    static wchar_t tree[32768], path[32768], greeting[1024], message[2048];
    wcsncpy(tree, dll_path, 32767);
    wchar_t *slash = wcsrchr(tree, L'\\');
    if (slash != nullptr)
        *slash = L'\0';

    swprintf(path, 32768, L"%ls\\data\\greeting.txt", tree);
    read_first_line(path, greeting, 1024);
    greeter_compose(greeting, L"packaged world", message, 2048);
    print(L"%ls\n\n", message);

    print(L"unpacked into:            %ls\n", tree);
    print(L"run_code got %d arguments:\n", argc);
    for (int i = 0; i < argc; ++i)
        print(L"  argv[%d] = [%ls]\n", i, argv[i]);
    print(L"QUELTA_ONEFILE_DIRECTORY: %ls\n", variable(L"QUELTA_ONEFILE_DIRECTORY"));
    print(L"QUELTA_ORIGINAL_ARGV0:    %ls\n", variable(L"QUELTA_ORIGINAL_ARGV0"));

    int exit_code = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], L"--exit") == 0)
            exit_code = static_cast<int>(wcstoul(argv[i + 1], nullptr, 0));
    print(L"returning exit code %d\n", exit_code);
    return exit_code;
}
