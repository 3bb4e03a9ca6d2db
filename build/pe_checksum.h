// The optional header's CheckSum, computed over the bytes as they are
// written: the 16-bit little-endian words of the whole file (the checksum
// field itself zero), added with end-around carry, plus the file's length.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PeChecksum {
    uint64_t sum = 0;
    uint64_t length = 0;
    void add(const char *bytes, size_t count);
    uint32_t finish() const;
};
