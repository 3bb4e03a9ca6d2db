// Programs that share the test's own console, for tests of console control
// events (the test runs under a pseudo-terminal, so Wine gives it one).
#pragma once
#include <windows.h>

#include <map>
#include <string>

// Starts program plainly (no handles inherited, no console of its own), with
// env set in the test's own environment for the moment of the start and put
// back afterwards. Null, with a test failure, when it can't be started.
HANDLE start_sharing_console(const std::wstring &program, const std::map<std::wstring, std::wstring> &env);

// Waits up to 90 s for the process (a test failure when it does not end),
// then gives its exit code (0xDEAD when it can't be read), ending it if it
// still runs, and closes the handle.
DWORD finish_sharing_console(HANDLE process);
