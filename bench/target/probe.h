// What the probes linked into launcher images share: their one line of
// output, the error line that ends them, and their arguments.
#pragma once
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The output of the reference loops' decompression calls: a streaming
// decoder's block, as the unpacker decoded before it decoded blocks into a
// ring of its own.
enum { DECODER_OUTPUT_SIZE = 131072 };

static inline void print(const char *text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

// "error ..." is what the host side looks for in a probe's output.
[[noreturn]] static inline void fail(const char *what)
{
    char line[256];
    snprintf(line, sizeof line, "error %s (code %lu)\n", what, GetLastError());
    print(line);
    ExitProcess(3);
}

// The probe's argument at index, or fallback when it has none there.
static inline const wchar_t *argument(int index, const wchar_t *fallback)
{
    return __argc > index ? __wargv[index] : fallback;
}
