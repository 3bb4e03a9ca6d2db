// Expansion of path templates whose placeholders are names between braces.
#pragma once
#include <stddef.h>

enum { TOKEN_NAME_CAPACITY = 1024 };

// Expands spec into dest (capacity places, terminator included, at least 1).
// Prints nothing; the caller reports a failure with the unexpanded spec.
// Fails for an unknown token (also "{}"), a token name of more than
// TOKEN_NAME_CAPACITY - 1 characters, a literal without room, and a
// directory query that gives nothing; a token value without room ends the
// process. A "}" outside a token is a literal character.
// argv[0] of the run that {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} name:
// the parent's own, in the child too (so that both roles name one
// directory); null means this process's argv[0].
extern const wchar_t *spec_program_name;

bool expand_spec(wchar_t *dest, const wchar_t *spec, size_t capacity);
