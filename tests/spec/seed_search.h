// Recovers the seed of the launcher's fallback generator (xorshift32, one
// low byte per step) from the 8 bytes it gave, as an attacker can: byte 1
// fixes the low 8 bits of the first state, every other state follows from
// it, so 2^24 candidates cover all seeds.
#pragma once
#include <stdint.h>

#include <string>

// The 8 bytes of an 11-character base64url text; false for another text.
bool decode_random_text(const std::wstring &text, uint8_t bytes[8]);
// True when some seed makes exactly these bytes (the seed in seed).
bool find_xorshift_seed(const uint8_t bytes[8], uint32_t &seed);
