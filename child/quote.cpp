// Placeholder until this module is written.
#include "child/quote.h"
void append_command_line(wchar_t *, size_t, int, wchar_t **) {}
