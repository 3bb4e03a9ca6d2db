#include "payload/reusable_tree.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "child/cleanup.h"
#include "child/remove_tree.h"
#include "child/run_end.h"
#include "child/sweep.h"
#include "payload/attached_data.h"
#include "payload/digest.h"
#include "payload/target_directory.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"
#include "spec/run_identity.h"

static wchar_t digest_text[DIGEST_TEXT_LENGTH + 1];
static wchar_t final_directory[PATH_CAPACITY];
static wchar_t marker_path[PATH_CAPACITY];
// The held marker of the tree this run uses; open until the process ends.
static HANDLE held_marker = INVALID_HANDLE_VALUE;
static unsigned trash_serial;

enum tree_state { TREE_READY, TREE_ABSENT, TREE_DAMAGED, TREE_FOREIGN };

static void marker_of(const wchar_t *tree, wchar_t *path)
{
    copy_to_buffer(path, tree, PATH_CAPACITY);
    append_to_buffer(path, L"\\" MARKER_NAME, PATH_CAPACITY);
}

// Opens the final tree's marker for reading, sharing no delete, and keeps it
// open when it holds exactly this build's digest.
static bool hold_matching_marker()
{
    marker_of(final_directory, marker_path);
    HANDLE marker = CreateFileW(marker_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return false;
    char text[DIGEST_TEXT_LENGTH + 2];
    DWORD read = 0;
    bool matches = ReadFile(marker, text, sizeof text, &read, nullptr) && read == DIGEST_TEXT_LENGTH;
    for (DWORD i = 0; matches && i < read; ++i)
        matches = static_cast<wchar_t>(text[i]) == digest_text[i];
    if (!matches) {
        CloseHandle(marker);
        return false;
    }
    held_marker = marker;
    return true;
}

static tree_state look_at_tree()
{
    if (GetFileAttributesW(final_directory) == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? TREE_ABSENT : TREE_FOREIGN;
    }
    if (!sweep_owns_directory(final_directory))
        return TREE_FOREIGN;
    return hold_matching_marker() ? TREE_READY : TREE_DAMAGED;
}

// A launcher runs from the tree: its marker is open without delete sharing.
static bool tree_in_use(const wchar_t *tree)
{
    wchar_t path[PATH_CAPACITY];
    marker_of(tree, path);
    HANDLE marker = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(marker);
    return false;
}

// "<final>.<pid>.<suffix>": a sibling name that carries this live process's
// id, so that no other launcher takes it while this one runs.
static void sibling_name(wchar_t *path, const wchar_t *suffix)
{
    wchar_t tail[64];
    swprintf(tail, 64, L".%lu.%ls", GetCurrentProcessId(), suffix);
    copy_to_buffer(path, final_directory, PATH_CAPACITY);
    append_to_buffer(path, tail, PATH_CAPACITY);
}

// Renames a tree of the launcher's own away and removes it. True when the
// tree is no longer at its name (also when another launcher took it).
static bool take_away(const wchar_t *tree)
{
    if (tree_in_use(tree))
        return false;
    wchar_t trash[PATH_CAPACITY];
    wchar_t suffix[32];
    swprintf(suffix, 32, L"remove%u", ++trash_serial);
    sibling_name(trash, suffix);
    if (sweep_take_directory_to(tree, trash)) {
        remove_tree(trash);
        return true;
    }
    return GetFileAttributesW(tree) == INVALID_FILE_ATTRIBUTES;
}

static void write_marker()
{
    marker_of(target_directory, unpack_full_path);
    HANDLE marker = CreateFileW(unpack_full_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        fail_open_for_writing(unpack_full_path);
    char text[DIGEST_TEXT_LENGTH];
    for (int i = 0; i < DIGEST_TEXT_LENGTH; ++i)
        text[i] = static_cast<char>(digest_text[i]);
    DWORD written = 0;
    bool ok = WriteFile(marker, text, DIGEST_TEXT_LENGTH, &written, nullptr) && written == DIGEST_TEXT_LENGTH;
    CloseHandle(marker);
    if (!ok)
        fail_unpack_file();
}

// A private sibling with a fresh random name becomes target_directory.
static void make_sibling()
{
    for (int attempt = 1;; ++attempt) {
        uint8_t bytes[RANDOM_BYTES];
        wchar_t random[RANDOM_TEXT_LENGTH + 1];
        make_random_bytes(bytes);
        encode_base64url(bytes, random);
        sibling_name(target_directory, random);
        DWORD code = create_target_directory();
        if (code == ERROR_SUCCESS)
            return;
        if (code != ERROR_ALREADY_EXISTS || attempt == TARGET_DIRECTORY_ATTEMPTS)
            fail_create_target_directory(code);
    }
}

// Unpacks into a sibling, marks it complete and renames it to the final
// name. A console event until the rename removes the sibling and ends the
// run, as in the default mode. False when another tree took the name
// first; the sibling is then gone.
static bool unpack_and_rename()
{
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
        fail_with_message("Error, failed to register signal handler.");
    make_sibling();
    application_dll_path[0] = L'\0';
    open_attached_data();
    unpack_files(false);
    close_attached_data();
    write_marker();
    // The application gets the console events from here on, as in a child.
    SetConsoleCtrlHandler(console_control_handler, FALSE);
    stop_run_if_requested();

    wchar_t sibling[PATH_CAPACITY];
    copy_to_buffer(sibling, target_directory, PATH_CAPACITY);
    close_target_handles();
    bool renamed = MoveFileExW(sibling, final_directory, 0) != FALSE;
    // From here on no failure removes anything: the tree is kept.
    remove_target_on_exit = false;
    copy_to_buffer(target_directory, final_directory, PATH_CAPACITY);
    if (!renamed)
        remove_tree(sibling);
    return renamed;
}

bool prepare_reusable_tree()
{
    format_digest(attached_data_digest(quelta_attached_data, quelta_attached_data_length), digest_text);
    copy_to_buffer(final_directory, target_directory, PATH_CAPACITY);
    bool made = false;
    for (int attempt = 0; attempt < TREE_ATTEMPTS; ++attempt) {
        tree_state state = look_at_tree();
        if (state == TREE_READY)
            return made;
        if (state == TREE_FOREIGN)
            fail_create_target_directory(ERROR_ALREADY_EXISTS);
        if (state == TREE_DAMAGED && !take_away(final_directory))
            fail_create_target_directory(ERROR_SHARING_VIOLATION);
        made = unpack_and_rename() || made;
    }
    fail_create_target_directory(ERROR_ALREADY_EXISTS);
}

static bool is_lower_hex(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

// A tree of another digest made before this one (an older build's: a
// newer build's tree stays when an older build's run ends), or
// "<digest>.<pid>.<anything>" of a launcher that has ended.
static bool is_old_entry(const wchar_t *name, const FILETIME *made, const FILETIME *own_made)
{
    size_t hex = 0;
    while (hex < DIGEST_TEXT_LENGTH && is_lower_hex(name[hex]))
        ++hex;
    if (hex != DIGEST_TEXT_LENGTH)
        return false;
    if (name[hex] == L'\0')
        return wcscmp(name, digest_text) != 0 && CompareFileTime(made, own_made) < 0;
    if (name[hex] != L'.')
        return false;
    const wchar_t *at = name + hex + 1;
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
    // Only the layout --reuse makes: the tree named by its digest.
    const wchar_t *slash = wcsrchr(final_directory, L'\\');
    if (slash == nullptr || wcscmp(slash + 1, digest_text) != 0)
        return;
    size_t parent_length = static_cast<size_t>(slash - final_directory) + 1;
    wchar_t path[PATH_CAPACITY];
    copy_to_buffer(path, final_directory, PATH_CAPACITY);
    path[parent_length] = L'\0';
    append_to_buffer(path, L"*", PATH_CAPACITY);
    WIN32_FILE_ATTRIBUTE_DATA own;
    if (!GetFileAttributesExW(final_directory, GetFileExInfoStandard, &own))
        return;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(path, &data);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            !is_old_entry(data.cFileName, &data.ftCreationTime, &own.ftCreationTime))
            continue;
        path[parent_length] = L'\0';
        append_to_buffer(path, data.cFileName, PATH_CAPACITY);
        take_away(path);
    } while (FindNextFileW(search, &data));
    FindClose(search);
}
