/*
 * Builds the settings block in one growing string: a header whose fields are filled by position,
 * then each setting as zero-terminated UTF-16LE, then padding; offsets and sizes are taken from
 * the string's current length, so the order of the steps matters.
 */
#include "quelta_section.h"

#include "byte_writers.h"
#include "fail.h"
#include "payload/format.h"
#include "pe_layout.h"
#include "utf16.h"

bool settings_block(const BuildSettings &settings, uint64_t data_length, std::string &block, std::string &error)
{
    // In the order of the block's offset table (SETTING_...).
    const std::string *values[SETTING_COUNT] = {&settings.company,    &settings.product, &settings.description,
                                                &settings.version,    &settings.version, &settings.version,
                                                &settings.target_spec, &settings.tree_digest};
    block.assign(SETTINGS_HEADER_SIZE, '\0');
    block.replace(0, SETTINGS_MAGIC_SIZE, reinterpret_cast<const char *>(settings_magic), SETTINGS_MAGIC_SIZE);
    put_u32(block, SETTINGS_VERSION_AT, SETTINGS_VERSION);
    for (int i = 0; i < SETTING_COUNT; ++i) {
        std::u16string units;
        RETURN_FAIL_IF(!utf8_to_utf16(*values[i], units), "setting '" + *values[i] + "' is not valid UTF-8");
        // A byte offset from the block's start, taken before the text is appended.
        put_u32(block, SETTINGS_STRINGS_AT + 4 * i, static_cast<uint32_t>(block.size()));
        append_utf16le(block, units);
        block.append(2, '\0');
    }
    // The size without padding: a block of 210 bytes records 210 here, then grows to 224, which
    // becomes the data offset.
    put_u32(block, SETTINGS_BLOCK_SIZE_AT, static_cast<uint32_t>(block.size()));
    block.resize(align_up(block.size(), ATTACHED_DATA_ALIGNMENT), '\0');
    put_u64(block, SETTINGS_DATA_OFFSET_AT, block.size());
    put_u64(block, SETTINGS_DATA_LENGTH_AT, data_length);
    return true;
}
