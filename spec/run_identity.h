// The values that make a target directory unique to one run and shared by
// a parent and its child: PID, TIME, TIME_US and RANDOM. The first
// expansion that needs TIME, TIME_US or RANDOM makes it and stores it in the
// environment; every later one, also in the child, reads it back.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    RANDOM_BYTES = 8,
    RANDOM_TEXT_LENGTH = 11,
    TIME_TEXT_CAPACITY = 1024,
    TIME_US_TEXT_CAPACITY = 128,
    TIME_US_DIGITS = 6,
    TIME_DIGITS_MAX = 19,  // a positive signed 64-bit count
};

// Each appends its token's value at position (which stands on the
// terminator), given the room left there; returns the number of characters
// appended. A value that does not fit ends the process.
size_t pid_text(wchar_t *position, size_t room);
size_t time_text(wchar_t *position, size_t room);
size_t time_us_text(wchar_t *position, size_t room);
size_t random_text(wchar_t *position, size_t room);

// True when each of QUELTA_ONEFILE_START, _TIME_US and _RANDOM that is
// present has the form a parent makes: TIME 1 to 19 ASCII digits, TIME_US
// exactly 6, RANDOM exactly 11 base64url characters.
bool inherited_identity_well_formed();

// The system's generator (BCryptGenRandom, the system-preferred RNG), or
// the seeded derivation below when bcrypt can't be had.
void make_random_bytes(uint8_t bytes[RANDOM_BYTES]);
// False when bcrypt.dll or its generator can't be had or the call fails.
bool system_random_bytes(uint8_t bytes[RANDOM_BYTES]);
// The fallback generator's seed from the process id, the performance
// counter and the counter's stack address; never 0, which would make every
// byte 0.
uint32_t random_seed(uint32_t process_id, uint64_t counter, uint64_t address);
void random_bytes_from_seed(uint32_t seed, uint8_t bytes[RANDOM_BYTES]);
void encode_base64url(const uint8_t bytes[RANDOM_BYTES], wchar_t text[RANDOM_TEXT_LENGTH + 1]);

// TIME and TIME_US of a FILETIME count (100 ns units since 1601).
void format_time(int64_t filetime, wchar_t text[TIME_TEXT_CAPACITY]);
void format_time_us(int64_t filetime, wchar_t text[TIME_US_TEXT_CAPACITY]);
