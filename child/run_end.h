// Who ends the parent, and with which code. Three threads may want to: the
// main thread at the end of the run or on a failure, and the thread the
// system starts for a console event. Exactly one of them ends the process
// and removes the target directory: the first to claim the end. The others
// wait, without returning, until that one has ended the process, so that no
// second exit code and no second removal can follow.
//
// Who claims when:
// - Until the child's handle is published, the handler only sets
//   stop_requested and waits: the main thread still has a check of the flag
//   ahead of it (after each unpacked file, after a reusable tree's marker,
//   and between publishing the child's handle and resuming the child) and there ends the run with
//   STATUS_CONTROL_C_EXIT, terminating a child that never ran.
// - Once the handle is published, the handler claims the end, gives the
//   child its grace period (or terminates at once one not yet resumed),
//   removes the directory and ends with the child's exit code.
// - The main thread claims when its wait for the child is over, or when it
//   fails; losing the claim, it waits for the handler to end the process.
// The handler sets the flag before it reads the handle, the main thread
// publishes the handle before it reads the flag, both with interlocked
// operations: at least one of them sees the other, so an event is never
// left unanswered.
#pragma once
#include <windows.h>

// Set by the console control handler; read by the main thread's checks.
extern volatile LONG stop_requested;
// Thread id of the thread that ends the process; 0 while none has claimed.
extern volatile LONG run_end_owner;
// Set right before the child's first thread is resumed.
extern volatile LONG child_resumed;
// Set once the removal of the target directory has begun.
extern volatile LONG target_removal_started;

// True when the calling thread now owns the end of the process, or already
// did.
bool claim_run_end();
// For the thread that lost the claim: never returns; the owner ends the
// process.
[[noreturn]] void wait_for_run_end();

// Called after each unpacked file and before the child is resumed: when a
// console event has asked the run to stop, terminates a child that was not
// resumed, removes the target directory and ends the process with
// STATUS_CONTROL_C_EXIT. Returns at once otherwise.
void stop_run_if_requested();

// For every failure exit of the parent role: claims the end (or waits for
// the thread that has it) and removes the target directory, unless its
// removal has begun already (a limit met by the removal itself). Does
// nothing in the child role, which never removes anything.
void remove_target_before_failure_exit();
