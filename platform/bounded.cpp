/*
 * Both whole-buffer functions work out the room and leave the copying to append_bounded, which
 * checks before each write.
 */
#include "platform/bounded.h"

#include <wchar.h>

#include "platform/fail.h"

size_t append_bounded(wchar_t *position, const wchar_t *text, size_t room)
{
    size_t count = 0;
    for (; text[count] != L'\0'; ++count) {
        // The character and the terminator after it.
        if (room < count + 2)
            fail_buffer_limit();
        // Room 4 takes "abc": the character at count 2 needs exactly 4.
        position[count] = text[count];
        position[count + 1] = L'\0';
    }
    // Only an empty text can fail here.
    if (room < 1)
        fail_buffer_limit();
    position[count] = L'\0';
    return count;
}

void append_to_buffer(wchar_t *dest, const wchar_t *text, size_t capacity)
{
    size_t used = wcslen(dest);
    // Without this check capacity - used could wrap to a huge room.
    if (used >= capacity)
        fail_buffer_limit();
    append_bounded(dest + used, text, capacity - used);
}

void copy_to_buffer(wchar_t *dest, const wchar_t *text, size_t capacity)
{
    if (capacity < 1)
        fail_buffer_limit();
    dest[0] = L'\0';
    append_bounded(dest, text, capacity);
}
