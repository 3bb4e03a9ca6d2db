// Starting the child and waiting for it.
#pragma once
#include <windows.h>

enum { CHILD_COMMAND_LINE_CAPACITY = 32768 };

// A handle of the running child for the console control handler, or null.
// The main thread waits through a handle of its own, so this one is never
// in use by two threads: whoever takes it with an atomic exchange for null
// (take_child_process_handle) owns it and closes it, exactly once.
extern HANDLE volatile child_process_handle;

HANDLE take_child_process_handle();

// Test hook: called with the child created, in its job and published, and
// not yet resumed. Null in the launcher.
extern void (*before_child_resume_call)();

// The launcher module path and the saved arguments after the first, quoted,
// into the child's command line. Called before anything is unpacked, so a
// line that does not fit ends the process with only the empty target
// directory to remove.
void build_child_command_line();

// Starts the child (suspended, in a job that ends it with the parent, then
// resumed) with the command line built before, the own standard handles,
// environment and current directory, waits for it, runs the clean-up and
// returns the child's exit code (1 if it can't be read).
DWORD launch_child();
