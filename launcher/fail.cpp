/*
 * Ends the process when a step of the launcher can't go on. Failures with a fixed text go to
 * standard output and exit with 2; those with a system error code go through write_system_error to
 * standard error, then exit with 2. A spec that can't be expanded and an exceeded buffer limit
 * abort instead, so no exit handlers run.
 */
#include "launcher/fail.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/state.h"
#include "payload/unpack.h"

void fail_with_message(const char *message)
{
    puts(message);
    exit(2);
}

void write_system_error(const char *message, DWORD code)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system stores a buffer's address in text, hence the cast;
    // IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are passed.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        fprintf(stderr, "%s ([Error %lu] <unknown>)\n", message, static_cast<unsigned long>(code));
        return;
    }
    // System texts end with CR LF; the line gets its own single line feed.
    size_t end = wcslen(text);
    // The test of end comes first, so a text of line ends only stops at 0.
    while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n'))
        text[--end] = L'\0';
    fprintf(stderr, "%s ([Error %lu] %ls)\n", message, static_cast<unsigned long>(code), text);
    // The text buffer is not released: the process ends right after.
}

void fail_with_system_error(const char *message, DWORD code)
{
    write_system_error(message, code);
    exit(2);
}

DWORD last_system_error()
{
    return GetLastError();
}

void fail_spec_expansion(const wchar_t *spec)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    abort();
}

void fail_open_for_writing()
{
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", unpack_full_path);
    exit(2);
}

void fail_create_target_directory(DWORD code)
{
    // Each wide character takes at most 3 bytes as narrow text.
    static char message[3 * PATH_CAPACITY + 64];
    // The fixed text takes 43 bytes and the terminator one, within the 64 spare.
    snprintf(message, sizeof message, "Error, couldn't create target directory '%ls'.", target_directory);
    fail_with_system_error(message, code);
}

void fail_attached_data_header()
{
    fail_with_message("Error, couldn't find attached data header.");
}

void fail_allocate_memory()
{
    fail_with_message("Error, couldn't allocate memory.");
}

void fail_decode_attached_data()
{
    fail_with_message("Error, couldn't decode attached data.");
}

void fail_unpack_file()
{
    // Read first, before another call can replace the thread's last error.
    DWORD code = last_system_error();
    fail_with_system_error("Error, couldn't unpack file to target path.", code);
}

void fail_launch_child(DWORD code)
{
    fail_with_system_error("Error, couldn't launch child", code);
}

void fail_buffer_limit()
{
    abort();
}
