// The content hash against the one the zstd library writes into a frame
// (the low 32 bits of its XXH64), for lengths around the hash's 32-byte
// stripes and 8- and 4-byte tails, fed in pieces of changing sizes that
// split stripes anywhere; and one full 64-bit value.
#include <gtest/gtest.h>

#include <string.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "payload/xxh64.h"
#include "tests/payload/attached_builder.h"

namespace {

uint64_t hash_in_pieces(const std::string &bytes, size_t first_piece)
{
    xxh64_state state;
    xxh64_start(&state);
    for (size_t at = 0, piece = first_piece; at < bytes.size(); piece = piece * 3 % 40009 + 1) {
        size_t part = std::min(piece, bytes.size() - at);
        xxh64_add(&state, bytes.data() + at, part);
        at += part;
    }
    return xxh64_digest(&state);
}

uint32_t frame_checksum(const std::string &bytes)
{
    FrameKind kind;
    kind.checksum = true;
    std::string framed = frame(bytes, kind);
    uint32_t stored = 0;
    memcpy(&stored, framed.data() + framed.size() - 4, 4);
    return stored;
}

TEST(ContentHash, MatchesTheFramesChecksum)
{
    std::string all = test_bytes(1 << 20, 11);
    for (size_t length : {0, 1, 3, 4, 7, 8, 12, 31, 32, 33, 63, 64, 65, 100, 4096, 65537, 1 << 20}) {
        SCOPED_TRACE(length);
        std::string bytes = all.substr(0, length);
        for (size_t first_piece : {size_t(1), size_t(5), size_t(32), length + 1})
            EXPECT_EQ(static_cast<uint32_t>(hash_in_pieces(bytes, first_piece)), frame_checksum(bytes));
    }
}

TEST(ContentHash, WholeValue)
{
    EXPECT_EQ(hash_in_pieces("", 1), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(hash_in_pieces("Nobody inspects the spammish repetition", 7), 0xFBCEA83C8A378BF1ull);
}

}  // namespace
