#include "child/quote.h"

#include <wchar.h>

#include "platform/bounded.h"
#include "platform/fail.h"

// The command line grows one character at a time; used counts the
// characters already in dest.
static void append_character(wchar_t *dest, size_t &used, size_t capacity, wchar_t character)
{
    const wchar_t text[2] = {character, L'\0'};
    used += append_bounded(dest + used, text, capacity - used);
}

static void append_backslashes(wchar_t *dest, size_t &used, size_t capacity, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        append_character(dest, used, capacity, L'\\');
}

// Blanks and double quotes force quoting; so does emptiness, or the child
// would not receive the argument at all.
static bool needs_quotes(const wchar_t *argument)
{
    return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != nullptr;
}

void append_command_line(wchar_t *dest, size_t capacity, int count, const wchar_t *const *arguments)
{
    size_t used = wcslen(dest);
    if (used >= capacity)
        fail_buffer_limit();
    for (int i = 0; i < count; ++i) {
        const wchar_t *argument = arguments[i];
        if (i > 0)
            append_character(dest, used, capacity, L' ');
        if (!needs_quotes(argument)) {
            used += append_bounded(dest + used, argument, capacity - used);
            continue;
        }
        // Backslashes are held back until the next character shows whether
        // they stand before a quote (then doubled, plus one to escape it),
        // before the closing quote (doubled) or before anything else (as is).
        append_character(dest, used, capacity, L'"');
        size_t backslashes = 0;
        for (const wchar_t *p = argument; *p != L'\0'; ++p) {
            if (*p == L'\\') {
                ++backslashes;
                continue;
            }
            append_backslashes(dest, used, capacity, *p == L'"' ? backslashes * 2 + 1 : backslashes);
            append_character(dest, used, capacity, *p);
            backslashes = 0;
        }
        append_backslashes(dest, used, capacity, backslashes * 2);
        append_character(dest, used, capacity, L'"');
    }
}
