/*
 * Hashes a byte sequence piece by piece. Full 32-byte stripes go into four lanes as they arrive,
 * and the rest waits in pending until a later piece completes it or the digest mixes it in. The
 * state must be started before the first add, and the digest only reads it, so more bytes may
 * follow. Between calls pending_size stays below 32.
 */
#include "payload/xxh64.h"

#include <string.h>

static const uint64_t PRIME1 = 0x9E3779B185EBCA87ull, PRIME2 = 0xC2B2AE3D27D4EB4Full, PRIME3 = 0x165667B19E3779F9ull,
                      PRIME4 = 0x85EBCA77C2B2AE63ull, PRIME5 = 0x27D4EB2F165667C5ull;

static uint64_t rotate_left(uint64_t value, int bits)
{
    // bits must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
    return (value << bits) | (value >> (64 - bits));
}

// Little-endian loads from any alignment.
static uint64_t load64(const unsigned char *p)
{
    uint64_t value;
    // memcpy keeps the host's byte order, so the little-endian result needs a little-endian
    // processor.
    memcpy(&value, p, sizeof value);
    return value;
}

static uint32_t load32(const unsigned char *p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

static uint64_t lane_round(uint64_t lane, uint64_t input)
{
    return rotate_left(lane + input * PRIME2, 31) * PRIME1;
}

static uint64_t merge_lane(uint64_t hash, uint64_t lane)
{
    return (hash ^ lane_round(0, lane)) * PRIME1 + PRIME4;
}

// Whole 32-byte stripes, one 8-byte word into each lane.
static const unsigned char *add_stripes(uint64_t lanes[4], const unsigned char *p, const unsigned char *end)
{
    uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    for (; end - p >= 32; p += 32) {
        a = lane_round(a, load64(p));
        b = lane_round(b, load64(p + 8));
        c = lane_round(c, load64(p + 16));
        d = lane_round(d, load64(p + 24));
    }
    lanes[0] = a;
    lanes[1] = b;
    lanes[2] = c;
    lanes[3] = d;
    return p;
}

void xxh64_start(xxh64_state *state)
{
    // The sums and the negation wrap modulo 2^64, as the algorithm expects; lane 2 is the bare
    // seed.
    state->lanes[0] = PRIME1 + PRIME2;
    state->lanes[1] = PRIME2;
    state->lanes[2] = 0;
    state->lanes[3] = 0 - PRIME1;
    state->total = 0;
    state->pending_size = 0;
}

void xxh64_add(xxh64_state *state, const void *data, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(data), *end = p + size;
    state->total += size;
    // A stripe begun by an earlier piece is completed first.
    if (state->pending_size > 0) {
        // With 20 bytes pending and 50 new ones, part is 12; of the 38 left, one stripe is hashed
        // and 6 bytes wait.
        size_t part = 32 - state->pending_size < size ? 32 - state->pending_size : size;
        memcpy(state->pending + state->pending_size, p, part);
        state->pending_size += part;
        p += part;
        if (state->pending_size < 32)
            return;
        add_stripes(state->lanes, state->pending, state->pending + 32);
        state->pending_size = 0;
    }
    p = add_stripes(state->lanes, p, end);
    // Fewer than 32 bytes are left and pending is empty here, so they fit from its start.
    memcpy(state->pending, p, static_cast<size_t>(end - p));
    state->pending_size = static_cast<size_t>(end - p);
}

uint64_t xxh64_digest(const xxh64_state *state)
{
    const uint64_t *v = state->lanes;
    uint64_t hash;
    // The total decides, not pending_size: below 32 bytes no stripe has reached the lanes.
    if (state->total >= 32) {
        hash = rotate_left(v[0], 1) + rotate_left(v[1], 7) + rotate_left(v[2], 12) + rotate_left(v[3], 18);
        for (int i = 0; i < 4; ++i)
            hash = merge_lane(hash, v[i]);
    } else {
        hash = PRIME5;
    }
    hash += state->total;
    const unsigned char *p = state->pending, *end = p + state->pending_size;
    // At most 31 bytes remain: three words, one 4-byte half and three single bytes.
    for (; end - p >= 8; p += 8)
        hash = rotate_left(hash ^ lane_round(0, load64(p)), 27) * PRIME1 + PRIME4;
    if (end - p >= 4) {
        hash = rotate_left(hash ^ (static_cast<uint64_t>(load32(p)) * PRIME1), 23) * PRIME2 + PRIME3;
        p += 4;
    }
    for (; p < end; ++p)
        hash = rotate_left(hash ^ (*p * PRIME5), 11) * PRIME1;
    // The shifts carry high bits down, so the low 32 bits depend on the whole hash.
    hash ^= hash >> 33;
    hash *= PRIME2;
    hash ^= hash >> 29;
    hash *= PRIME3;
    hash ^= hash >> 32;
    return hash;
}
