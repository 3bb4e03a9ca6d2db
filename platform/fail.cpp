#include "platform/fail.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "platform/failure_box.h"
#include "platform/run_state.h"

// A failure line is built in wide characters and written whole: to a
// console as wide text, anywhere else as UTF-8 through the runtime's stream
// (text mode: the line feed reaches a file as CR LF; standard error is
// unbuffered, standard output is flushed at exit). The runtime's own %ls
// conversion would stop at the first character that the default locale
// can't show, so a path in Cyrillic would come out cut. A line of ASCII
// comes out byte for byte as the runtime's formatting wrote it.
enum { LINE_CAPACITY = 2 * PATH_CAPACITY + 1024 };

static wchar_t line[LINE_CAPACITY];
static size_t line_length;
// Each UTF-16 unit becomes at most 3 bytes of UTF-8 (a pair 4 bytes).
static char line_bytes[3 * LINE_CAPACITY];

// The building blocks of every failure line, for a routine whose line has
// wide parts (paths, system texts): started empty, appended to, written
// whole with its line feed. Narrow texts are the program's own ASCII.
enum MessageStream { MESSAGE_TO_STDOUT, MESSAGE_TO_STDERR };

static void message_start()
{
    line_length = 0;
    line[0] = L'\0';
}

// A part that does not fit is cut: the line is the process's last word, and
// no part of it (a path of at most 4095 units, a system text) comes near
// the capacity. One place stays for the line feed.
static void append_unit(wchar_t unit)
{
    if (line_length + 2 < LINE_CAPACITY) {
        line[line_length++] = unit;
        line[line_length] = L'\0';
    }
}

static void message_append(const char *text)
{
    for (const char *c = text; *c != '\0'; ++c)
        append_unit(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
}

static void message_append_wide(const wchar_t *text)
{
    for (const wchar_t *c = text; *c != L'\0'; ++c)
        append_unit(*c);
}

static void message_write(MessageStream which)
{
    FILE *stream = which == MESSAGE_TO_STDOUT ? stdout : stderr;
    line[line_length] = L'\n';
    line[line_length + 1] = L'\0';
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // What the stream holds goes first; the line ends as the runtime's
        // text mode ends it.
        fflush(stream);
        DWORD written = 0;
        WriteConsoleW(handle, line, static_cast<DWORD>(line_length), &written, nullptr);
        WriteConsoleW(handle, L"\r\n", 2, &written, nullptr);
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(line_length + 1), line_bytes,
                                    static_cast<int>(sizeof line_bytes), nullptr, nullptr);
    if (bytes > 0)
        fwrite(line_bytes, 1, static_cast<size_t>(bytes), stream);
    // Nobody reads that stream: the line waits for the message box.
    if (failure_has_no_reader(handle))
        keep_for_failure_box(line);
}

void (*failure_cleanup)() = nullptr;

// Every failure end of the parent removes the target directory first.
[[noreturn]] static void exit_after_failure()
{
    show_failure_box();
    if (failure_cleanup != nullptr)
        failure_cleanup();
    exit(2);
}

void fail_exit()
{
    exit_after_failure();
}

[[noreturn]] static void abort_after_failure()
{
    show_failure_box();
    if (failure_cleanup != nullptr)
        failure_cleanup();
    abort();
}

void fail_with_message(const char *message)
{
    message_start();
    message_append(message);
    message_write(MESSAGE_TO_STDOUT);
    exit_after_failure();
}

// The rest of a line that names a system error: its code and the system's
// text for it, then the line is written to standard error. The text's first
// insert (%1) is the path the failure is about, the others are empty: a
// text such as "%1 is not a valid Win32 application." names the file
// instead of showing "%1".
enum { SYSTEM_TEXT_INSERTS = 99 };

static void finish_system_error_line(DWORD code, const wchar_t *insert)
{
    DWORD_PTR inserts[SYSTEM_TEXT_INSERTS];
    inserts[0] = reinterpret_cast<DWORD_PTR>(insert != nullptr ? insert : L"");
    for (int i = 1; i < SYSTEM_TEXT_INSERTS; ++i)
        inserts[i] = reinterpret_cast<DWORD_PTR>(L"");

    wchar_t number[16];
    swprintf(number, 16, L"%lu", static_cast<unsigned long>(code));
    message_append(" ([Error ");
    message_append_wide(number);
    message_append("] ");

    wchar_t *text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0,
                       reinterpret_cast<va_list *>(inserts));
    if (length == 0 || text == nullptr) {
        message_append("<unknown>)");
        message_write(MESSAGE_TO_STDERR);
        return;
    }
    // System texts end with CR LF; the line gets its own single line feed.
    size_t end = wcslen(text);
    while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n'))
        text[--end] = L'\0';
    message_append_wide(text);
    message_append(")");
    message_write(MESSAGE_TO_STDERR);
    // The text buffer is not released: the process ends right after.
}

void write_system_error(const char *message, DWORD code)
{
    write_system_error_about(message, code, nullptr);
}

void write_system_error_about(const char *message, DWORD code, const wchar_t *path)
{
    message_start();
    message_append(message);
    finish_system_error_line(code, path);
}

void write_failure_line(const wchar_t *text)
{
    message_start();
    message_append_wide(text);
    message_write(MESSAGE_TO_STDERR);
}

void fail_with_system_error(const char *message, DWORD code)
{
    write_system_error(message, code);
    exit_after_failure();
}

DWORD last_system_error()
{
    return GetLastError();
}

void fail_spec_expansion(const wchar_t *spec)
{
    message_start();
    message_append("Error, couldn't runtime expand spec '");
    message_append_wide(spec);
    message_append("'.");
    message_write(MESSAGE_TO_STDERR);
    abort_after_failure();
}

void fail_open_for_writing(const wchar_t *path)
{
    message_start();
    message_append("Error, failed to open '");
    message_append_wide(path);
    message_append("' for writing.");
    message_write(MESSAGE_TO_STDERR);
    exit_after_failure();
}

void fail_create_target_directory(DWORD code)
{
    message_start();
    message_append("Error, couldn't create target directory '");
    message_append_wide(target_directory);
    message_append("'.");
    finish_system_error_line(code, target_directory);
    exit_after_failure();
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
    DWORD code = last_system_error();
    fail_with_system_error("Error, couldn't unpack file to target path.", code);
}

void fail_launch_child(DWORD code)
{
    fail_with_system_error("Error, couldn't launch child", code);
}

void fail_buffer_limit()
{
    abort_after_failure();
}
