#include "pe_checksum.h"

void PeChecksum::add(const char *bytes, size_t count)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    // A word split between two calls: its high byte comes first here.
    if (length % 2 != 0 && count > 0) {
        sum += static_cast<uint64_t>(p[0]) << 8;
        i = 1;
    }
    // Folded at the end: 2^48 words fit in the sum without overflow.
    for (; i + 1 < count; i += 2)
        sum += static_cast<uint64_t>(p[i] | (p[i + 1] << 8));
    if (i < count)
        sum += p[i];
    length += count;
}

uint32_t PeChecksum::finish() const
{
    uint64_t folded = sum;
    while (folded >> 16)
        folded = (folded & 0xffff) + (folded >> 16);
    return static_cast<uint32_t>(folded + length);
}
