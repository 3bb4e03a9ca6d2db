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

// Starts the child with the own arguments, standard handles, environment
// and current directory, waits for it, runs the clean-up and returns the
// child's exit code (1 if it can't be read).
DWORD launch_child();
