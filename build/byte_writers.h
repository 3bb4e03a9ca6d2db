// Unaligned little-endian integers written into a byte string at an
// offset that it already holds: the packer's counterpart of the readers in
// payload/format.h, for the attached data, the settings block and the PE
// headers and resources alike.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

inline void put_u16(std::string &bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

inline void put_u32(std::string &bytes, size_t at, uint32_t value)
{
    put_u16(bytes, at, value & 0xffff);
    put_u16(bytes, at + 2, value >> 16);
}

inline void put_u64(std::string &bytes, size_t at, uint64_t value)
{
    put_u32(bytes, at, static_cast<uint32_t>(value));
    put_u32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}
