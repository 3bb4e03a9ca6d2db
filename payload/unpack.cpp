#include "payload/unpack.h"

#include <string.h>
#include <wchar.h>

#include "child/run_end.h"
#include "payload/attached_data.h"
#include "payload/name_rules.h"
#include "payload/stream.h"
#include "payload/target_tree.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

wchar_t unpack_full_path[PATH_CAPACITY];
write_file_function write_file_call = WriteFile;

// Table walk: the next entry's first byte, and the byte after the table
// (which is also the stream's first byte).
static const unsigned char *table_cursor;
static const unsigned char *table_end;

// One chunk of the current file on its way to the write call.
static unsigned char write_buffer[WRITE_CHUNK_SIZE];

// Integers of the attached data are little-endian and, inside the table,
// unaligned: read_u16/32/64 of payload/format.h read them.

void open_attached_data_at(const unsigned char *data, uint64_t length)
{
    if (!attached_header_fits(data, length))
        fail_attached_data_header();
    uint64_t table_size = read_u64(data);
    uint64_t compressed_size = read_u64(data + 8);

    // From here on the clean-up may remove the target directory.
    remove_target_on_exit = true;

    table_cursor = data + ATTACHED_HEADER_SIZE;
    table_end = table_cursor + table_size;
    open_stream(table_end, compressed_size);
}

void close_attached_data()
{
    close_stream();
}

size_t entry_string_length(const unsigned char *string, const unsigned char *end)
{
    size_t available = static_cast<size_t>(end - string);
    for (size_t i = 0; i < ENTRY_NAME_LIMIT; ++i) {
        if (available < 2 * (i + 1))
            return 0;
        if (read_u16(string + 2 * i) == 0)
            return i;
    }
    return 0;
}

// Target directory, a backslash and the entry's name, into the full path
// buffer. A target directory without room for the backslash is a value
// that does not fit; a name that does not fit is a damaged table.
static void build_full_path(const unsigned char *name, size_t name_length)
{
    copy_to_buffer(unpack_full_path, target_directory, PATH_CAPACITY);
    append_to_buffer(unpack_full_path, L"\\", PATH_CAPACITY);
    size_t used = wcslen(unpack_full_path);
    if (used + name_length > PATH_CAPACITY - 1)
        fail_attached_data_header();
    for (size_t i = 0; i < name_length; ++i)
        unpack_full_path[used + i] = static_cast<wchar_t>(read_u16(name + 2 * i));
    unpack_full_path[used + name_length] = L'\0';
}

static void write_file_contents(HANDLE file, uint64_t size)
{
    while (size > 0) {
        DWORD chunk = size < WRITE_CHUNK_SIZE ? static_cast<DWORD>(size) : DWORD(WRITE_CHUNK_SIZE);
        read_stream(write_buffer, chunk);
        // A write may succeed with fewer bytes than asked (Wine's does when
        // the disk fills up): the rest is written by the next call, which
        // then fails with the real reason. A call that succeeds without
        // writing anything would leave the file short: that is a failure.
        const unsigned char *rest = write_buffer;
        DWORD left = chunk;
        while (left > 0) {
            DWORD written = 0;
            if (!write_file_call(file, rest, left, &written, nullptr))
                fail_unpack_file();
            if (written == 0 || written > left) {
                SetLastError(ERROR_WRITE_FAULT);
                fail_unpack_file();
            }
            rest += written;
            left -= written;
        }
        size -= chunk;
    }
}

static void unpack_entries(bool child)
{
    for (;;) {
        const unsigned char *entry = table_cursor;
        if (static_cast<size_t>(table_end - entry) < ENTRY_FIXED_SIZE)
            fail_attached_data_header();
        uint32_t flags = read_u32(entry);
        if (flags > ENTRY_FLAGS_MAX)
            fail_attached_data_header();
        uint64_t size = read_u64(entry + 4);

        const unsigned char *name = entry + ENTRY_FIXED_SIZE;
        size_t name_length = entry_string_length(name, table_end);
        if (name_length == 0)
            fail_attached_data_header();
        const unsigned char *after = name + 2 * (name_length + 1);
        if (flags & ENTRY_HAS_EXTRA) {
            // Stepped over; its contents mean nothing here.
            size_t extra_length = entry_string_length(after, table_end);
            if (extra_length == 0)
                fail_attached_data_header();
            after += 2 * (extra_length + 1);
        }
        table_cursor = after;

        // A name must stay inside the target directory and mean a file there.
        if (table_name_rule(name, name_length) != NAME_ACCEPTED)
            fail_attached_data_header();
        build_full_path(name, name_length);
        if (application_dll_path[0] == L'\0')
            copy_to_buffer(application_dll_path, unpack_full_path, PATH_CAPACITY);
        // The child needs only the application DLL's path.
        if (child)
            return;
        if (flags & ENTRY_HAS_EXTRA)
            fail_attached_data_header();

        // Made relative to the held folders, new: a file or link already
        // at the name, or a folder on the way that is a link or can't be
        // made, is never written through and fails as the file's open.
        size_t name_start = wcslen(unpack_full_path) - name_length;
        HANDLE file = create_tree_file(unpack_full_path + name_start, name_length);
        if (file == INVALID_HANDLE_VALUE)
            fail_open_for_writing(unpack_full_path);
        unpack_open_file = file;
        write_file_contents(file, size);
        unpack_open_file = INVALID_HANDLE_VALUE;
        CloseHandle(file);
        stop_run_if_requested();

        if (flags & ENTRY_IS_LAST)
            return;
    }
}

void unpack_files(bool child)
{
    // An empty table holds no entry; otherwise the walk ends only at the
    // entry marked last (or at a damaged table).
    if (table_cursor != table_end) {
        unpack_entries(child);
        // The child has read the first entry and goes on to the application.
        if (child)
            return;
    }
    // The entry marked last must end the table exactly.
    if (table_cursor != table_end)
        fail_attached_data_header();
    // A table without entries gives the child no application DLL.
    if (child)
        fail_attached_data_header();
    // The frame must end with the last file.
    finish_stream();
    close_held_folders();
}
