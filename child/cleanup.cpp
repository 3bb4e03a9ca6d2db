#include "child/cleanup.h"

#include <winternl.h>

#include <stdlib.h>
#include <wchar.h>

#include "child/launch.h"
#include "child/remove_tree.h"
#include "child/run_end.h"
#include "platform/handle_files.h"
#include "platform/handle_place.h"
#include "platform/run_state.h"
#include "platform/system_library.h"

bool is_ending_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return true;
    default:
        return false;
    }
}

BOOL WINAPI console_control_handler(DWORD event)
{
    if (!is_ending_console_event(event))
        return FALSE;
    DWORD exit_code = 0;
    if (console_event_shutdown(event, &exit_code))
        exit(static_cast<int>(exit_code));
    // The main thread ends the process; returning would let the next
    // handler in the chain end it first, with a code of its own.
    wait_for_run_end();
}

DWORD grace_period_for_event(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return SESSION_END_GRACE_MS;
    default:
        return CHILD_GRACE_MS;
    }
}

static DWORD stop_child_and_remove(DWORD grace_ms);

bool console_event_shutdown(DWORD event, DWORD *exit_code)
{
    InterlockedExchange(&stop_requested, 1);
    // No child published yet: the main thread meets the flag at its next
    // check and ends the run there.
    if (InterlockedCompareExchangePointer(&child_process_handle, nullptr, nullptr) == nullptr)
        return false;
    if (!claim_run_end())
        return false;
    *exit_code = stop_child_and_remove(grace_period_for_event(event));
    return true;
}

// A child not yet resumed never runs; one that runs gets its grace period.
// Whatever the child ended with is the code the parent ends with.
static DWORD stop_child(HANDLE child, DWORD grace_ms)
{
    bool resumed = InterlockedCompareExchange(&child_resumed, 0, 0) != 0;
    if (!resumed || WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) {
        TerminateProcess(child, STATUS_CONTROL_C_EXIT);
        WaitForSingleObject(child, grace_ms);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(child, &code))
        return 1;
    return code == STILL_ACTIVE ? STATUS_CONTROL_C_EXIT : code;
}

static DWORD stop_child_and_remove(DWORD grace_ms)
{
    // The handle is taken, not just read: the thread that got it is the
    // only one to use and close it.
    DWORD exit_code = STATUS_CONTROL_C_EXIT;
    HANDLE child = take_child_process_handle();
    if (child != nullptr) {
        exit_code = stop_child(child, grace_ms);
        CloseHandle(child);
    }
    remove_target_directory();
    return exit_code;
}

DWORD shutdown_cleanup()
{
    return stop_child_and_remove(CHILD_GRACE_MS);
}

// The directory the run held, as the file system knows it: its volume, as
// its final path names it, and its id on that volume. (Not the volume's
// serial number: under Wine that is a request to the mount manager, another
// process, at several times the cost of the whole removal. An entry opened
// by its name inside a held directory without following a reparse point is
// on that directory's volume on Windows anyway; where an open follows a
// link, Wine, the volume part of the final path tells the volumes apart as
// Wine's serial numbers do: one per drive.)
struct held_identity {
    bool known;
    LARGE_INTEGER id;
    wchar_t volume[VOLUME_ROOT_CAPACITY];
};

typedef NTSTATUS(NTAPI *query_information_function)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);

// FileInternalInformation: the id alone, which the file system answers
// without asking for the volume.
enum { CLASS_FILE_INTERNAL = 6 };

static bool read_file_id(HANDLE handle, LARGE_INTEGER *id)
{
    query_information_function query =
        system_call<query_information_function>(L"ntdll.dll", "NtQueryInformationFile");
    IO_STATUS_BLOCK io;
    return query != nullptr &&
           NT_SUCCESS(query(handle, &io, id, sizeof *id, static_cast<FILE_INFORMATION_CLASS>(CLASS_FILE_INTERNAL)));
}

static void read_identity(HANDLE handle, held_identity *identity)
{
    identity->known =
        handle != INVALID_HANDLE_VALUE && read_file_id(handle, &identity->id) && read_volume_root(handle, identity->volume);
}

static bool same_identity(const held_identity &a, const held_identity &b)
{
    return a.known && b.known && a.id.QuadPart == b.id.QuadPart &&
           CompareStringOrdinal(a.volume, -1, b.volume, -1, TRUE) == CSTR_EQUAL;
}

// The target directory goes through a handle opened by its name inside the
// held directory above it, without following a link, and only when that is
// the directory the run held: the run's own handle shares no deletion, so it
// was closed first, and whatever took the name since is not the run's and
// stays. A run that never held its directory and parent has only the path.
static bool remove_target_once(const held_identity &held)
{
    const wchar_t *name = wcsrchr(target_directory, L'\\');
    if (target_parent_handle == INVALID_HANDLE_VALUE || !held.known || name == nullptr)
        return remove_tree(target_directory);
    ++name;
    HANDLE directory = open_relative(target_parent_handle, name, wcslen(name), HOLD_DIRECTORY_ACCESS | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, RELATIVE_DIRECTORY);
    if (directory == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    held_identity opened;
    read_identity(directory, &opened);
    bool removed = !same_identity(opened, held) || remove_held_tree(directory);
    CloseHandle(directory);
    return removed;
}

void remove_target_directory()
{
    InterlockedExchange(&target_removal_started, 1);
    if (!remove_target_on_exit)
        return;
    // The run's own held handles share no deletion: they go first.
    held_identity held;
    read_identity(target_directory_handle, &held);
    close_target_handles();
    for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
        if (remove_target_once(held))
            return;
        Sleep(REMOVE_PAUSE_MS);
    }
}
