// Damage to a packed executable's headers that the launcher refuses before
// it reads its settings: one table for the launcher's own test (the damaged
// copy run under Wine) and for --list (the same copy listed), so that both
// show the same refusals. Offsets come from the image's own headers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "payload/format.h"

namespace header_damage {

struct Headers {
    size_t pe = 0, optional = 0, table = 0, count = 0;
    size_t quelta = 0;  // the .quelta section's header, 0 when none
};

inline Headers headers_of(const std::string &image)
{
    Headers h;
    const char *b = image.data();
    h.pe = read_u32(b + 0x3c);
    h.optional = h.pe + 24;
    h.table = h.optional + read_u16(b + h.pe + 20);
    h.count = read_u16(b + h.pe + 6);
    for (size_t i = 0; i < h.count; ++i)
        if (image.compare(h.table + 40 * i, 8, std::string(QUELTA_SECTION_NAME "\0", 8)) == 0)
            h.quelta = h.table + 40 * i;
    return h;
}

inline void put_u32(std::string &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

struct Damage {
    const char *what;
    void (*apply)(std::string &image, const Headers &h);
};

// The section's characteristics: read-only initialized data (0x40000040)
// made writable, executable, code, or not initialized data; SizeOfHeaders
// ending inside the section table.
const Damage damages[] = {
    {"section writable", [](std::string &im, const Headers &h) { put_u32(im, h.quelta + 36, 0xC0000040); }},
    {"section executable", [](std::string &im, const Headers &h) { put_u32(im, h.quelta + 36, 0x60000040); }},
    {"section code", [](std::string &im, const Headers &h) { put_u32(im, h.quelta + 36, 0x40000060); }},
    {"section uninitialized data",
     [](std::string &im, const Headers &h) { put_u32(im, h.quelta + 36, 0x40000080); }},
    {"SizeOfHeaders inside the section table",
     [](std::string &im, const Headers &h) {
         put_u32(im, h.optional + 60, static_cast<uint32_t>(h.table + 40 * h.count - 8));
     }},
};

}  // namespace header_damage
