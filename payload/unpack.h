// Unpacking the attached data into the target directory.
#pragma once
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "payload/stream.h"
#include "platform/run_state.h"

// Full path of the entry being unpacked; quoted by the open-failure message.
extern wchar_t unpack_full_path[PATH_CAPACITY];

// The write call for unpacked files: WriteFile, replaceable so that tests
// can watch or fail the writes. It is called from the unpacker's worker
// threads, several at once (each file by one thread at a time, in order).
typedef BOOL(WINAPI *write_file_function)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern write_file_function write_file_call;

// On the attached data linked into this executable.
void open_attached_data();
// The same on any attached data of length L (tests use it directly).
void open_attached_data_at(const unsigned char *data, uint64_t length);
// Parent: makes every file of the table in the target directory, or ends
// the run with the failure of the first entry that fails. Child: returns
// after the first entry, with the application DLL path set.
void unpack_files(bool child);
void close_attached_data();

// Length in code units of a NUL-terminated UTF-16LE string of the table that
// starts at string, or 0 when it is empty, runs past end with any byte of
// an inspected unit, or has no terminator among its first 4096 units.
size_t entry_string_length(const unsigned char *string, const unsigned char *end);
