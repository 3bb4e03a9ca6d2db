// The values that make a target directory unique to one run and shared by
// a parent and its child: PID, TIME, TIME_US and RANDOM. The first
// expansion that needs TIME, TIME_US or RANDOM makes it and stores it in the
// environment; every later one, also in the child, reads it back.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { RANDOM_BYTES = 8, RANDOM_TEXT_LENGTH = 11 };

// Each appends its token's value at position, given the room left there;
// returns the number of characters appended.
size_t pid_text(wchar_t *position, size_t room);
size_t time_text(wchar_t *position, size_t room);
size_t time_us_text(wchar_t *position, size_t room);
size_t random_text(wchar_t *position, size_t room);

void make_random_bytes(uint8_t bytes[RANDOM_BYTES]);
void random_bytes_from_seed(uint32_t seed, uint8_t bytes[RANDOM_BYTES]);
void encode_base64url(const uint8_t bytes[RANDOM_BYTES], wchar_t text[RANDOM_TEXT_LENGTH + 1]);
// Microseconds within the second of a FILETIME count.
long time_us_from_filetime(int64_t filetime);
