/*
 * Follows a PE image from its MZ header through the NT headers to the section table and returns at
 * the first check that fails. An offset taken from the image is checked before anything is read
 * through it, and sums are made in 64 bits so that they can't wrap. Callers may use the place only
 * after IMAGE_SECTION_FOUND.
 */
#include "payload/image_headers.h"

#include <string.h>

#include "payload/format.h"

enum {
    DOS_HEADER_SIZE = 64,
    DOS_LFANEW_AT = 0x3c,
    NT_HEADERS64_SIZE = 264,  // signature, file header, PE32+ optional header
    // From the PE signature: the file header's fields, the optional header.
    FILE_SECTIONS_AT = 6,
    FILE_OPTIONAL_SIZE_AT = 20,
    OPTIONAL_AT = 24,
    OPTIONAL_SIZE_OF_IMAGE_AT = 56,
    OPTIONAL_SIZE_OF_HEADERS_AT = 60,
    PE32_PLUS_MAGIC = 0x20b,
    SECTION_HEADER_SIZE = 40,
    SECTION_VIRTUAL_SIZE_AT = 8,
    SECTION_VIRTUAL_ADDRESS_AT = 12,
    SECTION_RAW_SIZE_AT = 16,
    SECTION_RAW_OFFSET_AT = 20,
    SECTION_CHARACTERISTICS_AT = 36,
};

// Initialized data, readable; never code, executable or writable.
static const uint32_t SECTION_READ_ONLY_DATA = 0x00000040u | 0x40000000u;
static const uint32_t SECTION_FORBIDDEN = 0x80000000u | 0x20000000u | 0x00000020u;

ImageSectionResult find_quelta_section(const unsigned char *image, uint64_t readable, ImageSectionPlace &place)
{
    if (readable < DOS_HEADER_SIZE || image[0] != 'M' || image[1] != 'Z')
        return IMAGE_NOT_PE;
    uint64_t pe = read_u32(image + DOS_LFANEW_AT);
    // Room for all 264 bytes, so pe at most 3832, lets the fixed fields below be read without
    // further checks.
    if (pe < DOS_HEADER_SIZE || pe > IMAGE_HEADER_PAGE - NT_HEADERS64_SIZE || pe + NT_HEADERS64_SIZE > readable)
        return IMAGE_NOT_PE;
    const unsigned char *nt = image + pe;
    if (memcmp(nt, "PE\0\0", 4) != 0)
        return IMAGE_NOT_PE;
    const unsigned char *optional = nt + OPTIONAL_AT;
    if (read_u16(optional) != PE32_PLUS_MAGIC)
        return IMAGE_NOT_PE32_PLUS;
    uint64_t table = pe + OPTIONAL_AT + read_u16(nt + FILE_OPTIONAL_SIZE_AT);
    uint64_t count = read_u16(nt + FILE_SECTIONS_AT);
    uint64_t table_end = table + count * SECTION_HEADER_SIZE;
    // For a loaded image, which passes UINT64_MAX as readable, this is the only bound on the
    // table. With pe 128, an optional header of 240 bytes and 3 sections, the table runs from 392
    // to 512.
    if (table_end > read_u32(optional + OPTIONAL_SIZE_OF_HEADERS_AT))
        return IMAGE_TABLE_PAST_HEADERS;
    if (table_end > readable)
        return IMAGE_TABLE_PAST_READABLE;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char *s = image + table + i * SECTION_HEADER_SIZE;
        // Eight bytes take in the name's NUL, so .quelta2 doesn't match. The first match decides,
        // even when it is refused.
        if (memcmp(s, QUELTA_SECTION_NAME, 8) != 0)
            continue;
        uint32_t characteristics = read_u32(s + SECTION_CHARACTERISTICS_AT);
        if ((characteristics & SECTION_READ_ONLY_DATA) != SECTION_READ_ONLY_DATA ||
            (characteristics & SECTION_FORBIDDEN) != 0)
            return IMAGE_SECTION_NOT_READ_ONLY;
        uint64_t virtual_size = read_u32(s + SECTION_VIRTUAL_SIZE_AT), raw_size = read_u32(s + SECTION_RAW_SIZE_AT);
        place.size = virtual_size < raw_size ? virtual_size : raw_size;
        place.virtual_address = read_u32(s + SECTION_VIRTUAL_ADDRESS_AT);
        place.raw_offset = read_u32(s + SECTION_RAW_OFFSET_AT);
        // The place is already filled in when this check fails.
        if (place.virtual_address + place.size > read_u32(optional + OPTIONAL_SIZE_OF_IMAGE_AT))
            return IMAGE_SECTION_PAST_IMAGE;
        return IMAGE_SECTION_FOUND;
    }
    return IMAGE_NO_QUELTA_SECTION;
}
