#include "child/remove_tree.h"

#include <wchar.h>

#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

// One directory being listed: its search, whether all its entries so far
// were removed, and the length of its path in the walk's path buffer.
struct open_directory {
    HANDLE search;
    bool all_removed;
    size_t path_length;
};

// Every level adds at least a backslash and one character to a path of at
// most 4093 characters (the longest one that still takes "\*").
enum { MAX_OPEN_DIRECTORIES = PATH_CAPACITY / 2 };

// Looks at the path: removes a missing path, a file or a link at once
// (false, with the outcome in removed), or starts listing a real directory
// (true, with the search and the first entry in data).
static bool remove_or_open(const wchar_t *path, wchar_t *pattern, WIN32_FIND_DATAW *data, HANDLE *search,
                           bool *removed)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *removed = true;
        return false;
    }
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !directory) {
        *removed = directory ? RemoveDirectoryW(path) != FALSE : DeleteFileW(path) != FALSE;
        return false;
    }
    copy_to_buffer(pattern, path, PATH_CAPACITY);
    append_to_buffer(pattern, L"\\*", PATH_CAPACITY);
    *search = FindFirstFileW(pattern, data);
    if (*search == INVALID_HANDLE_VALUE) {
        *removed = false;
        return false;
    }
    return true;
}

static bool is_dot_entry(const wchar_t *name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// A depth-first walk with an explicit stack of open directories: the path
// and pattern buffers exist once per call, not once per level, so trees as
// deep as a path allows fit the stack of any thread. Entries are removed in
// the order the searches yield them, each directory right after its last
// entry, exactly as a recursive walk would.
bool remove_tree(const wchar_t *path)
{
    wchar_t current[PATH_CAPACITY];
    wchar_t pattern[PATH_CAPACITY];
    WIN32_FIND_DATAW data;
    open_directory levels[MAX_OPEN_DIRECTORIES];

    copy_to_buffer(current, path, PATH_CAPACITY);
    bool removed = false;
    HANDLE search = INVALID_HANDLE_VALUE;
    if (!remove_or_open(current, pattern, &data, &search, &removed))
        return removed;
    int depth = 0;
    levels[0] = {search, true, wcslen(current)};
    bool have_entry = true;

    for (;;) {
        open_directory &level = levels[depth];
        current[level.path_length] = L'\0';
        if (!have_entry) {
            // The listing is over: the directory itself goes, also when an
            // entry stayed, and its outcome joins its parent's.
            FindClose(level.search);
            bool done = RemoveDirectoryW(current) != FALSE && level.all_removed;
            if (depth == 0)
                return done;
            --depth;
            levels[depth].all_removed = levels[depth].all_removed && done;
            have_entry = FindNextFileW(levels[depth].search, &data) != FALSE;
            continue;
        }
        if (!is_dot_entry(data.cFileName)) {
            append_to_buffer(current, L"\\", PATH_CAPACITY);
            append_to_buffer(current, data.cFileName, PATH_CAPACITY);
            if (remove_or_open(current, pattern, &data, &search, &removed)) {
                if (depth + 1 >= MAX_OPEN_DIRECTORIES)
                    fail_buffer_limit();
                levels[++depth] = {search, true, wcslen(current)};
                continue;
            }
            level.all_removed = level.all_removed && removed;
        }
        have_entry = FindNextFileW(level.search, &data) != FALSE;
    }
}
