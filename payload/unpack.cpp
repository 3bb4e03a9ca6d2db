#include "payload/unpack.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "child/run_end.h"
#include "payload/attached_data.h"
#include "payload/name_rules.h"
#include "payload/names_meet.h"
#include "payload/stream.h"
#include "payload/unpack_pipeline.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

wchar_t unpack_full_path[PATH_CAPACITY];
write_file_function write_file_call = WriteFile;

// Table walk: the next entry's first byte, and the byte after the table
// (which is also the stream's first byte).
static const unsigned char *table_cursor;
static const unsigned char *table_end;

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

// Whether target directory, a backslash and a name of length units fit
// the full path buffer.
static bool full_path_fits(size_t name_length)
{
    return wcslen(target_directory) + 1 + name_length <= PATH_CAPACITY - 1;
}

// Target directory, a backslash and the entry's name, into the full path
// buffer. A target directory without room for the backslash is a value
// that does not fit; a name that does not fit is a damaged table.
static void build_full_path(const unsigned char *name, size_t name_length)
{
    copy_to_buffer(unpack_full_path, target_directory, PATH_CAPACITY);
    append_to_buffer(unpack_full_path, L"\\", PATH_CAPACITY);
    if (!full_path_fits(name_length))
        fail_attached_data_header();
    size_t used = wcslen(unpack_full_path);
    for (size_t i = 0; i < name_length; ++i)
        unpack_full_path[used + i] = static_cast<wchar_t>(read_u16(name + 2 * i));
    unpack_full_path[used + name_length] = L'\0';
}

struct table_entry {
    uint32_t flags;
    uint64_t size;
    const unsigned char *name;
    size_t name_length;
};

// The entry at table_cursor, checked, and steps past it. False when it
// breaks a rule of the table.
static bool next_table_entry(table_entry *entry)
{
    const unsigned char *at = table_cursor;
    if (static_cast<size_t>(table_end - at) < ENTRY_FIXED_SIZE)
        return false;
    entry->flags = read_u32(at);
    if (entry->flags > ENTRY_FLAGS_MAX)
        return false;
    entry->size = read_u64(at + 4);
    entry->name = at + ENTRY_FIXED_SIZE;
    entry->name_length = entry_string_length(entry->name, table_end);
    if (entry->name_length == 0)
        return false;
    const unsigned char *after = entry->name + 2 * (entry->name_length + 1);
    if (entry->flags & ENTRY_HAS_EXTRA) {
        // Stepped over; its contents mean nothing here.
        size_t extra_length = entry_string_length(after, table_end);
        if (extra_length == 0)
            return false;
        after += 2 * (extra_length + 1);
    }
    table_cursor = after;
    // A name must stay inside the target directory and mean a file there.
    return table_name_rule(entry->name, entry->name_length) == NAME_ACCEPTED;
}

// The parent reads the whole table before it decodes a byte: the valid
// entries up to the first one that breaks a rule or the one marked last,
// each name as wide text (both kept until the next unpacking).
static unpack_entry *parent_entries;
static wchar_t *parent_names;

static size_t read_parent_table(table_ending *ending)
{
    size_t table_size = static_cast<size_t>(table_end - table_cursor);
    // An entry takes at least its fixed part and a name of one unit.
    size_t capacity = table_size / (ENTRY_FIXED_SIZE + 4) + 1;
    free(parent_entries);
    free(parent_names);
    parent_entries = static_cast<unpack_entry *>(malloc(capacity * sizeof(unpack_entry)));
    parent_names = static_cast<wchar_t *>(malloc((table_size / 2 + 1) * sizeof(wchar_t)));
    if (parent_entries == nullptr || parent_names == nullptr)
        fail_allocate_memory();
    // An empty table holds no entry; otherwise the walk ends only at the
    // entry marked last, which must end the table exactly.
    *ending = table_cursor == table_end ? TABLE_ENDS_CLEANLY : TABLE_BREAKS_A_RULE;
    size_t count = 0;
    wchar_t *names = parent_names;
    table_entry entry;
    while (table_cursor != table_end && next_table_entry(&entry) && full_path_fits(entry.name_length)) {
        if (count == 0) {
            build_full_path(entry.name, entry.name_length);
            copy_to_buffer(application_dll_path, unpack_full_path, PATH_CAPACITY);
        }
        // The parent has no use for an extra string: an entry with one is
        // damaged.
        if (entry.flags & ENTRY_HAS_EXTRA)
            break;
        for (size_t i = 0; i < entry.name_length; ++i)
            names[i] = static_cast<wchar_t>(read_u16(entry.name + 2 * i));
        names[entry.name_length] = L'\0';
        parent_entries[count++] = {names, entry.name_length, entry.size, false};
        names += entry.name_length + 1;
        if (entry.flags & ENTRY_IS_LAST) {
            if (table_cursor == table_end)
                *ending = TABLE_ENDS_CLEANLY;
            break;
        }
    }
    mark_names_made_alone(parent_entries, count);
    return count;
}

void unpack_files(bool child)
{
    if (!child) {
        table_ending ending = TABLE_ENDS_CLEANLY;
        size_t count = read_parent_table(&ending);
        unpack_entries_in_parallel(parent_entries, count, ending);
        return;
    }
    // The child needs only the application DLL's path, from the first
    // entry; a table without one gives it none.
    table_entry entry;
    if (table_cursor == table_end || !next_table_entry(&entry))
        fail_attached_data_header();
    build_full_path(entry.name, entry.name_length);
    copy_to_buffer(application_dll_path, unpack_full_path, PATH_CAPACITY);
}
