// The pure pieces of the run identity values: the seed, the generator, the
// base64url text and the formatting of given clock counts.
#include <gtest/gtest.h>

#include <stdint.h>

#include <set>
#include <string>

#include "spec/run_identity.h"
#include "tests/spec/seed_search.h"

namespace {

// Takes a reference to the whole array, so a buffer of another size does not compile. The string
// is built up to the null, so its length also depends on encode_base64url ending the text.
std::wstring encoded(const uint8_t (&bytes)[RANDOM_BYTES])
{
    wchar_t text[RANDOM_TEXT_LENGTH + 1];
    encode_base64url(bytes, text);
    return text;
}

TEST(RandomBytes, SeedOneGivesTheKnownBytesAndText)
{
    // The first byte by hand: 1 becomes 0x2001 after the shift by 13, is unchanged by the shift
    // right by 17, and becomes 0x42021 after the shift by 5; its low byte is 0x21.
    const uint8_t expected[RANDOM_BYTES] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    uint8_t bytes[RANDOM_BYTES];
    random_bytes_from_seed(1, bytes);
    for (int i = 0; i < RANDOM_BYTES; ++i)
        EXPECT_EQ(bytes[i], expected[i]) << "byte " << i + 1;
    EXPECT_EQ(encoded(bytes), L"IQHFT9HQGrI");
}

TEST(RandomBytes, SeedMixesIdCounterAndAddressAndIsNeverZero)
{
    struct Case {
        uint32_t process_id;
        uint64_t counter, address;
        uint32_t seed;
    };
    // The halves of both 64-bit inputs are folded together by xor: 0xFFFF0000 and 0x0000FFFF give
    // 0xFFFFFFFF, and 1 from the counter with 2 from the address gives 3. A result of 0 is
    // replaced by 1, because xorshift never leaves the state 0.
    const Case cases[] = {
        {0x1234, 0, 0, 0x1234},
        {0, 0xFFFF00000000FFFFull, 0, 0xFFFFFFFF},
        {0, 0x0000000100000000ull, 0x0000000000000002ull, 3},
        {0x0F0F0F0F, 0x0F0F0F0F00000000ull, 0, 1},  // all three cancel out
        {0, 0x00007FF612345678ull, 0x00007FF612345678ull, 1},
        {0, 0, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(random_seed(c.process_id, c.counter, c.address), c.seed) << std::hex << c.process_id;

    // A computed 0 gives exactly the bytes of seed 1.
    uint8_t bytes[RANDOM_BYTES];
    random_bytes_from_seed(random_seed(0x0F0F0F0F, 0x0F0F0F0F00000000ull, 0), bytes);
    EXPECT_EQ(encoded(bytes), L"IQHFT9HQGrI");
}

TEST(RandomBytes, Base64urlOfEightBytes)
{
    struct Case {
        uint8_t bytes[RANDOM_BYTES];
        const wchar_t *text;
    };
    // 64 bits fill ten characters and leave four bits for the eleventh, which gets two zero bits
    // and no "=" after it. So eight 0xFF bytes end in "8", value 60 or binary 111100.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, L"AAAAAAAAAAA"},
        {{0, 1, 2, 3, 4, 5, 6, 7}, L"AAECAwQFBgc"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"__________8"},
        // The URL-safe characters, never "+" or "/".
        {{0xFB, 0xFF, 0xBF, 0xFB, 0xFF, 0xBF, 0xFB, 0xF0}, L"-_-_-_-_-_A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encoded(c.bytes), c.text);
}

TEST(RandomBytes, LastCharacterCarriesFourBitsOfTheLastByte)
{
    std::set<wchar_t> seen;
    for (int last = 0; last < 256; ++last) {
        uint8_t bytes[RANDOM_BYTES] = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(last)};
        seen.insert(encoded(bytes)[10]);
    }
    // With the two low bits zero, only multiples of four can appear: 16 characters from "A" (0) to
    // "8" (60), however many values the last byte takes.
    EXPECT_EQ(seen, (std::set<wchar_t>{L'A', L'E', L'I', L'M', L'Q', L'U', L'Y', L'c', L'g', L'k', L'o', L's', L'w',
                                       L'0', L'4', L'8'}));
}

TEST(RandomBytes, MadeBytesEncodeToElevenAlphabetCharacters)
{
    const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The bytes differ from run to run, so only the form of the text can be checked.
    for (int run = 0; run < 20; ++run) {
        uint8_t bytes[RANDOM_BYTES];
        make_random_bytes(bytes);
        std::wstring text = encoded(bytes);
        ASSERT_EQ(text.size(), 11u);
        EXPECT_EQ(text.find_first_not_of(alphabet), std::wstring::npos);
    }
}

// The search finds the seed of every fallback output: it is what shows the
// system generator's bytes are not such an output.
TEST(RandomBytes, SeedSearchRecoversTheFallbackSeed)
{
    const uint32_t seeds[] = {1, 2, 0x12345678, 0xFFFFFFFF, random_seed(4242, 0x00000001DEADBEEFull, 0x21FE40)};
    for (uint32_t seed : seeds) {
        uint8_t bytes[RANDOM_BYTES];
        random_bytes_from_seed(seed, bytes);
        wchar_t text[RANDOM_TEXT_LENGTH + 1];
        encode_base64url(bytes, text);
        uint8_t decoded[RANDOM_BYTES];
        // Goes through the text and back, as the probe's test has to, so the decoder is checked
        // together with the search.
        ASSERT_TRUE(decode_random_text(text, decoded));
        uint32_t found = 0;
        ASSERT_TRUE(find_xorshift_seed(decoded, found)) << std::hex << seed;
        // The search stops at its first match, so equality also shows that no earlier candidate
        // gives the same bytes.
        EXPECT_EQ(found, seed);
    }
}

TEST(RandomBytes, ComeFromTheSystemGenerator)
{
    uint8_t first[RANDOM_BYTES], second[RANDOM_BYTES], made[RANDOM_BYTES];
    ASSERT_TRUE(system_random_bytes(first));
    ASSERT_TRUE(system_random_bytes(second));
    make_random_bytes(made);
    EXPECT_NE(std::string(first, first + RANDOM_BYTES), std::string(second, second + RANDOM_BYTES));
    uint32_t seed = 0;
    for (const uint8_t *bytes : {first, second, made})
        EXPECT_FALSE(find_xorshift_seed(bytes, seed)) << "seed " << std::hex << seed;
}

TEST(ClockTexts, GivenCountsFormatAsTimeAndTimeUs)
{
    struct Case {
        int64_t filetime;
        const wchar_t *time, *time_us;
    };
    // The count is in units of 100 ns. The second text is the count divided by 10, modulo 1000000,
    // padded to six digits: 133512345670402130 gives 13351234567040213 and so "040213". 9 is cut
    // to 0, not rounded, and a full second starts again at "000000".
    const Case cases[] = {
        {0, L"0", L"000000"},
        {9, L"9", L"000000"},
        {10, L"10", L"000001"},
        {9999999, L"9999999", L"999999"},
        {10000000, L"10000000", L"000000"},
        {133512345670402130ll, L"133512345670402130", L"040213"},
        {INT64_MAX, L"9223372036854775807", L"477580"},
    };
    for (const Case &c : cases) {
        wchar_t time[TIME_TEXT_CAPACITY], time_us[TIME_US_TEXT_CAPACITY];
        format_time(c.filetime, time);
        format_time_us(c.filetime, time_us);
        EXPECT_STREQ(time, c.time);
        EXPECT_STREQ(time_us, c.time_us) << c.filetime;
    }
}

}  // namespace
