#include "tests/spec/seed_search.h"

static uint32_t step(uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The inverse of step, to go back from the first state to the seed.
static uint32_t unstep(uint32_t s)
{
    // Undo s ^= s << 5, s ^= s >> 17, s ^= s << 13 in reverse order.
    uint32_t t = s;
    for (int i = 0; i < 7; ++i)
        t = s ^ (t << 5);
    s = t;
    t = s ^ (s >> 17);
    s = t;
    t = s;
    for (int i = 0; i < 3; ++i)
        t = s ^ (t << 13);
    return t;
}

bool decode_random_text(const std::wstring &text, uint8_t bytes[8])
{
    static const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    if (text.size() != 11)
        return false;
    uint64_t bits = 0;  // 66 bits: the last two are zero and dropped
    for (int i = 0; i < 11; ++i) {
        size_t value = alphabet.find(text[i]);
        if (value == std::wstring::npos)
            return false;
        bits = i < 10 ? (bits << 6) | value : (bits << 4) | (value >> 2);
    }
    for (int i = 7; i >= 0; --i, bits >>= 8)
        bytes[i] = static_cast<uint8_t>(bits);
    return true;
}

bool find_xorshift_seed(const uint8_t bytes[8], uint32_t &seed)
{
    for (uint32_t high = 0; high < (1u << 24); ++high) {
        uint32_t first = (high << 8) | bytes[0];
        uint32_t s = first;
        int k = 1;
        for (; k < 8; ++k) {
            s = step(s);
            if (static_cast<uint8_t>(s) != bytes[k])
                break;
        }
        if (k == 8) {
            seed = unstep(first);
            return true;
        }
    }
    return false;
}
