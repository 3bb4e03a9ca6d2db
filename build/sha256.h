// SHA-256 (FIPS 180-4) for the packer: the digest of the attached data that
// names a reusable tree.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

struct Sha256State {
    uint32_t h[8];
    uint64_t length;  // bytes taken so far
    unsigned char block[64];
    size_t filled;
};

void sha256_begin(Sha256State &state);
void sha256_update(Sha256State &state, const void *bytes, size_t size);
// The 32-byte digest; the state is spent.
void sha256_end(Sha256State &state, unsigned char digest[32]);
