#include "child/remove_tree.h"

#include <string.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/handle_files.h"
#include "platform/handle_name.h"
#include "platform/run_state.h"

enum {
    SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
    // Enough to delete an entry, also a read-only one on a system without
    // the extended disposition.
    DELETE_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
    // Levels the walk holds before it first grows its stack.
    FIRST_LEVELS = 16,
};

// One directory being emptied: its listing, which holds its handle, and
// whether every entry met so far went.
struct removal_level {
    directory_listing listing;
    bool all_removed;
};

// The state of one removal, on the heap: its stack of levels grows with the
// depth of the tree (no path, so no length limit), and the names that check
// each opened entry are 64 KiB each.
struct removal_walk {
    removal_level *levels;
    size_t depth;
    size_t capacity;
    handle_name directory_name;  // of the deepest level's directory
    handle_name entry_name;
};

enum entry_outcome { ENTRY_GONE, ENTRY_STAYED, ENTRY_ENTERED };

static removal_walk *start_walk()
{
    HANDLE heap = GetProcessHeap();
    removal_walk *walk = static_cast<removal_walk *>(HeapAlloc(heap, 0, sizeof(removal_walk)));
    if (walk == nullptr)
        return nullptr;
    walk->levels = static_cast<removal_level *>(HeapAlloc(heap, 0, FIRST_LEVELS * sizeof(removal_level)));
    if (walk->levels == nullptr) {
        HeapFree(heap, 0, walk);
        return nullptr;
    }
    walk->depth = 0;
    walk->capacity = FIRST_LEVELS;
    return walk;
}

static void end_walk(removal_walk *walk)
{
    HeapFree(GetProcessHeap(), 0, walk->levels);
    HeapFree(GetProcessHeap(), 0, walk);
}

// False when the stack can't grow: the directory then stays as it is.
static bool push_level(removal_walk *walk, HANDLE directory)
{
    if (walk->depth == walk->capacity) {
        size_t capacity = walk->capacity * 2;
        void *grown = HeapReAlloc(GetProcessHeap(), 0, walk->levels, capacity * sizeof(removal_level));
        if (grown == nullptr)
            return false;
        walk->levels = static_cast<removal_level *>(grown);
        walk->capacity = capacity;
    }
    removal_level *level = &walk->levels[walk->depth++];
    start_listing(&level->listing, directory);
    level->all_removed = true;
    return true;
}

static bool is_gone_error(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The opened entry must be the one at name in the directory: an open that
// followed a link (Wine) holds an object elsewhere. The directory itself
// may have been renamed meanwhile: its name is read again once.
static bool opened_entry_is_listed(removal_walk *walk, HANDLE directory, HANDLE entry, const wchar_t *name,
                                   size_t length)
{
    if (!read_handle_name(entry, &walk->entry_name))
        return false;
    if (is_entry_of(&walk->directory_name, &walk->entry_name, name, length))
        return true;
    return read_handle_name(directory, &walk->directory_name) &&
           is_entry_of(&walk->directory_name, &walk->entry_name, name, length);
}

// Opens the entry name inside directory as itself and deletes it, or hands
// back a plain directory (enterable: the caller may list it) to be emptied
// first. attributes are the listing's: under Wine the listing is the only
// place that shows a Unix link to a directory as a reparse point.
static entry_outcome take_entry(removal_walk *walk, HANDLE directory, const wchar_t *name, size_t length,
                                DWORD attributes, HANDLE *entered)
{
    bool enterable = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    DWORD access = DELETE_ACCESS | (enterable ? FILE_LIST_DIRECTORY : 0);
    HANDLE entry = open_relative(directory, name, length, access, SHARE_ALL, RELATIVE_ANY);
    if (entry == INVALID_HANDLE_VALUE)
        return is_gone_error(GetLastError()) ? ENTRY_GONE : ENTRY_STAYED;
    if (!opened_entry_is_listed(walk, directory, entry, name, length)) {
        CloseHandle(entry);
        return ENTRY_STAYED;
    }
    if (enterable && is_plain_directory_handle(entry)) {
        *entered = entry;
        return ENTRY_ENTERED;
    }
    // A link (the handle shows it as a reparse point), a file, or a
    // directory that came in place of a listed file: it goes as itself,
    // and a directory with entries can't.
    bool deleted = delete_by_handle(entry);
    CloseHandle(entry);
    return deleted ? ENTRY_GONE : ENTRY_STAYED;
}

// Depth first over an explicit stack: each directory's listing goes on
// where it was left when the walk comes back from a directory inside it,
// and a directory goes right after its last entry. An entry that can't go
// is passed over, so the walk ends with every listing. top is the caller's
// and stays open.
static bool walk_tree(removal_walk *walk, HANDLE top)
{
    if (!read_handle_name(top, &walk->directory_name) || !push_level(walk, top))
        return false;
    for (;;) {
        removal_level *level = &walk->levels[walk->depth - 1];
        HANDLE directory = level->listing.directory;
        directory_entry entry;
        if (next_listed_entry(&level->listing, &entry)) {
            HANDLE entered = INVALID_HANDLE_VALUE;
            entry_outcome outcome = take_entry(walk, directory, entry.name, entry.length, entry.attributes, &entered);
            if (outcome == ENTRY_ENTERED && !push_level(walk, entered)) {
                CloseHandle(entered);
                outcome = ENTRY_STAYED;
            }
            if (outcome == ENTRY_ENTERED)
                copy_handle_name(&walk->directory_name, &walk->entry_name);
            else if (outcome == ENTRY_STAYED)
                walk->levels[walk->depth - 1].all_removed = false;
            continue;
        }
        // The listing is over; one that failed half-way left entries.
        bool removed = level->all_removed && GetLastError() == ERROR_NO_MORE_FILES && delete_by_handle(directory);
        if (--walk->depth == 0)
            return removed;
        CloseHandle(directory);
        removal_level *parent = &walk->levels[walk->depth - 1];
        parent->all_removed = parent->all_removed && removed;
        if (!read_handle_name(parent->listing.directory, &walk->directory_name))
            parent->all_removed = false;
    }
}

bool remove_held_tree(HANDLE directory)
{
    removal_walk *walk = start_walk();
    if (walk == nullptr)
        return false;
    bool removed = walk_tree(walk, directory);
    end_walk(walk);
    return removed;
}

bool remove_tree_at(HANDLE parent, const wchar_t *name, size_t length)
{
    removal_walk *walk = start_walk();
    if (walk == nullptr)
        return false;
    // No listing tells what the entry is: it is opened as a directory may
    // be, and entered when its handle shows a plain directory.
    HANDLE entered = INVALID_HANDLE_VALUE;
    bool removed = false;
    if (read_handle_name(parent, &walk->directory_name)) {
        entry_outcome outcome = take_entry(walk, parent, name, length, FILE_ATTRIBUTE_DIRECTORY, &entered);
        removed = outcome == ENTRY_GONE;
        if (outcome == ENTRY_ENTERED) {
            removed = walk_tree(walk, entered);
            CloseHandle(entered);
        }
    }
    end_walk(walk);
    return removed;
}

bool remove_tree(const wchar_t *path)
{
    wchar_t parent_path[PATH_CAPACITY];
    copy_to_buffer(parent_path, path, PATH_CAPACITY);
    size_t length = wcslen(parent_path);
    while (length > 0 && parent_path[length - 1] == L'\\')
        parent_path[--length] = L'\0';
    wchar_t *separator = wcsrchr(parent_path, L'\\');
    if (separator == nullptr || separator[1] == L'\0')
        return false;
    const wchar_t *name = separator + 1;
    // "C:\name": the parent is the root, whose backslash stays.
    wchar_t name_copy[MAX_PATH + 1];
    size_t name_length = wcslen(name);
    if (name_length > MAX_PATH)
        return false;
    wmemcpy(name_copy, name, name_length + 1);
    separator[separator == parent_path || separator[-1] == L':' ? 1 : 0] = L'\0';
    HANDLE parent = CreateFileW(parent_path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (parent == INVALID_HANDLE_VALUE)
        return is_gone_error(GetLastError());
    bool removed = remove_tree_at(parent, name_copy, name_length);
    CloseHandle(parent);
    return removed;
}
