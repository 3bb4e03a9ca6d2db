// The attached data's digest: what names a reusable tree and what its
// completion marker holds. The packer writes it into the target spec
// ({CACHE_DIR}\Quelta\{PRODUCT}\<digest>); the launcher computes it again at
// start and compares it with the marker. Plain C++ without windows.h, for
// the launcher and the packer alike.
//
// 64-bit FNV-1a over the header and the file table (every name, size and
// flag) and the last DIGEST_TAIL bytes of the stream, which end with the
// frame's checksum of all contents (the packer always writes one): a few
// kilobytes, so that a start that finds its tree reads nothing else of a
// payload of any size. Attached data whose header does not fit its length
// (no launcher unpacks it) is hashed whole.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/format.h"

enum { DIGEST_TAIL = 4096, DIGEST_TEXT_LENGTH = 16 };

// FNV-1a's offset basis: the hash of no bytes.
static const uint64_t DIGEST_BASIS = 0xcbf29ce484222325ull;

inline uint64_t digest_bytes(uint64_t hash, const unsigned char *bytes, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The two ranges of the attached data that the digest hashes, in this
// order: head_length bytes from its start, then tail_length bytes from
// tail_offset. Data whose header does not fit its length is hashed whole:
// the head is all of it and the tail is empty.
struct DigestRanges {
    uint64_t head_length;
    uint64_t tail_offset;
    uint64_t tail_length;
};

// From the data's length and its first bytes (the header's 16, or all of
// them when the data is shorter), so that a reader of a file needs only
// those to know what else to read.
inline DigestRanges digest_ranges(const unsigned char *header, uint64_t length)
{
    if (!attached_header_fits(header, length))
        return DigestRanges{length, length, 0};
    uint64_t table = read_u64(header), stream = read_u64(header + 8);
    uint64_t tail = stream < DIGEST_TAIL ? stream : uint64_t(DIGEST_TAIL);
    uint64_t stream_end = ATTACHED_HEADER_SIZE + table + stream;
    return DigestRanges{ATTACHED_HEADER_SIZE + table, stream_end - tail, tail};
}

inline uint64_t attached_data_digest(const unsigned char *data, uint64_t length)
{
    DigestRanges ranges = digest_ranges(data, length);
    uint64_t hash = digest_bytes(DIGEST_BASIS, data, ranges.head_length);
    return digest_bytes(hash, data + ranges.tail_offset, ranges.tail_length);
}

// Sixteen lower-case hex digits and a terminator into text.
template <typename Char> inline void format_digest(uint64_t digest, Char text[DIGEST_TEXT_LENGTH + 1])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < DIGEST_TEXT_LENGTH; ++i)
        text[i] = static_cast<Char>(digits[(digest >> (60 - 4 * i)) & 0xF]);
    text[DIGEST_TEXT_LENGTH] = 0;
}

// True for a spec without {PID}, {TIME}, {TIME_US} and {RANDOM} (in any
// letter case, as the launcher reads tokens): every run expands it to the
// same directory, which is then a reusable tree.
template <typename Char> inline bool target_spec_is_stable(const Char *spec)
{
    static const char *const per_run[] = {"PID", "TIME", "TIME_US", "RANDOM"};
    for (const Char *open = spec; *open != 0; ++open) {
        if (*open != '{')
            continue;
        const Char *close = open + 1;
        while (*close != 0 && *close != '}')
            ++close;
        if (*close == 0)
            return true;
        for (const char *name : per_run) {
            const Char *at = open + 1;
            const char *n = name;
            while (at < close && *n != 0 && (*at == *n || *at == *n + ('a' - 'A')))
                ++at, ++n;
            if (at == close && *n == 0)
                return false;
        }
        open = close;
    }
    return true;
}
