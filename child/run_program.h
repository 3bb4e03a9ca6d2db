// The hand-over to an existing program, for a launcher packed with --run:
// the program-starting main.dll starts the program from the unpacked tree
// in place of an application DLL of its own.
#pragma once
#include <windows.h>

// Starts program (a full path; nothing is searched) with command_line
// (writable, as CreateProcessW wants it), this process's standard handles,
// current directory and environment, waits for it and returns its exit
// code unchanged. The program is in a job that ends it when this process
// ends. While it runs, console events are the program's to decide: this
// process does not end before it. tree names the unpacked tree's top for
// failure lines. A program that can't be started is reported (for a
// missing DLL also which one) and ends the process with exit code 2.
DWORD run_program(const wchar_t *program, wchar_t *command_line, const wchar_t *tree);
