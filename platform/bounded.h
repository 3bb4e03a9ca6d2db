// Bounded appends into fixed wide buffers. Each appended character needs room
// for itself and the terminator; a value that does not fit ends the process
// (fail_buffer_limit), it is never truncated.
#pragma once
#include <stddef.h>

// Appends text at position (which stands on the terminator), given the room
// left from there, terminator included. Returns the number of characters
// appended. An empty text needs one place.
size_t append_bounded(wchar_t *position, const wchar_t *text, size_t room);

// Appends text at the end of the string in dest, a buffer of capacity places.
void append_to_buffer(wchar_t *dest, const wchar_t *text, size_t capacity);

// Replaces the contents of dest, a buffer of capacity places, with text.
void copy_to_buffer(wchar_t *dest, const wchar_t *text, size_t capacity);
