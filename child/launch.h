// Starting the child and waiting for it.
#pragma once
#include <windows.h>

enum { CHILD_COMMAND_LINE_CAPACITY = 32768 };

// The running child's process handle, or null. Whoever closes it first
// takes it with an atomic exchange for null, so it is closed exactly once.
extern HANDLE volatile child_process_handle;

DWORD launch_child();
