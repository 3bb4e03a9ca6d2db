// Failure reporting: every reported failure is fatal. Each routine writes one
// line beginning "Error, " and ends the process with exit code 2, or through
// abort for the spec failure and for any value that exceeds a fixed buffer.
// Each first calls failure_cleanup when it is set: the parent role sets it to
// the removal of the target directory (child/run_end.h), so a failed run
// leaves nothing behind (a reusable tree already kept stays); the child
// never removes anything. A GUI launcher that nobody can hear (no console,
// no usable stream) shows its failure lines in a message box as well.
#pragma once
#include <windows.h>

// Set once by the launcher's entry; null runs no clean-up.
extern void (*failure_cleanup)();

[[noreturn]] void fail_with_message(const char *message);
void write_system_error(const char *message, DWORD code);
// The same with path as the system text's first insert (%1).
void write_system_error_about(const char *message, DWORD code, const wchar_t *path);
// One more line of a failure already reported, to standard error.
void write_failure_line(const wchar_t *text);
// Ends a failure whose lines are written: the message box where nobody
// reads them, the clean-up, exit code 2.
[[noreturn]] void fail_exit();
[[noreturn]] void fail_with_system_error(const char *message, DWORD code);
DWORD last_system_error();
[[noreturn]] void fail_spec_expansion(const wchar_t *spec);
// Quotes path, the file whose creation failed.
[[noreturn]] void fail_open_for_writing(const wchar_t *path);
// Quotes the target directory; the system's text for code follows.
[[noreturn]] void fail_create_target_directory(DWORD code);

// The fixed-message failures.
[[noreturn]] void fail_attached_data_header();
[[noreturn]] void fail_allocate_memory();
[[noreturn]] void fail_decode_attached_data();
// Reads last_system_error itself: call right after the failed write.
[[noreturn]] void fail_unpack_file();
[[noreturn]] void fail_launch_child(DWORD code);

// A value does not fit its fixed buffer: end at once, never truncate.
[[noreturn]] void fail_buffer_limit();
