#include "packed_image.h"

#include <string.h>

#include "fail.h"
#include "payload/format.h"

static bool read_settings(const ByteSource &section, PackedSection &found, std::string &error)
{
    const std::string damaged = "damaged settings block in its .quelta section: ";
    std::string header;
    RETURN_FAIL_IF(!section.read(0, SETTINGS_HEADER_SIZE, header), damaged + "the section is too short");
    uint64_t block_size = read_u32(header.data() + SETTINGS_BLOCK_SIZE_AT);
    std::string block;
    RETURN_FAIL_IF(block_size < SETTINGS_HEADER_SIZE || !section.read(0, static_cast<size_t>(block_size), block),
                   damaged + "its size lies outside the section");
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(block.data());
    static const char *const reasons[] = {"",
                                          "the section is too short",
                                          "no settings magic or an unknown version",
                                          "its size lies outside the section or the data",
                                          "the attached data is unaligned or reaches past the section",
                                          "a string lies outside the block or has no terminator"};
    // The check reads nothing at or beyond the block size.
    int result = check_settings_block(bytes, section.size, found.data_offset, found.data_length);
    RETURN_FAIL_IF(result != SETTINGS_OK, damaged + reasons[result]);
    for (int i = 0; i < SETTING_COUNT; ++i) {
        std::u16string text;
        for (const unsigned char *p = settings_string(bytes, i); read_u16(p) != 0; p += 2)
            text += static_cast<char16_t>(read_u16(p));
        found.settings.push_back(text);
    }
    return true;
}

bool locate_attached_data(const ByteSource &image, PackedSection &found, std::string &error)
{
    const std::string not_pe = "not a Windows executable (no PE header)";
    std::string dos;
    RETURN_FAIL_IF(!image.read(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z', not_pe);
    uint64_t pe = read_u32(dos.data() + 0x3c);
    std::string header;
    RETURN_FAIL_IF(!image.read(pe, 24, header) || memcmp(header.data(), "PE\0\0", 4) != 0, not_pe);
    uint64_t sections = read_u16(header.data() + 6);
    uint64_t table = pe + 24 + read_u16(header.data() + 20);
    std::string entry;
    for (uint64_t i = 0; i < sections; ++i) {
        RETURN_FAIL_IF(!image.read(table + 40 * i, 40, entry), "damaged executable: its section table is cut short");
        if (memcmp(entry.data(), QUELTA_SECTION_NAME, 8) != 0)
            continue;
        uint64_t virtual_size = read_u32(entry.data() + 8), raw_size = read_u32(entry.data() + 16);
        uint64_t offset = read_u32(entry.data() + 20);
        uint64_t extent = virtual_size < raw_size ? virtual_size : raw_size;
        RETURN_FAIL_IF(offset > image.size || extent > image.size - offset,
                       "damaged executable: its .quelta section reaches past the end of the file");
        RETURN_IF_FAILED(read_settings(SliceSource(image, offset, extent), found, error));
        found.data_offset += offset;
        return true;
    }
    error = "not packed by quelta-pack (the executable has no .quelta section)";
    return false;
}
