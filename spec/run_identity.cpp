#include "spec/run_identity.h"

#include <windows.h>

#include <bcrypt.h>

#include <stdio.h>
#include <wchar.h>

#include "platform/bounded.h"
#include "platform/env.h"
#include "platform/fail.h"
#include "platform/system_library.h"

enum { SCRATCH_CAPACITY = 1024, PID_TEXT_CAPACITY = 128 };

// Where a value that had to be made is formatted before it is stored.
static wchar_t scratch[SCRATCH_CAPACITY];

static const wchar_t base64url_alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static bool ascii_digits(const wchar_t *text, size_t least, size_t most)
{
    size_t length = wcslen(text);
    return length >= least && length <= most && wcsspn(text, L"0123456789") == length;
}

static bool is_random_text(const wchar_t *text)
{
    return wcslen(text) == RANDOM_TEXT_LENGTH && wcsspn(text, base64url_alphabet) == RANDOM_TEXT_LENGTH;
}

bool inherited_identity_well_formed()
{
    // Absent is well formed: a spec without the token gives the parent no
    // reason to set it, and a child that makes a fresh value names a
    // directory nobody made.
    const wchar_t *time = env_get("QUELTA_ONEFILE_START");
    const wchar_t *time_us = env_get("QUELTA_ONEFILE_TIME_US");
    const wchar_t *random = env_get("QUELTA_ONEFILE_RANDOM");
    return (time == nullptr || ascii_digits(time, 1, TIME_DIGITS_MAX)) &&
           (time_us == nullptr || ascii_digits(time_us, TIME_US_DIGITS, TIME_US_DIGITS)) &&
           (random == nullptr || is_random_text(random));
}

static int64_t system_time_count()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// A value present in its variable is used verbatim, whatever its form; an
// absent one is made once, stored for every later expansion and the child.
static size_t stored_or_made(const char *name, void (*make)(wchar_t *text), wchar_t *position, size_t room)
{
    const wchar_t *value = env_get(name);
    if (value == nullptr) {
        make(scratch);
        env_set(name, scratch);
        value = scratch;
    }
    return append_bounded(position, value, room);
}

size_t pid_text(wchar_t *position, size_t room)
{
    const wchar_t *value = env_get("QUELTA_ONEFILE_PARENT");
    if (value != nullptr) {
        // Taken as written (leading zeros stay), but ASCII digits only:
        // anything else would put foreign text into the target directory
        // (the runtime's digit class also holds other scripts' digits).
        if (!ascii_digits(value, 1, SCRATCH_CAPACITY))
            fail_buffer_limit();
        return append_bounded(position, value, room);
    }
    // Not a child of a launcher: the own id, not stored.
    char own[PID_TEXT_CAPACITY];
    snprintf(own, sizeof own, "%ld", static_cast<long>(GetCurrentProcessId()));
    append_narrow_as_wide(position, own, room);
    return wcslen(position);
}

void format_time(int64_t filetime, wchar_t text[TIME_TEXT_CAPACITY])
{
    swprintf(text, TIME_TEXT_CAPACITY, L"%lld", static_cast<long long>(filetime));
}

void format_time_us(int64_t filetime, wchar_t text[TIME_US_TEXT_CAPACITY])
{
    // 100 ns units to microseconds, then the microseconds within the second.
    long microseconds = static_cast<long>((filetime / 10) % 1000000);
    swprintf(text, TIME_US_TEXT_CAPACITY, L"%06ld", microseconds);
}

// TIME and TIME_US each read the clock themselves.
static void make_time(wchar_t *text)
{
    format_time(system_time_count(), text);
}

static void make_time_us(wchar_t *text)
{
    format_time_us(system_time_count(), text);
}

static void make_random(wchar_t *text)
{
    uint8_t bytes[RANDOM_BYTES];
    make_random_bytes(bytes);
    encode_base64url(bytes, text);
}

size_t time_text(wchar_t *position, size_t room)
{
    return stored_or_made("QUELTA_ONEFILE_START", make_time, position, room);
}

size_t time_us_text(wchar_t *position, size_t room)
{
    return stored_or_made("QUELTA_ONEFILE_TIME_US", make_time_us, position, room);
}

size_t random_text(wchar_t *position, size_t room)
{
    return stored_or_made("QUELTA_ONEFILE_RANDOM", make_random, position, room);
}

uint32_t random_seed(uint32_t process_id, uint64_t counter, uint64_t address)
{
    uint64_t mixed = counter ^ address;
    uint32_t seed = process_id ^ static_cast<uint32_t>(mixed) ^ static_cast<uint32_t>(mixed >> 32);
    return seed != 0 ? seed : 1;
}

bool system_random_bytes(uint8_t bytes[RANDOM_BYTES])
{
    // bcrypt.dll from the system directory, looked up on first use.
    typedef NTSTATUS(WINAPI * generate_function)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
    generate_function generate = system_call<generate_function>(L"bcrypt.dll", "BCryptGenRandom");
    return generate != nullptr && generate(nullptr, bytes, RANDOM_BYTES, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

void make_random_bytes(uint8_t bytes[RANDOM_BYTES])
{
    if (system_random_bytes(bytes))
        return;
    // Without the system's generator: a seed that differs between runs
    // started at the same tick only through the process id and the counter
    // (the stack address may be the same in every run), and that can be
    // recovered from the bytes. Better than nothing, no secret.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter));
    random_bytes_from_seed(random_seed(GetCurrentProcessId(), static_cast<uint64_t>(counter.QuadPart), address),
                           bytes);
}

void random_bytes_from_seed(uint32_t seed, uint8_t bytes[RANDOM_BYTES])
{
    // xorshift32 with the shift triple 13, 17, 5; one byte per step.
    uint32_t s = seed;
    for (int k = 0; k < RANDOM_BYTES; ++k) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        bytes[k] = static_cast<uint8_t>(s);
    }
}

void encode_base64url(const uint8_t bytes[RANDOM_BYTES], wchar_t text[RANDOM_TEXT_LENGTH + 1])
{
    // Two groups of three bytes give four characters each; the last two
    // bytes give three, the last from 4 bits and two zero bits. No padding.
    size_t out = 0;
    for (int group = 0; group < 6; group += 3) {
        uint32_t bits = (static_cast<uint32_t>(bytes[group]) << 16) |
                        (static_cast<uint32_t>(bytes[group + 1]) << 8) | bytes[group + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text[out++] = base64url_alphabet[(bits >> shift) & 63];
    }
    uint32_t bits = (static_cast<uint32_t>(bytes[6]) << 10) | (static_cast<uint32_t>(bytes[7]) << 2);
    for (int shift = 12; shift >= 0; shift -= 6)
        text[out++] = base64url_alphabet[(bits >> shift) & 63];
    text[out] = L'\0';
}
