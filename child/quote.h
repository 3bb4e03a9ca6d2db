// Writing an argument vector as one command line that the Windows splitting
// rules give back unchanged.
#pragma once
#include <stddef.h>

// Appends the arguments to the (possibly empty) text in dest, a buffer of
// capacity places, separated by one space. Ends the process when they do
// not fit.
void append_command_line(wchar_t *dest, size_t capacity, int count, const wchar_t *const *arguments);
