#include "payload/reusable_tree.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "child/cleanup.h"
#include "child/remove_tree.h"
#include "child/run_end.h"
#include "child/sweep.h"
#include "payload/digest.h"
#include "payload/target_directory.h"
#include "payload/tree_place.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/handle_files.h"
#include "platform/pinned_descend.h"
#include "platform/private_directory.h"
#include "platform/process_token.h"
#include "platform/run_state.h"
#include "platform/settings.h"
#include "spec/run_identity.h"

// The tree's name inside tree_parent, with this token's suffix.
static wchar_t tree_name[PATH_CAPACITY];
static size_t tree_name_length;
// The tree this run uses, held from the moment it is found or made until
// the process ends: no delete access and no delete sharing, so that other
// launchers can hold it too and nobody can rename or remove it.
static HANDLE held_tree = INVALID_HANDLE_VALUE;
static unsigned trash_serial;

enum { HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE };
enum tree_state { TREE_READY, TREE_ABSENT, TREE_DAMAGED, TREE_BUSY, TREE_FOREIGN };
// A tree another launcher holds with delete access for a moment (renaming
// it into place or away) is looked at again after this pause.
enum { BUSY_PAUSE_MS = 20 };

bool name_tree_for_token(wchar_t *path, size_t capacity, bool elevated)
{
    size_t length = wcslen(path), suffix = wcslen(TREE_USER_SUFFIX);
    if (elevated)
        return true;
    if (length + suffix >= capacity)
        return false;
    wmemcpy(path + length, TREE_USER_SUFFIX, suffix + 1);
    return true;
}

// parent.path + "\" + name into path.
static void path_in_parent(wchar_t *path, const wchar_t *name)
{
    copy_to_buffer(path, tree_parent.path, PATH_CAPACITY);
    append_to_buffer(path, L"\\", PATH_CAPACITY);
    append_to_buffer(path, name, PATH_CAPACITY);
}

// Opens the entry name of the parent and keeps it when it is a plain
// directory of the launcher's own.
static HANDLE open_own_entry(const wchar_t *name, size_t length, DWORD access, DWORD *code)
{
    HANDLE entry =
        open_relative(pinned_handle(&tree_parent), name, length, access | READ_CONTROL, HOLD_SHARE, RELATIVE_ANY);
    *code = entry == INVALID_HANDLE_VALUE ? GetLastError() : DWORD(ERROR_SUCCESS);
    if (entry == INVALID_HANDLE_VALUE)
        return entry;
    if (!is_plain_child_directory(&tree_parent, entry, name, length) || !sweep_owns_directory_handle(entry)) {
        CloseHandle(entry);
        *code = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    return entry;
}

// True when the tree's marker, read by handle, holds exactly this build's
// digest: no more, no less.
static bool marker_matches(HANDLE tree)
{
    HANDLE marker =
        open_relative(tree, MARKER_NAME, wcslen(MARKER_NAME), GENERIC_READ, FILE_SHARE_READ, RELATIVE_NON_DIRECTORY);
    if (marker == INVALID_HANDLE_VALUE)
        return false;
    char text[DIGEST_TEXT_LENGTH + 2];
    DWORD read = 0;
    bool matches = ReadFile(marker, text, sizeof text, &read, nullptr) && read == DIGEST_TEXT_LENGTH;
    CloseHandle(marker);
    for (DWORD i = 0; matches && i < read; ++i)
        matches = static_cast<wchar_t>(text[i]) == quelta_setting_tree_digest[i];
    return matches;
}

static tree_state look_at_tree()
{
    DWORD code = ERROR_SUCCESS;
    HANDLE tree = open_own_entry(tree_name, tree_name_length, HOLD_DIRECTORY_ACCESS, &code);
    if (tree == INVALID_HANDLE_VALUE)
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? TREE_ABSENT
               : code == ERROR_SHARING_VIOLATION                            ? TREE_BUSY
                                                                            : TREE_FOREIGN;
    if (!marker_matches(tree)) {
        CloseHandle(tree);
        return TREE_DAMAGED;
    }
    held_tree = tree;
    return TREE_READY;
}

// "<tree name>.<pid>.<suffix>": a sibling name that carries this live
// process's id, so that no other launcher takes it while this one runs.
static void sibling_name(wchar_t *name, const wchar_t *suffix)
{
    wchar_t tail[64];
    swprintf(tail, 64, L".%lu.%ls", GetCurrentProcessId(), suffix);
    copy_to_buffer(name, tree_name, PATH_CAPACITY);
    append_to_buffer(name, tail, PATH_CAPACITY);
}

// Takes the parent's entry name (a directory of the launcher's own) away:
// renamed by handle to a sibling name, then removed. False when it is
// still there: in use (held by a launcher running from it), or not the
// launcher's own.
static bool take_away(const wchar_t *name)
{
    DWORD code = ERROR_SUCCESS;
    HANDLE entry = open_own_entry(name, wcslen(name), HOLD_DIRECTORY_ACCESS | DELETE, &code);
    if (entry == INVALID_HANDLE_VALUE)
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    wchar_t trash[PATH_CAPACITY];
    wchar_t suffix[32];
    swprintf(suffix, 32, L"remove%u", ++trash_serial);
    sibling_name(trash, suffix);
    bool moved = rename_relative(entry, pinned_handle(&tree_parent), trash, wcslen(trash));
    // Removed through the handle that checked and moved it; where a deleted
    // directory keeps its name until its last handle closes, it goes then.
    if (moved)
        remove_held_tree(entry);
    CloseHandle(entry);
    return moved;
}

static void write_marker()
{
    path_in_parent(unpack_full_path, tree_name);
    append_to_buffer(unpack_full_path, L"\\" MARKER_NAME, PATH_CAPACITY);
    HANDLE marker =
        create_relative_file(target_directory_handle, MARKER_NAME, wcslen(MARKER_NAME), GENERIC_WRITE, 0);
    if (marker == INVALID_HANDLE_VALUE)
        fail_open_for_writing(unpack_full_path);
    char text[DIGEST_TEXT_LENGTH];
    for (int i = 0; i < DIGEST_TEXT_LENGTH; ++i)
        text[i] = static_cast<char>(quelta_setting_tree_digest[i]);
    DWORD written = 0;
    bool ok = WriteFile(marker, text, DIGEST_TEXT_LENGTH, &written, nullptr) && written == DIGEST_TEXT_LENGTH;
    CloseHandle(marker);
    if (!ok)
        fail_unpack_file();
}

// A private sibling with a fresh random name, made relative to the parent
// and held with delete access (for its rename): it becomes the target
// directory. False when none can be made.
static bool make_sibling(wchar_t *name)
{
    SECURITY_ATTRIBUTES *attributes = private_directory_attributes();
    if (attributes == nullptr)
        return false;
    for (int attempt = 0; attempt < TARGET_DIRECTORY_ATTEMPTS; ++attempt) {
        uint8_t bytes[RANDOM_BYTES];
        wchar_t random[RANDOM_TEXT_LENGTH + 1];
        make_random_bytes(bytes);
        encode_base64url(bytes, random);
        sibling_name(name, random);
        HANDLE sibling =
            create_relative_directory(pinned_handle(&tree_parent), name, wcslen(name),
                                      attributes->lpSecurityDescriptor, HOLD_DIRECTORY_ACCESS | DELETE, HOLD_SHARE);
        if (sibling != INVALID_HANDLE_VALUE) {
            // The unpacking makes everything relative to this handle; a
            // failure's clean-up removes the sibling by its name in the
            // held parent.
            target_directory_handle = sibling;
            target_parent_handle = pinned_handle(&tree_parent);
            path_in_parent(target_directory, name);
            // From here on the clean-up may remove the sibling.
            remove_target_on_exit = true;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// The renamed tree, held as a found tree is held. The handle that made it
// has delete access, which no holder's sharing allows: a second handle that
// shares delete bridges from it to the hold, so that the tree is never
// without a handle of this run.
static bool hold_made_tree()
{
    HANDLE bridge = ReOpenFile(target_directory_handle, HOLD_DIRECTORY_ACCESS, HOLD_SHARE | FILE_SHARE_DELETE,
                               FILE_FLAG_BACKUP_SEMANTICS);
    CloseHandle(target_directory_handle);
    target_directory_handle = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    held_tree = open_own_entry(tree_name, tree_name_length, HOLD_DIRECTORY_ACCESS, &code);
    if (bridge != INVALID_HANDLE_VALUE)
        CloseHandle(bridge);
    return held_tree != INVALID_HANDLE_VALUE;
}

enum made_result { MADE_TREE, MADE_LOST_RACE, MADE_NOTHING };

// Unpacks into a sibling, marks it complete and renames it to the tree's
// name by handle. A console event until the rename removes the sibling and
// ends the run, as in the default mode. MADE_LOST_RACE when another tree
// took the name first; the sibling is then gone.
static made_result unpack_and_rename()
{
    wchar_t sibling[PATH_CAPACITY];
    if (!make_sibling(sibling))
        return MADE_NOTHING;
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
        fail_with_message("Error, failed to register signal handler.");
    application_dll_path[0] = L'\0';
    open_attached_data();
    unpack_files(false);
    close_attached_data();
    // Last: a tree with its marker holds every file.
    write_marker();
    // The application gets the console events from here on, as in a child.
    SetConsoleCtrlHandler(console_control_handler, FALSE);
    stop_run_if_requested();

    bool renamed =
        rename_relative(target_directory_handle, pinned_handle(&tree_parent), tree_name, tree_name_length);
    DWORD code = GetLastError();
    // From here on no failure removes anything: the tree is kept.
    remove_target_on_exit = false;
    if (renamed) {
        path_in_parent(target_directory, tree_name);
        return hold_made_tree() ? MADE_TREE : MADE_NOTHING;
    }
    path_in_parent(target_directory, sibling);
    remove_held_tree(target_directory_handle);
    CloseHandle(target_directory_handle);
    target_directory_handle = INVALID_HANDLE_VALUE;
    return code == ERROR_ALREADY_EXISTS ? MADE_LOST_RACE : MADE_NOTHING;
}

// Finds or makes the tree; a damaged tree of the launcher's own is taken
// away first. take_found: the tree at the name is taken away even when
// complete (its main.dll did not load).
static tree_outcome find_or_make(bool take_found)
{
    for (int attempt = 0; attempt < TREE_ATTEMPTS; ++attempt) {
        tree_state state = look_at_tree();
        if (state == TREE_READY && !take_found) {
            path_in_parent(target_directory, tree_name);
            return TREE_FOUND;
        }
        if (state == TREE_READY) {
            CloseHandle(held_tree);
            held_tree = INVALID_HANDLE_VALUE;
            state = TREE_DAMAGED;
            take_found = false;
        }
        if (state == TREE_BUSY) {
            Sleep(BUSY_PAUSE_MS);
            continue;
        }
        if (state == TREE_FOREIGN)
            return TREE_UNUSABLE;
        if (state == TREE_DAMAGED && !take_away(tree_name))
            return TREE_UNUSABLE;
        made_result result = unpack_and_rename();
        if (result == MADE_NOTHING)
            return TREE_UNUSABLE;
        if (result == MADE_TREE)
            return TREE_MADE;
    }
    return TREE_UNUSABLE;
}

tree_outcome prepare_reusable_tree()
{
    if (!digest_text_well_formed(quelta_setting_tree_digest))
        return TREE_UNUSABLE;
    const process_token *token = current_process_token();
    if (token == nullptr || !name_tree_for_token(target_directory, PATH_CAPACITY, token->elevated))
        return TREE_UNUSABLE;
    wchar_t *slash = wcsrchr(target_directory, L'\\');
    if (slash == nullptr || slash[1] == L'\0')
        return TREE_UNUSABLE;
    copy_to_buffer(tree_name, slash + 1, PATH_CAPACITY);
    tree_name_length = wcslen(tree_name);
    wchar_t parent[PATH_CAPACITY];
    copy_to_buffer(parent, target_directory, PATH_CAPACITY);
    // "C:\name" keeps the root's backslash.
    size_t cut = static_cast<size_t>(slash - target_directory);
    parent[cut == 2 && parent[1] == L':' ? 3 : cut] = L'\0';
    if (!pin_tree_parent(parent, token->elevated, spec_names_user_folder(quelta_setting_target_spec)))
        return TREE_UNUSABLE;
    return find_or_make(false);
}

tree_outcome renew_reusable_tree()
{
    if (held_tree != INVALID_HANDLE_VALUE)
        CloseHandle(held_tree);
    held_tree = INVALID_HANDLE_VALUE;
    // The failure paths of the new unpack may remove its sibling again.
    InterlockedExchange(&target_removal_started, 0);
    return find_or_make(true);
}

static bool is_lower_hex(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

// A tree of another digest made before this one (an older build's: a
// newer build's tree stays when an older build's run ends), or
// "<digest><suffix>.<pid>.<anything>" of a launcher that has ended; only
// names with this token's suffix.
static bool is_old_entry(const wchar_t *name, const FILETIME *made, const FILETIME *own_made)
{
    size_t hex = 0;
    while (hex < DIGEST_TEXT_LENGTH && is_lower_hex(name[hex]))
        ++hex;
    if (hex != DIGEST_TEXT_LENGTH)
        return false;
    size_t suffix = tree_name_length - DIGEST_TEXT_LENGTH;
    if (wcsncmp(name + hex, tree_name + DIGEST_TEXT_LENGTH, suffix) != 0)
        return false;
    const wchar_t *at = name + hex + suffix;
    if (*at == L'\0')
        return wcscmp(name, tree_name) != 0 && CompareFileTime(made, own_made) < 0;
    if (*at++ != L'.')
        return false;
    unsigned long long pid = 0;
    size_t digits = 0;
    for (; at[digits] >= L'0' && at[digits] <= L'9' && digits <= 10; ++digits)
        pid = pid * 10 + static_cast<unsigned>(at[digits] - L'0');
    if (digits == 0 || digits > 10 || at[digits] != L'.' || pid > MAXDWORD)
        return false;
    DWORD id = static_cast<DWORD>(pid);
    return id != GetCurrentProcessId() && sweep_process_is_gone(id);
}

void sweep_old_trees()
{
    // Only the layout --reuse makes: the tree named by its digest and this
    // token's suffix.
    const wchar_t *suffix = tree_name + DIGEST_TEXT_LENGTH;
    if (tree_name_length < DIGEST_TEXT_LENGTH ||
        wcsncmp(tree_name, quelta_setting_tree_digest, DIGEST_TEXT_LENGTH) != 0 ||
        (*suffix != L'\0' && wcscmp(suffix, TREE_USER_SUFFIX) != 0))
        return;
    FILE_BASIC_INFO own;
    if (held_tree == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandleEx(held_tree, FileBasicInfo, &own, sizeof own))
        return;
    FILETIME own_made = {own.CreationTime.LowPart, static_cast<DWORD>(own.CreationTime.HighPart)};
    // Listed through the held product folder, never by its path again.
    static directory_listing listing;
    start_listing(&listing, pinned_handle(&tree_parent));
    directory_entry entry;
    wchar_t name[MAX_PATH + 1];
    while (next_listed_entry(&listing, &entry)) {
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || entry.length > MAX_PATH)
            continue;
        wmemcpy(name, entry.name, entry.length);
        name[entry.length] = L'\0';
        if (is_old_entry(name, &entry.created, &own_made))
            take_away(name);
    }
}
