/*
 * Finds the attached data and the settings of a packed executable. locate_attached_data reads the
 * start of the file, has find_quelta_section place the section, checks that place against the
 * file's size and hands the section to read_settings as a source of its own. Offsets therefore
 * count from the section's start until the last step turns the data offset into a file offset.
 * Each stage relies on the bounds the one before it has checked.
 */
#include "packed_image.h"

#include "fail.h"
#include "payload/format.h"
#include "payload/image_headers.h"

// Reads the block in two steps, first the fixed header for the block's size, then that many bytes.
// Strings are appended to found.settings, so it must come in empty for index i to be setting i.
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
    // Indexed by the result of check_settings_block, so the order here must follow its codes, and
    // a new code needs a new entry.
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
        // Strings are 16-bit units ending in a zero unit. The loop has no bound of its own: it
        // relies on the check above having refused a string without a terminator.
        for (const unsigned char *p = settings_string(bytes, i); read_u16(p) != 0; p += 2)
            text += static_cast<char16_t>(read_u16(p));
        found.settings.push_back(text);
    }
    return true;
}

// The words for each refusal of the shared section finder.
static std::string section_refusal(ImageSectionResult result)
{
    switch (result) {
    case IMAGE_NOT_PE:
        return "not a Windows executable (no PE header inside its first page)";
    case IMAGE_NOT_PE32_PLUS:
        return "not a 64-bit Windows executable (its optional header is not PE32+)";
    case IMAGE_TABLE_PAST_HEADERS:
        return "damaged executable: its section table reaches past SizeOfHeaders; the launcher refuses it";
    case IMAGE_TABLE_PAST_READABLE:
        return "damaged executable: its section table is cut short";
    case IMAGE_NO_QUELTA_SECTION:
        return "not packed by quelta-pack (the executable has no .quelta section)";
    case IMAGE_SECTION_NOT_READ_ONLY:
        return "damaged executable: its .quelta section is not read-only initialized data; the launcher refuses it";
    case IMAGE_SECTION_PAST_IMAGE:
        return "damaged executable: its .quelta section reaches past SizeOfImage; the launcher refuses it";
    case IMAGE_SECTION_FOUND:
        break;
    }
    return "";
}

// The section's end is tested by subtraction after raw_offset is known to fit, so no sum can wrap:
// in a file of 1000 bytes, a section of 500 at 600 is refused because 500 exceeds the 400 left.
bool locate_attached_data(const ByteSource &image, PackedSection &found, std::string &error)
{
    std::string headers;
    // A file shorter than the limit is read whole instead of failing the read.
    uint64_t readable = image.size < IMAGE_HEADERS_READ_LIMIT ? image.size : uint64_t(IMAGE_HEADERS_READ_LIMIT);
    RETURN_FAIL_IF(!image.read(0, static_cast<size_t>(readable), headers), "cannot read the executable's headers");
    ImageSectionPlace place;
    ImageSectionResult result =
        find_quelta_section(reinterpret_cast<const unsigned char *>(headers.data()), headers.size(), place);
    RETURN_FAIL_IF(result != IMAGE_SECTION_FOUND, section_refusal(result));
    // What the loader would refuse to map: the section's bytes past the file.
    RETURN_FAIL_IF(place.raw_offset > image.size || place.size > image.size - place.raw_offset,
                   "damaged executable: its .quelta section reaches past the end of the file");
    RETURN_IF_FAILED(read_settings(SliceSource(image, place.raw_offset, place.size), found, error));
    // From section to file offset: data at 0x200 in a section that starts at 0x600 lies at 0x800
    // in the file.
    found.data_offset += place.raw_offset;
    return true;
}
