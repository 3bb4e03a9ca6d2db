#include "payload/target_tree.h"

#include <stdlib.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/handle_files.h"
#include "platform/pinned_path.h"
#include "platform/private_directory.h"
#include "platform/process_token.h"
#include "platform/run_state.h"

enum {
    // Levels made between the pinned directory and the target directory.
    MADE_LEVELS_CAPACITY = 64,
    HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE,
};

// Held from the first attempt that pins it to the end of the run.
static pinned_directory pinned_parent;
// Levels a deeper spec needs below the pinned directory, made by this run.
static HANDLE made_levels[MADE_LEVELS_CAPACITY];
static int made_level_count;
// The directory that holds the target directory, and the target's name.
static HANDLE target_above = INVALID_HANDLE_VALUE;
static const wchar_t *target_name;
static size_t target_name_length;

// Folders inside the target directory, slot for slot with
// held_folder_handles: their names below it (copies in folder_names), the
// slot of the folder above (NO_FOLDER: the target directory) and the entry
// whose file first needed it. Several threads make files at once: the
// table and the making of folders are under folders_lock.
enum { NO_FOLDER = -1, FOLDER_NAMES_CAPACITY = 256 * 1024 };
struct held_folder_slot {
    size_t name_at;
    size_t length;
    int above;
    size_t made_by;
};
static held_folder_slot folder_slots[HELD_FOLDERS_CAPACITY];
static wchar_t *folder_names;
static size_t folder_names_used;
static SRWLOCK folders_lock = SRWLOCK_INIT;

// The volume check of an elevated run goes on a thread of its own while
// the run makes its directory and unpacks: under Wine the file system's
// attributes come from the mount manager, another process, at several
// times the cost of all the rest of making the directory. Nothing is
// loaded from the directory before the answer is in
// (finish_target_volume_check, before the child is started).
static HANDLE volume_check_thread;
static volatile LONG volume_refused;

static DWORD WINAPI check_volume(void *)
{
    InterlockedExchange(&volume_refused, pinned_on_secure_volume(&pinned_parent) ? 0 : 1);
    return 0;
}

// On its own thread when one can be started, else here and now.
static void start_volume_check()
{
    volume_check_thread = CreateThread(nullptr, 64 << 10, check_volume, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                       nullptr);
    if (volume_check_thread == nullptr)
        check_volume(nullptr);
}

DWORD finish_target_volume_check()
{
    if (volume_check_thread != nullptr) {
        WaitForSingleObject(volume_check_thread, INFINITE);
        CloseHandle(volume_check_thread);
        volume_check_thread = nullptr;
    }
    return InterlockedCompareExchange(&volume_refused, 0, 0) != 0 ? DWORD(ERROR_NOT_SUPPORTED) : DWORD(ERROR_SUCCESS);
}

static void release_attempt()
{
    // The check reads the pinned levels that go below.
    finish_target_volume_check();
    InterlockedExchange(&volume_refused, 0);
    close_held_folders();
    while (made_level_count > 0)
        CloseHandle(made_levels[--made_level_count]);
    if (target_directory_handle != INVALID_HANDLE_VALUE)
        CloseHandle(target_directory_handle);
    target_directory_handle = INVALID_HANDLE_VALUE;
    target_parent_handle = INVALID_HANDLE_VALUE;
    release_pinned(&pinned_parent);
}

static DWORD fail_attempt(DWORD code)
{
    release_attempt();
    return code;
}

// Pins the deepest existing directory above path (fully qualified) and
// gives the place of the backslash in front of the first level below it,
// or 0 with the last error. A drive's root is pinned as "C:\".
static size_t pin_deepest_existing(wchar_t *path)
{
    size_t cut = wcslen(path);
    for (;;) {
        while (cut > 0 && path[cut - 1] != L'\\')
            --cut;
        if (cut <= 1) {
            SetLastError(ERROR_BAD_PATHNAME);
            return 0;
        }
        size_t separator = cut - 1;
        bool root = separator == 2 && path[1] == L':';
        size_t end = root ? separator + 1 : separator;
        wchar_t saved = path[end];
        path[end] = L'\0';
        bool pinned = pin_directory(&pinned_parent, path);
        path[end] = saved;
        if (pinned)
            return separator;
        DWORD code = GetLastError();
        if (root || (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND))
            return 0;
        cut = separator;
    }
}

DWORD make_target_tree()
{
    release_attempt();
    SECURITY_ATTRIBUTES *attributes = private_directory_attributes();
    if (attributes == nullptr)
        return last_system_error();
    const process_token *token = current_process_token();
    if (token == nullptr)
        return last_system_error();

    size_t start = pin_deepest_existing(target_directory);
    if (start == 0)
        return fail_attempt(last_system_error());
    // Code that an elevated run loads must not come from where others can
    // change it: a network share, a removable disk, a volume without ACLs.
    // The system's own volume needs no question (nor a thread to ask it).
    if (token->elevated && !pinned_on_system_volume(&pinned_parent))
        start_volume_check();

    // Each missing level relative to the one above, the last one the
    // target directory itself, all new and private.
    wchar_t final[PATH_CAPACITY];
    copy_to_buffer(final, pinned_parent.path, PATH_CAPACITY);
    HANDLE above = pinned_handle(&pinned_parent);
    const wchar_t *next = target_directory + start;
    while (*next == L'\\') {
        const wchar_t *name = next + 1;
        const wchar_t *end = wcschr(name, L'\\');
        size_t length = end != nullptr ? static_cast<size_t>(end - name) : wcslen(name);
        bool last = end == nullptr;
        HANDLE made = create_relative_directory(above, name, length, attributes->lpSecurityDescriptor,
                                                HOLD_DIRECTORY_ACCESS, HOLD_SHARE);
        if (made == INVALID_HANDLE_VALUE)
            return fail_attempt(GetLastError());
        if (last) {
            target_directory_handle = made;
            target_above = above;
            target_parent_handle = above;
            target_name_length = length;
        } else {
            if (made_level_count == MADE_LEVELS_CAPACITY) {
                CloseHandle(made);
                return fail_attempt(ERROR_FILENAME_EXCED_RANGE);
            }
            made_levels[made_level_count++] = made;
        }
        // A volume's root ends with its backslash already.
        size_t used = wcslen(final);
        if (used > 0 && final[used - 1] == L'\\')
            --used;
        if (used + 1 + length >= PATH_CAPACITY)
            return fail_attempt(ERROR_FILENAME_EXCED_RANGE);
        final[used] = L'\\';
        wmemcpy(final + used + 1, name, length);
        final[used + 1 + length] = L'\0';
        above = made;
        next = name + length;
    }
    if (target_directory_handle == INVALID_HANDLE_VALUE)
        return fail_attempt(ERROR_INVALID_NAME);
    // From here on the run names the directory by where it really is.
    copy_to_buffer(target_directory, final, PATH_CAPACITY);
    target_name = target_directory + wcslen(target_directory) - target_name_length;
    return ERROR_SUCCESS;
}

HANDLE open_target_for_child()
{
    // Its own open of the same directory (the name inside the held
    // directory above, which nobody can rename meanwhile): no access that
    // takes part in sharing checks, every sharing allowed, so that it never
    // stands in the way of the removal, wherever it is inherited to.
    HANDLE directory = open_relative(target_above, target_name, target_name_length, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, RELATIVE_DIRECTORY);
    if (directory == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // Made inheritable by one request to the system where setting the flag
    // takes two (Wine asks for the old flags first); the source handle goes
    // either way.
    HANDLE inheritable = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), directory, GetCurrentProcess(), &inheritable, 0, TRUE,
                         DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
        return INVALID_HANDLE_VALUE;
    return inheritable;
}

// The held folder's slot of the name (length units below the target
// directory), or NO_FOLDER.
static int held_folder(const wchar_t *name, size_t length)
{
    for (int i = 0; i < held_folder_count; ++i)
        if (folder_slots[i].length == length && wmemcmp(folder_names + folder_slots[i].name_at, name, length) == 0)
            return i;
    return NO_FOLDER;
}

// Holds folder in a new slot; false (the caller keeps the handle) when the
// table or its names are full.
static bool hold_folder(const wchar_t *name, size_t length, HANDLE folder, int above, size_t entry)
{
    if (held_folder_count == HELD_FOLDERS_CAPACITY)
        return false;
    if (folder_names == nullptr)
        folder_names = static_cast<wchar_t *>(malloc(FOLDER_NAMES_CAPACITY * sizeof(wchar_t)));
    if (folder_names == nullptr || FOLDER_NAMES_CAPACITY - folder_names_used < length)
        return false;
    wmemcpy(folder_names + folder_names_used, name, length);
    folder_slots[held_folder_count] = {folder_names_used, length, above, entry};
    folder_names_used += length;
    held_folder_handles[held_folder_count++] = folder;
    return true;
}

static HANDLE folder_handle(int slot)
{
    return slot == NO_FOLDER ? target_directory_handle : held_folder_handles[slot];
}

// A folder already at the name (the same folder named twice in other
// letter cases) counts only when it is a plain directory by its handle and,
// where the system shows a link only by its path (Wine follows a Unix link
// whatever the flags say, and the handle shows its target), by its path
// too: a look that refuses, never one that is used.
static HANDLE open_existing_folder(HANDLE above, const wchar_t *path, size_t prefix, const wchar_t *name,
                                   size_t length)
{
    HANDLE folder = open_relative(above, name, length, HOLD_DIRECTORY_ACCESS, HOLD_SHARE, RELATIVE_DIRECTORY);
    if (folder == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    wchar_t full[PATH_CAPACITY];
    size_t base = wcslen(target_directory);
    DWORD by_path = INVALID_FILE_ATTRIBUTES;
    if (base + 1 + prefix < PATH_CAPACITY) {
        wmemcpy(full, target_directory, base);
        full[base] = L'\\';
        wmemcpy(full + base + 1, path, prefix);
        full[base + 1 + prefix] = L'\0';
        by_path = GetFileAttributesW(full);
    }
    if (!is_plain_directory_handle(folder) || by_path == INVALID_FILE_ATTRIBUTES ||
        (by_path & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(folder);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

// The folder of the first prefix units of path, made or opened relative to
// the one above (held or given), for the file of entry. It is held when the
// table has room and *slot gives its slot; otherwise *slot is NO_FOLDER and
// *temporary is set: the caller closes it.
static HANDLE folder_of(const wchar_t *path, size_t prefix, size_t entry, int *slot, bool *temporary)
{
    *temporary = false;
    *slot = NO_FOLDER;
    if (prefix == 0)
        return target_directory_handle;
    int held = held_folder(path, prefix);
    if (held != NO_FOLDER) {
        // Needed by an earlier entry than the one that made it (files are
        // made on several threads): it, and every folder above, stay when
        // the later entries are taken back.
        for (int up = held; up != NO_FOLDER; up = folder_slots[up].above)
            if (folder_slots[up].made_by > entry)
                folder_slots[up].made_by = entry;
        *slot = held;
        return held_folder_handles[held];
    }
    size_t start = prefix;
    while (start > 0 && path[start - 1] != L'\\')
        --start;
    bool above_temporary = false;
    int above_slot = NO_FOLDER;
    HANDLE above = folder_of(path, start == 0 ? 0 : start - 1, entry, &above_slot, &above_temporary);
    if (above == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    const wchar_t *name = path + start;
    size_t length = prefix - start;
    HANDLE folder = create_relative_directory(above, name, length, nullptr, HOLD_DIRECTORY_ACCESS, HOLD_SHARE);
    if (folder == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ALREADY_EXISTS)
        folder = open_existing_folder(above, path, prefix, name, length);
    DWORD code = GetLastError();
    if (above_temporary)
        CloseHandle(above);
    if (folder == INVALID_HANDLE_VALUE) {
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    // Only a held folder above can be found again to undo this one.
    if (!above_temporary && hold_folder(path, prefix, folder, above_slot, entry))
        *slot = held_folder_count - 1;
    else
        *temporary = true;
    return folder;
}

void start_tree_files()
{
    close_held_folders();
    folder_names_used = 0;
}

HANDLE create_tree_file(const wchar_t *name, size_t length, size_t entry, int *folder_slot)
{
    size_t prefix = length;
    while (prefix > 0 && name[prefix - 1] != L'\\')
        --prefix;
    bool temporary = false;
    AcquireSRWLockExclusive(&folders_lock);
    HANDLE folder = folder_of(name, prefix == 0 ? 0 : prefix - 1, entry, folder_slot, &temporary);
    ReleaseSRWLockExclusive(&folders_lock);
    if (folder == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // DELETE: a file made ahead of a failing entry is taken back.
    HANDLE file =
        create_relative_file(folder, name + prefix, length - prefix, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE);
    DWORD code = GetLastError();
    if (temporary)
        CloseHandle(folder);
    SetLastError(code);
    return file;
}

bool delete_tree_file(int folder_slot, const wchar_t *name, size_t length)
{
    if (folder_slot == NO_FOLDER && wmemchr(name, L'\\', length) != nullptr)
        return false;
    const wchar_t *leaf = name + length;
    while (leaf > name && leaf[-1] != L'\\')
        --leaf;
    HANDLE file = open_relative(folder_handle(folder_slot), leaf, length - static_cast<size_t>(leaf - name),
                                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, RELATIVE_NON_DIRECTORY);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool deleted = delete_by_handle(file);
    CloseHandle(file);
    return deleted;
}

void remove_folders_made_after(size_t entry)
{
    // Slots are taken in the order the folders were made, each after the
    // one above it: backwards, a folder goes before the one that holds it.
    int kept = 0;
    for (int i = held_folder_count - 1; i >= 0; --i) {
        if (folder_slots[i].made_by <= entry)
            continue;
        CloseHandle(held_folder_handles[i]);
        held_folder_handles[i] = INVALID_HANDLE_VALUE;
        const held_folder_slot &slot = folder_slots[i];
        const wchar_t *name = folder_names + slot.name_at;
        size_t leaf = slot.length;
        while (leaf > 0 && name[leaf - 1] != L'\\')
            --leaf;
        HANDLE folder = open_relative(folder_handle(slot.above), name + leaf, slot.length - leaf,
                                      DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, RELATIVE_DIRECTORY);
        if (folder == INVALID_HANDLE_VALUE)
            continue;
        delete_by_handle(folder);
        CloseHandle(folder);
    }
    for (int i = 0; i < held_folder_count; ++i)
        if (held_folder_handles[i] != INVALID_HANDLE_VALUE) {
            folder_slots[kept] = folder_slots[i];
            held_folder_handles[kept++] = held_folder_handles[i];
        }
    held_folder_count = kept;
}
