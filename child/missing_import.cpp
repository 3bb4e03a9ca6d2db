#include "child/missing_import.h"

#include <windows.h>

#include <wchar.h>

#include "child/import_names.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

// The files of the tree whose imports are read, at most this many: a walk
// over the tree's own DLLs, never over the system's.
enum { WALK_LIMIT = 32, LINE_CAPACITY = 3 * PATH_CAPACITY };

static wchar_t walk[WALK_LIMIT][PATH_CAPACITY];
static int walk_count;
static import_names names;
static wchar_t candidate[PATH_CAPACITY];
static wchar_t line[LINE_CAPACITY];

static bool is_file(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// directory, a backslash and name into candidate; false when it can't fit.
static bool compose(const wchar_t *directory, size_t directory_length, const wchar_t *name)
{
    if (directory_length + 1 + wcslen(name) + 1 > PATH_CAPACITY)
        return false;
    wmemcpy(candidate, directory, directory_length);
    candidate[directory_length] = L'\\';
    wcscpy(candidate + directory_length + 1, name);
    return true;
}

static size_t directory_length_of(const wchar_t *path)
{
    const wchar_t *slash = wcsrchr(path, L'\\');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path);
}

// API sets are resolved by the loader, never looked up as files.
static bool is_api_set(const wchar_t *name)
{
    return _wcsnicmp(name, L"api-ms-", 7) == 0 || _wcsnicmp(name, L"ext-ms-", 7) == 0;
}

static void queue_once(const wchar_t *path)
{
    for (int i = 0; i < walk_count; ++i)
        if (_wcsicmp(walk[i], path) == 0)
            return;
    if (walk_count < WALK_LIMIT)
        copy_to_buffer(walk[walk_count++], path, PATH_CAPACITY);
}

// The path as the tree names it (relative to its top) where it lies inside.
static const wchar_t *shown_path(const wchar_t *path, const wchar_t *tree)
{
    size_t length = wcslen(tree);
    if (_wcsnicmp(path, tree, length) == 0 && path[length] == L'\\')
        return path + length + 1;
    return path;
}

static void write_missing_line(const wchar_t *dll, const wchar_t *importer, const wchar_t *tree)
{
    line[0] = L'\0';
    append_to_buffer(line, L"Error, missing DLL '", LINE_CAPACITY);
    append_to_buffer(line, dll, LINE_CAPACITY);
    append_to_buffer(line, L"', imported by '", LINE_CAPACITY);
    append_to_buffer(line, shown_path(importer, tree), LINE_CAPACITY);
    append_to_buffer(line, L"'.", LINE_CAPACITY);
    write_failure_line(line);
}

void report_missing_import(const wchar_t *start, const wchar_t *base, const wchar_t *tree)
{
    wchar_t system_directory[MAX_PATH + 1];
    UINT system_length = GetSystemDirectoryW(system_directory, MAX_PATH + 1);
    if (system_length == 0 || system_length > MAX_PATH)
        return;
    walk_count = 0;
    queue_once(start);
    for (int next = 0; next < walk_count; ++next) {
        if (!read_import_names(walk[next], &names))
            continue;
        for (int i = 0; i < names.count; ++i) {
            const wchar_t *name = names.names[i];
            if (is_api_set(name))
                continue;
            // Beside the importer or in the base directory: a file of the
            // tree, whose own imports are read in turn.
            if ((compose(walk[next], directory_length_of(walk[next]), name) && is_file(candidate)) ||
                (compose(base, wcslen(base), name) && is_file(candidate))) {
                queue_once(candidate);
                continue;
            }
            if (compose(system_directory, system_length, name) && is_file(candidate))
                continue;
            write_missing_line(name, walk[next], tree);
            return;
        }
    }
}
