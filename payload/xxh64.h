// XXH64 (seed 0), the content checksum of a zstd frame: the frame keeps its
// low 32 bits. Fed in pieces of any size, in order.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct xxh64_state {
    uint64_t lanes[4];
    uint64_t total;
    unsigned char pending[32];
    size_t pending_size;
};

void xxh64_start(xxh64_state *state);
void xxh64_add(xxh64_state *state, const void *data, size_t size);
uint64_t xxh64_digest(const xxh64_state *state);
