/*
 * Lets one thread win the right to end the parent process through an interlocked word. Both exit
 * paths claim it before they touch the directory, and a loser sleeps until the process is gone.
 */
#include "child/run_end.h"

#include <stdlib.h>

#include "child/cleanup.h"
#include "child/launch.h"
#include "platform/run_state.h"

volatile LONG stop_requested = 0;
volatile LONG run_end_owner = 0;
volatile LONG child_resumed = 0;
volatile LONG target_removal_started = 0;

bool claim_run_end()
{
    LONG self = static_cast<LONG>(GetCurrentThreadId());
    // The id is stored only over 0; the old value tells a first claim (0) from a repeated one (own
    // id).
    LONG owner = InterlockedCompareExchange(&run_end_owner, self, 0);
    return owner == 0 || owner == self;
}

void wait_for_run_end()
{
    for (;;)
        Sleep(INFINITE);
}

void stop_run_if_requested()
{
    if (InterlockedCompareExchange(&stop_requested, 0, 0) == 0)
        return;
    if (!claim_run_end())
        wait_for_run_end();
    HANDLE child = take_child_process_handle();
    if (child != nullptr) {
        TerminateProcess(child, STATUS_CONTROL_C_EXIT);
        // TerminateProcess returns before the child is gone; its open files could block the
        // removal.
        WaitForSingleObject(child, CHILD_GRACE_MS);
        CloseHandle(child);
    }
    remove_target_directory();
    exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

void remove_target_before_failure_exit()
{
    if (!parent_role)
        return;
    if (!claim_run_end())
        wait_for_run_end();
    if (InterlockedCompareExchange(&target_removal_started, 0, 0) != 0)
        return;
    remove_target_directory();
}
