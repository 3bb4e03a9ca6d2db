// The exit codes the tests expect of the launcher and its parts, as their
// behaviour defines them (written here, not taken from the launcher's code).
#pragma once
#include <windows.h>

// A reported failure: one "Error, " line, then exit(2).
const DWORD FAILURE_EXIT = 2;
// abort (the spec failure, a value over a fixed buffer): the UCRT ends the
// process with 3, under Wine as on Windows.
const DWORD ABORT_EXIT = 3;
// STATUS_CONTROL_C_EXIT: a console event, or the clean-up ending a child
// that still runs.
const DWORD INTERRUPTED_EXIT = static_cast<DWORD>(STATUS_CONTROL_C_EXIT);
