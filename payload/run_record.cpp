/*
 * Loads a tree's record file whole into one static buffer, checks it, then splits it in place into
 * zero-terminated strings: the first is the program, the rest its arguments. Nothing is copied
 * out, so a second call overwrites the strings an earlier record points to.
 */
#include "payload/run_record.h"

#include <windows.h>

#include <wchar.h>

#include "payload/format.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

static wchar_t record_units[RUN_RECORD_UNITS + 1];
static wchar_t record_path[PATH_CAPACITY];

static void fail_run_record(DWORD code)
{
    write_system_error_about("Error, couldn't read the program record.", code, record_path);
    fail_exit();
}

void read_run_record(const wchar_t *tree, run_record *record)
{
    copy_to_buffer(record_path, tree, PATH_CAPACITY);
    append_to_buffer(record_path, L"\\" RUN_RECORD_NAME, PATH_CAPACITY);
    HANDLE file = CreateFileW(record_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail_run_record(last_system_error());
    // One unit more than the limit shows a record that is too long.
    DWORD size = 0;
    BOOL read = ReadFile(file, record_units, sizeof record_units, &size, nullptr);
    // Taken before CloseHandle, which may change the thread's last error.
    DWORD code = last_system_error();
    CloseHandle(file);
    if (!read)
        fail_run_record(code);
    // The wcslen walks below have no bound of their own and rely on this check.
    if (!run_record_valid(reinterpret_cast<const unsigned char *>(record_units), size))
        fail_run_record(ERROR_BAD_FORMAT);

    size_t units = size / 2;
    record->program = record_units;
    record->argument_count = 0;
    // With units a,0,b,0,0 (5 units), at goes 2, 4, 5: the arguments are "b" and an empty string,
    // which still counts.
    for (size_t at = wcslen(record_units) + 1; at < units; at += wcslen(record_units + at) + 1)
        record->arguments[record->argument_count++] = record_units + at;
}
