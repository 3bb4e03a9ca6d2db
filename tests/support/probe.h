// For probe programs: launcher images (the real UCRT start-up) with an entry
// of their own. They read the argument vector the runtime split, as the
// launcher does, print lines as UTF-8 and end with the codes below when
// something of their own goes wrong (the launcher's codes are in
// tests/support/exit_codes.h).
#pragma once
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" __declspec(dllimport) int *__cdecl __p___argc();
extern "C" __declspec(dllimport) wchar_t ***__cdecl __p___wargv();

// Arguments the probe does not understand.
const int PROBE_USAGE_EXIT = 98;
// A step of the probe's own (not of the code under test) failed.
const int PROBE_SETUP_EXIT = 99;

inline int probe_argc()
{
    return *__p___argc();
}

inline wchar_t **probe_argv()
{
    return *__p___wargv();
}

// One line on standard output: prefix (ASCII), text as UTF-8, a line feed
// (no CR: the bytes go to the handle, past the runtime's text mode).
inline void probe_line(const char *prefix, const wchar_t *text)
{
    static char line[4 * 32768 + 256];
    size_t length = strlen(prefix);
    if (length > 255)
        length = 255;
    memcpy(line, prefix, length);
    int converted = WideCharToMultiByte(CP_UTF8, 0, text, -1, line + length,
                                        static_cast<int>(sizeof line - length - 1), nullptr, nullptr);
    // The converted text counted its terminator; the line ends there.
    length += converted > 0 ? static_cast<size_t>(converted - 1) : 0;
    line[length++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

// A whole file in memory (one byte more allocated, so an empty file has an
// allocation too); nullptr when it can't be read.
inline unsigned char *probe_read_file(const wchar_t *path, uint64_t &length)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size = {};
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return nullptr;
    }
    length = static_cast<uint64_t>(size.QuadPart);
    unsigned char *data = static_cast<unsigned char *>(malloc(length + 1));
    uint64_t done = 0;
    while (data != nullptr && done < length) {
        DWORD got = 0;
        DWORD want = length - done > 0x1000000 ? 0x1000000 : static_cast<DWORD>(length - done);
        if (!ReadFile(file, data + done, want, &got, nullptr) || got == 0) {
            free(data);
            data = nullptr;
        }
        done += got;
    }
    CloseHandle(file);
    return data;
}
