// Shut-down: stop the child if it still runs, remove the target directory.
#pragma once
#include <windows.h>

enum {
    // How long a running child may take to end after Ctrl+C or Ctrl+Break.
    CHILD_GRACE_MS = 5000,
    // After a close, log-off or shut-down event the system ends the parent
    // about 5 s later: the child gets less, so that the removal fits.
    SESSION_END_GRACE_MS = 3000,
    REMOVE_ATTEMPTS = 20,
    REMOVE_PAUSE_MS = 100,
};

// CTRL_C, CTRL_BREAK, CTRL_CLOSE, CTRL_LOGOFF and CTRL_SHUTDOWN: the events
// that end the run. The handler returns FALSE for every other event.
bool is_ending_console_event(DWORD event);
// Registered by the parent. For an ending event it never returns: it ends
// the process itself after console_event_shutdown, or waits for the main
// thread to end it (see child/run_end.h).
BOOL WINAPI console_control_handler(DWORD event);
// The grace period a running child gets after event: SESSION_END_GRACE_MS
// for CTRL_CLOSE, CTRL_LOGOFF and CTRL_SHUTDOWN, CHILD_GRACE_MS otherwise.
DWORD grace_period_for_event(DWORD event);
// The handler's work short of ending the process: sets stop_requested;
// then, when the child's handle is published and this thread wins the end
// of the run, stops the child and removes the target directory (through
// shutdown_cleanup) and gives true with the code to end with. False when
// the main thread ends the run.
bool console_event_shutdown(DWORD event, DWORD *exit_code);
// Stops the child if its handle is still published (at once when it was
// never resumed, otherwise after CHILD_GRACE_MS, with STATUS_CONTROL_C_EXIT)
// and removes the target directory. Returns the child's exit code, or
// STATUS_CONTROL_C_EXIT when there was no child handle.
DWORD shutdown_cleanup();
// Removes the target directory (only once the run may have written into it)
// with REMOVE_ATTEMPTS attempts REMOVE_PAUSE_MS apart; reports nothing.
// Through target_directory_handle when the run holds it (closed once the
// tree is gone), else by the path.
void remove_target_directory();
