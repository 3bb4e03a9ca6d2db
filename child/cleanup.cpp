#include "child/cleanup.h"

#include <stdlib.h>
#include <wchar.h>

#include "child/launch.h"
#include "child/remove_tree.h"
#include "child/run_end.h"
#include "platform/run_state.h"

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

// A run made before the target directory was held has only its path.
static bool remove_target_once()
{
    if (target_directory_handle == INVALID_HANDLE_VALUE)
        return remove_tree(target_directory);
    if (!remove_held_tree(target_directory_handle))
        return false;
    // Where a deleted directory keeps its name until its last handle is
    // closed (no POSIX deletion), the name goes now.
    CloseHandle(target_directory_handle);
    target_directory_handle = INVALID_HANDLE_VALUE;
    return true;
}

void remove_target_directory()
{
    InterlockedExchange(&target_removal_started, 1);
    if (!remove_target_on_exit)
        return;
    for (int attempt = 0; attempt < REMOVE_ATTEMPTS; ++attempt) {
        if (remove_target_once())
            return;
        Sleep(REMOVE_PAUSE_MS);
    }
}
