// The packer's SHA-256 against the standard's test vectors, fed whole and
// in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "sha256.h"

namespace {

// Hashes message in calls of at most piece bytes; the last call takes what is left. piece must not
// be 0, or the loop would not advance. An empty message makes no update call at all.
std::string hex_of(const std::string &message, size_t piece)
{
    Sha256State state;
    sha256_begin(state);
    for (size_t at = 0; at < message.size(); at += piece)
        sha256_update(state, message.data() + at, message.size() - at < piece ? message.size() - at : piece);
    unsigned char digest[32];
    sha256_end(state, digest);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest)
        text += std::string{digits[byte >> 4], digits[byte & 15]};
    return text;
}

TEST(Sha256, StandardVectors)
{
    // SHA-256 padding takes at least 9 bytes (0x80 and an 8-byte length): 55 + 9 = 64 still fits
    // one block, 56 needs a second.
    struct Case {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Case &c : cases) {
        // One more than the length means a single call, and is above 0 even for the empty message.
        std::string whole = hex_of(c.message, c.message.size() + 1);
        EXPECT_EQ(whole, c.digest) << c.message.size();
        // Blocks are 64 bytes, so pieces of 63 and 65 leave a partial block waiting between calls,
        // while 64 ends on a block's edge.
        for (size_t piece : {1, 3, 63, 64, 65}) {
            // Spares the million-byte message the pieces of 1 and 3, which would take hundreds of
            // thousands of calls or more.
            if (c.message.size() < 100000 || piece > 3) {
                EXPECT_EQ(hex_of(c.message, piece), whole) << c.message.size() << " in pieces of " << piece;
            }
        }
    }
}

}  // namespace
