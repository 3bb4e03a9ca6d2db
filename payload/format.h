// The bytes a packed launcher carries in its ".quelta" section, and the
// little-endian readers for them: the one description of the format, for the
// launcher (Windows), the packer, --list, the benchmark and the tests (any
// host). Plain C++ without windows.h.
//
// The section (read-only initialized data, appended by the packer after the
// template's last section) holds a settings block followed by the attached
// data. Offsets count from the section's first byte, which the loader puts
// on a section-alignment boundary; every integer is little-endian.
//
// Settings block:
//   offset size  field
//    0      8    magic "QUELTA\0\x1a"
//    8      4    version: 2
//   12      4    block size B: bytes from the section's start to the end of
//                the last string; B <= data offset
//   16      8    data offset D: where the attached data starts; a multiple
//                of 16, D >= B
//   24      8    data length L: the attached data's length (its built-in
//                length); D + L lies inside the section
//   32   4 x 8   string offsets, in this order: company, product,
//                description, version, file version, product version,
//                target directory spec, tree digest. Each is even, at least
//                SETTINGS_HEADER_SIZE and below B.
//   64    ...    the strings: UTF-16LE code units, each NUL-terminated, the
//                terminator inside the block (before B)
//   then zeros up to D, then the attached data.
// The tree digest is TREE_DIGEST_LENGTH lower-case hex digits: the first
// half of the SHA-256 of all L bytes of the attached data, computed by the
// packer. It names a reusable tree and is what the tree's marker holds, so
// that two builds whose data differs in any byte never share a tree, and a
// start reads it instead of hashing its data.
//
// The reader trusts nothing: the block, D + L and every string with its
// terminator must lie inside the bytes of the section that the file
// provides (the smaller of its virtual size and its raw data size).
//
// Attached data (L bytes from D):
//    0      8    table_size T
//    8      8    compressed_size S
//   16      T    file table: entries of flags (4), size (8), name (UTF-16LE,
//                NUL-terminated), with ENTRY_HAS_EXTRA a second string
//   16+T    S    one Zstandard frame of all contents in table order
//   then zero padding to a multiple of 8 and the size trailer (8 bytes
//   holding its own offset); L = trailer offset + 8.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The section's name in the section table: eight bytes, NUL-padded.
#define QUELTA_SECTION_NAME ".quelta"

enum {
    ATTACHED_HEADER_SIZE = 16,
    ATTACHED_DATA_ALIGNMENT = 16,  // of D, inside the aligned section
    ATTACHED_TRAILER_ALIGNMENT = 8,
    ENTRY_FIXED_SIZE = 12,    // flags (4) and size (8), before the name
    ENTRY_NAME_LIMIT = 4096,  // code units inspected for a terminator
    ENTRY_HAS_EXTRA = 2,
    ENTRY_IS_LAST = 4,
    ENTRY_FLAGS_MAX = 7,
    // The largest window a frame may declare: the decoder's default limit is
    // 2^27 + 1 bytes.
    FRAME_WINDOW_LOG = 27,
};

enum {
    SETTINGS_MAGIC_SIZE = 8,
    SETTINGS_VERSION = 2,
    SETTINGS_VERSION_AT = 8,
    SETTINGS_BLOCK_SIZE_AT = 12,
    SETTINGS_DATA_OFFSET_AT = 16,
    SETTINGS_DATA_LENGTH_AT = 24,
    SETTINGS_STRINGS_AT = 32,
    SETTINGS_HEADER_SIZE = 64,
};

// The strings of the settings block, in their order in the offset table.
enum {
    SETTING_COMPANY,
    SETTING_PRODUCT,
    SETTING_DESCRIPTION,
    SETTING_VERSION,
    SETTING_FILE_VERSION,
    SETTING_PRODUCT_VERSION,
    SETTING_TARGET_SPEC,
    SETTING_TREE_DIGEST,
    SETTING_COUNT,
};

enum { TREE_DIGEST_LENGTH = 32 };

static const unsigned char settings_magic[SETTINGS_MAGIC_SIZE] = {'Q', 'U', 'E', 'L', 'T', 'A', 0, 0x1a};

// Unaligned little-endian integers.
inline uint16_t read_u16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t read_u32(const unsigned char *p)
{
    return static_cast<uint32_t>(read_u16(p)) | (static_cast<uint32_t>(read_u16(p + 2)) << 16);
}

inline uint64_t read_u64(const unsigned char *p)
{
    return static_cast<uint64_t>(read_u32(p)) | (static_cast<uint64_t>(read_u32(p + 4)) << 32);
}

// The same on char buffers (std::string data on the host).
inline uint16_t read_u16(const char *p)
{
    return read_u16(reinterpret_cast<const unsigned char *>(p));
}

inline uint32_t read_u32(const char *p)
{
    return read_u32(reinterpret_cast<const unsigned char *>(p));
}

inline uint64_t read_u64(const char *p)
{
    return read_u64(reinterpret_cast<const unsigned char *>(p));
}

// True when the attached data's length holds its 16-byte header and the
// table and stream that the header declares; data then has at least the
// header's bytes. What every reader checks before it walks either.
inline bool attached_header_fits(const unsigned char *data, uint64_t length)
{
    if (length < ATTACHED_HEADER_SIZE)
        return false;
    uint64_t table_size = read_u64(data), compressed_size = read_u64(data + 8);
    uint64_t room = length - ATTACHED_HEADER_SIZE;
    return table_size <= room && compressed_size <= room - table_size;
}

// Where the size trailer stands after a stream ending at `end`; the
// attached data's length L is that plus 8.
inline uint64_t attached_trailer_offset(uint64_t end)
{
    return (end + ATTACHED_TRAILER_ALIGNMENT - 1) / ATTACHED_TRAILER_ALIGNMENT * ATTACHED_TRAILER_ALIGNMENT;
}

// Where the settings block of a section of `size` readable bytes puts the
// attached data, after the checks every reader makes. Gives 0 when the
// block is valid (data_offset and data_length set), else the reason: one of
// the SETTINGS_ERROR values.
enum {
    SETTINGS_OK = 0,
    SETTINGS_ERROR_SHORT,   // smaller than the block's header
    SETTINGS_ERROR_MAGIC,   // no magic or an unknown version
    SETTINGS_ERROR_BLOCK,   // block size outside the section or the data
    SETTINGS_ERROR_DATA,    // data offset unaligned or data past the end
    SETTINGS_ERROR_STRING,  // a string outside the block or unterminated
};

inline int check_settings_block(const unsigned char *section, uint64_t size, uint64_t &data_offset,
                                uint64_t &data_length)
{
    if (size < SETTINGS_HEADER_SIZE)
        return SETTINGS_ERROR_SHORT;
    for (int i = 0; i < SETTINGS_MAGIC_SIZE; ++i)
        if (section[i] != settings_magic[i])
            return SETTINGS_ERROR_MAGIC;
    if (read_u32(section + SETTINGS_VERSION_AT) != SETTINGS_VERSION)
        return SETTINGS_ERROR_MAGIC;
    uint64_t block = read_u32(section + SETTINGS_BLOCK_SIZE_AT);
    uint64_t offset = read_u64(section + SETTINGS_DATA_OFFSET_AT);
    uint64_t length = read_u64(section + SETTINGS_DATA_LENGTH_AT);
    if (block < SETTINGS_HEADER_SIZE || block > size || block > offset)
        return SETTINGS_ERROR_BLOCK;
    if (offset % ATTACHED_DATA_ALIGNMENT != 0 || offset > size || length > size - offset)
        return SETTINGS_ERROR_DATA;
    for (int s = 0; s < SETTING_COUNT; ++s) {
        uint64_t at = read_u32(section + SETTINGS_STRINGS_AT + 4 * s);
        if (at < SETTINGS_HEADER_SIZE || at % 2 != 0 || at >= block)
            return SETTINGS_ERROR_STRING;
        while (at + 2 <= block && read_u16(section + at) != 0)
            at += 2;
        if (at + 2 > block)
            return SETTINGS_ERROR_STRING;
    }
    data_offset = offset;
    data_length = length;
    return SETTINGS_OK;
}

// A checked block's string number `which` (SETTING_...), as UTF-16LE units
// from its first byte to its terminator.
inline const unsigned char *settings_string(const unsigned char *section, int which)
{
    return section + read_u32(section + SETTINGS_STRINGS_AT + 4 * which);
}

// The run record of a launcher packed with --run PROGRAM: the file
// RUN_RECORD_NAME at the tree's top, the table's second entry, after the
// program-starting main.dll that reads it. UTF-16LE strings, each ended by
// one 0x0000: PROGRAM's path inside the tree (a table name: backslashes,
// not empty), then each fixed argument (--run-arg) in order, empty ones
// too. The whole record is at most RUN_RECORD_UNITS code units, the
// longest command line Windows takes.
#define RUN_RECORD_NAME ".quelta-run"

enum { RUN_RECORD_UNITS = 32768 };

// A record of size bytes that the DLL accepts: whole code units, within
// the limit, PROGRAM's path not empty, the last string terminated.
inline bool run_record_valid(const unsigned char *bytes, uint64_t size)
{
    return size >= 4 && size % 2 == 0 && size / 2 <= RUN_RECORD_UNITS && read_u16(bytes) != 0 &&
           read_u16(bytes + size - 2) == 0;
}
