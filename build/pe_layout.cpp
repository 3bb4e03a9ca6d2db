/*
 * Reads and checks the headers of a launcher template held in memory, and gives the small helpers
 * for reading and rounding that the section writer shares. read_template_layout goes through the
 * headers in file order, and each check makes the reads after it stay inside the image, so their
 * order matters. On success the layout holds what is needed to append two sections: where the
 * headers lie, the alignments, and where the existing sections end in the file and in memory.
 */
#include "pe_layout.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "fail.h"
#include "payload/format.h"

// No bounds check: the caller must know that at + 2 lies within bytes, and at + 4 for get_u32.
uint16_t get_u16(const std::string &bytes, size_t at)
{
    return read_u16(bytes.data() + at);
}

uint32_t get_u32(const std::string &bytes, size_t at)
{
    return read_u32(bytes.data() + at);
}

// Rounds up to a multiple: with alignment 4096, 5000 gives 8192, while 4096 and 0 stay as they
// are. The alignment must not be 0; read_template_layout refuses a template where it is.
uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

static bool power_of_two(uint32_t value)
{
    // Clearing the lowest set bit leaves 0 just for a power of two: 4096 & 4095 is 0, but 6 & 5 is
    // 4. Zero would pass that test, so it is excluded first.
    return value != 0 && (value & (value - 1)) == 0;
}

static bool all_zero(const std::string &bytes, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool read_template_layout(const std::string &image, PeLayout &layout, std::string &error)
{
    const std::string not_pe = "not a Windows executable (no PE header)";
    // With 64 bytes present, the four-byte field at 0x3c can be read.
    RETURN_FAIL_IF(image.size() < 64 || image[0] != 'M' || image[1] != 'Z', not_pe);
    layout.pe = get_u32(image, pe::dos_lfanew);
    // The offset comes from the file, so it is compared with the size before the subtraction,
    // which could otherwise wrap.
    RETURN_FAIL_IF(layout.pe > image.size() || image.size() - layout.pe < pe::coff_size ||
                       memcmp(image.data() + layout.pe, "PE\0\0", 4) != 0,
                   not_pe);
    unsigned machine = get_u16(image, layout.pe + pe::file_machine);
    char text[128];
    snprintf(text, sizeof text, "not a 64-bit x86 image (machine 0x%04x, a launcher template is 0x8664)", machine);
    RETURN_FAIL_IF(machine != pe::machine_amd64, text);
    RETURN_FAIL_IF((get_u16(image, layout.pe + pe::file_characteristics) & pe::characteristic_dll) != 0,
                   "a DLL, not a program (its file header has the DLL flag): the packed file would be a DLL");
    layout.optional = layout.pe + pe::coff_size;
    size_t optional_size = get_u16(image, layout.pe + pe::file_optional_size);
    RETURN_FAIL_IF(optional_size < pe::opt_directories || image.size() - layout.optional < optional_size,
                   "damaged image: its optional header is cut short");
    RETURN_FAIL_IF(get_u16(image, layout.optional + pe::opt_magic) != pe::magic_pe32_plus,
                   "not a 64-bit image (its optional header is not PE32+)");
    uint32_t directories = get_u32(image, layout.optional + pe::opt_directory_count);
    // At least five directories are needed for the security entry, index 4, to exist. The product
    // is 64-bit so that a huge count can't wrap: 16 directories need 112 + 128 = 240 bytes of
    // optional header.
    RETURN_FAIL_IF(directories <= pe::directory_security || optional_size < pe::opt_directories + 8ull * directories,
                   "damaged image: its optional header lacks the resource and security directories");
    size_t resource = layout.optional + pe::opt_directories + 8 * pe::directory_resource;
    size_t security = layout.optional + pe::opt_directories + 8 * pe::directory_security;

    layout.section_alignment = get_u32(image, layout.optional + pe::opt_section_alignment);
    layout.file_alignment = get_u32(image, layout.optional + pe::opt_file_alignment);
    layout.size_of_headers = get_u32(image, layout.optional + pe::opt_size_of_headers);
    // Zero alignments are refused here because align_up divides by them later. The header size
    // within the file is what bounds the section table below.
    RETURN_FAIL_IF(!power_of_two(layout.section_alignment) || !power_of_two(layout.file_alignment) ||
                       layout.file_alignment > layout.section_alignment || layout.size_of_headers > image.size(),
                   "damaged image: bad alignment or header size in its optional header");
    snprintf(text, sizeof text,
             "section alignment %u is below the page size (%u): the launcher's sections start on pages",
             layout.section_alignment, pe::page_size);
    RETURN_FAIL_IF(layout.section_alignment < pe::page_size, text);
    // The table starts where the optional header's stated size ends, whatever number of
    // directories it lists.
    layout.section_table = layout.optional + optional_size;
    layout.sections = get_u16(image, layout.pe + pe::file_sections);
    uint64_t table_end = layout.section_table + uint64_t{pe::section_header_size} * layout.sections;
    RETURN_FAIL_IF(table_end > layout.size_of_headers, "damaged image: its section table is cut short");

    // Both ends start at the headers, so even a template without sections gets its new ones placed
    // after them.
    layout.raw_end = layout.size_of_headers;
    layout.virtual_end = layout.size_of_headers;
    uint64_t first_raw = image.size();
    for (unsigned i = 0; i < layout.sections; ++i) {
        size_t at = layout.section_table + pe::section_header_size * i;
        // The whole eight-byte name field is compared, so ".quelta2" would not match.
        RETURN_FAIL_IF(memcmp(image.data() + at, QUELTA_SECTION_NAME, 8) == 0,
                       "the image has a .quelta section already: it is a packed executable, not a template");
        // Held in 64 bits, so the sum of two 32-bit fields from the file can't wrap past the test
        // below.
        uint64_t raw_offset = get_u32(image, at + pe::sec_raw_offset),
                 raw_size = get_u32(image, at + pe::sec_raw_size);
        uint64_t address = get_u32(image, at + pe::sec_virtual_address);
        uint64_t virtual_size = get_u32(image, at + pe::sec_virtual_size);
        RETURN_FAIL_IF(raw_offset + raw_size > image.size(),
                       "damaged image: a section reaches past the end of the file");
        // A section without raw data, such as uninitialized data, may give 0 as its offset;
        // counted, it would pull first_raw to 0 and leave no room for headers.
        if (raw_size != 0) {
            layout.raw_end = std::max(layout.raw_end, raw_offset + raw_size);
            first_raw = std::min(first_raw, raw_offset);
        }
        // The larger size counts: at address 0x3000 with virtual size 0x1234 and raw size 0x1400,
        // the end is 0x4400.
        layout.virtual_end = std::max(layout.virtual_end, address + std::max(virtual_size, raw_size));
    }
    RETURN_FAIL_IF(get_u32(image, resource + 4) != 0,
                   "the image has resources already (a launcher template has none)");
    // A signature covers the headers and contents, so adding sections would make it invalid.
    RETURN_FAIL_IF(get_u32(image, security + 4) != 0, "the image is signed (sign the packed executable instead)");
    // The two new headers go where the linker left zeros after the table.
    uint64_t room_end = std::min<uint64_t>(layout.size_of_headers, first_raw);
    // Two headers take 80 bytes: a table ending at 0x278 needs zeros up to 0x2c8, before both the
    // end of the headers and the first raw data. The bound is tested first, which keeps all_zero
    // inside the image.
    RETURN_FAIL_IF(table_end + 2 * pe::section_header_size > room_end ||
                       !all_zero(image, table_end, table_end + 2 * pe::section_header_size),
                   "no room for two more section headers after the image's section table");
    return true;
}
