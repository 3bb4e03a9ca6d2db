// Placeholder until this module is written.
#include "spec/expand.h"
bool expand_spec(wchar_t *dest, const wchar_t *, size_t) { dest[0] = 0; return true; }
