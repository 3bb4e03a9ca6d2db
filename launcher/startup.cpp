#include "launcher/startup.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// The start-up code reads this to split the command line without wildcard
// expansion; it lives here so that every program that applies this set-up
// gets it.
extern "C" {
int _dowildcard = 0;
}

// Run-time routines then report invalid parameters through their results
// instead of ending the process.
static void __cdecl ignore_invalid_parameter(const wchar_t *, const wchar_t *, const wchar_t *, unsigned int,
                                             uintptr_t)
{
}

// A message written to a redirected, buffered standard output before
// exit(2) must reach its file.
static void flush_all_streams()
{
    fflush(nullptr);
}

void apply_runtime_setup()
{
    // Unbuffered: a message on standard error is complete before abort.
    setvbuf(stderr, nullptr, _IONBF, 0);
    _set_invalid_parameter_handler(ignore_invalid_parameter);
#ifdef _UCRT
    // abort ends the process abnormally without a message box or a fault
    // report: the launcher is a GUI program that nobody may be watching.
    _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
    atexit(flush_all_streams);
}
