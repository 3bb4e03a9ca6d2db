// Finding the ".quelta" section through a PE image's own headers: the one
// set of checks for the launcher (its loaded image) and for the packer's
// --list (the file), so that both refuse the same images. Plain C++
// without windows.h; field offsets are those of the PE32+ format.
//
// Refused: no MZ header or an e_lfanew that does not leave the NT headers
// inside the first page (always mapped), no PE signature or no PE32+ magic,
// a section table reaching past SizeOfHeaders (the loader maps no more), a
// .quelta section that is not read-only initialized data (writable,
// executable or code) and one whose bytes reach past SizeOfImage.
#pragma once
#include <stdint.h>

enum {
    IMAGE_HEADER_PAGE = 4096,
    // The headers' bytes that the checks may need: the first page, then a
    // section table of at most 65535 headers after an optional header of at
    // most 65535 bytes.
    IMAGE_HEADERS_READ_LIMIT = IMAGE_HEADER_PAGE + 0x10000 + 0xFFFF * 40,
};

enum ImageSectionResult {
    IMAGE_SECTION_FOUND = 0,
    IMAGE_NOT_PE,                 // no MZ, no PE signature or e_lfanew out of the first page
    IMAGE_NOT_PE32_PLUS,          // the optional header is not PE32+
    IMAGE_TABLE_PAST_HEADERS,     // the section table ends after SizeOfHeaders
    IMAGE_TABLE_PAST_READABLE,    // ... or after the bytes the caller has
    IMAGE_NO_QUELTA_SECTION,      // no section of that name
    IMAGE_SECTION_NOT_READ_ONLY,  // writable, executable, code, or not initialized readable data
    IMAGE_SECTION_PAST_IMAGE,     // its bytes reach past SizeOfImage
};

struct ImageSectionPlace {
    uint64_t virtual_address;  // where the loader puts it
    uint64_t raw_offset;       // where the file holds it
    uint64_t size;             // the bytes the file provides: min(virtual size, raw size)
};

// Looks for the section in the headers at image, of which readable bytes
// may be read (a loaded image passes UINT64_MAX: its first page and its
// SizeOfHeaders bytes are mapped, and nothing beyond either is read).
ImageSectionResult find_quelta_section(const unsigned char *image, uint64_t readable, ImageSectionPlace &place);
