#include "payload/directories.h"

#include <stdlib.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"
#include "spec/expand.h"

wchar_t *known_directories[KNOWN_DIRECTORIES_CAPACITY];
int known_directory_count = 0;
bool known_directories_seeded = false;
create_directory_function create_directory_call = CreateDirectoryW;

static const wchar_t home_spec[] = L"{HOME}";

// Remembers a directory while the list has room. Without a heap copy it is
// simply not remembered: it is asked for again next time.
void remember_directory(const wchar_t *directory)
{
    if (known_directory_count >= KNOWN_DIRECTORIES_CAPACITY)
        return;
    size_t bytes = (wcslen(directory) + 1) * sizeof(wchar_t);
    wchar_t *copy = static_cast<wchar_t *>(malloc(bytes));
    if (copy == nullptr)
        return;
    wcscpy(copy, directory);
    known_directories[known_directory_count++] = copy;
}

// True when directory lies inside (not at) the directory inside.
static bool is_below(const wchar_t *directory, const wchar_t *inside)
{
    size_t length = wcslen(inside);
    return length > 0 && wcsncmp(directory, inside, length) == 0 && directory[length] == L'\\';
}

static bool is_below_known_directory(const wchar_t *directory)
{
    for (int i = 0; i < known_directory_count; ++i)
        if (is_below(directory, known_directories[i]))
            return true;
    return false;
}

bool create_directory_once(const wchar_t *directory)
{
    for (int i = 0; i < known_directory_count; ++i)
        if (wcscmp(known_directories[i], directory) == 0)
            return true;
    // A bare drive such as C: is no directory to create.
    if (directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0')
        return true;
    // The profile folder exists; it may not be creatable, and nothing
    // should try. Below a known directory (the target directory that the
    // parent made first of all) it can't be, so only a walk that climbs
    // above every known directory asks for it (and loads SHELL32 for it).
    if (!known_directories_seeded && !is_below_known_directory(directory)) {
        known_directories_seeded = true;
        static wchar_t home[PATH_CAPACITY];
        if (!expand_spec(home, home_spec, PATH_CAPACITY))
            fail_spec_expansion(home_spec);
        remember_directory(home);
        if (wcscmp(home, directory) == 0)
            return true;
    }
    if (!create_directory_call(directory, nullptr)) {
        if (last_system_error() != ERROR_ALREADY_EXISTS)
            return false;
        // Inside the target directory, which the parent made new and
        // private, a link where a folder goes is someone else's: it does
        // not count, so the file below it fails to open instead of being
        // written through it.
        DWORD attributes = GetFileAttributesW(directory);
        if (is_below(directory, target_directory) && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return false;
    }
    remember_directory(directory);
    return true;
}

// Position of the last backslash of text after its first unit, or 0 when
// there is none (a backslash in first place doesn't count).
static size_t last_separator(const wchar_t *text)
{
    for (size_t i = wcslen(text); i > 1; --i)
        if (text[i - 1] == L'\\')
            return i - 1;
    return 0;
}

// Tries the nearest directory first, then each parent in turn until one
// counts as existing (or there is no parent left), then makes the missing
// levels again top-down. Loops instead of recursing: a path of 4095 units
// may have 2047 levels.
bool ensure_parent_directories(const wchar_t *path)
{
    wchar_t directory[PATH_CAPACITY];
    copy_to_buffer(directory, path, PATH_CAPACITY);
    size_t cut = last_separator(directory);
    if (cut == 0)
        return true;
    directory[cut] = L'\0';

    // Every cut leaves its terminator in the buffer, so putting back the
    // backslash at the end of the current string yields the level below.
    int missing = 0;
    for (;;) {
        if (create_directory_once(directory)) {
            if (missing == 0)
                return true;
            directory[wcslen(directory)] = L'\\';
            break;
        }
        ++missing;
        cut = last_separator(directory);
        if (cut == 0)
            break;
        directory[cut] = L'\0';
    }
    // directory names the highest missing level.
    bool made = false;
    for (int level = missing; level >= 1; --level) {
        made = create_directory_once(directory);
        if (level > 1)
            directory[wcslen(directory)] = L'\\';
    }
    return made;
}
