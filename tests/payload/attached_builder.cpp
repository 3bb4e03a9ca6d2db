/*
 * Builds attached data from the inside out: integers and UTF-16 names form table entries, contents
 * are compressed into zstd frames, and attached_data joins both behind a 16-byte header. Sizes and
 * flags are taken as given and not checked against the contents, so a test can produce
 * inconsistent data with the same functions. The functions share no state and return their bytes
 * by value. Compression errors are reported as test expectations, which do not stop the caller.
 */
#include "tests/payload/attached_builder.h"

#include <gtest/gtest.h>
#include <zstd.h>

std::string le32(uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string le64(uint64_t value)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// A character beyond the first plane is already two units in a 16-bit wchar_t, and each unit is
// written on its own.
std::string utf16(const std::wstring &text, bool terminated)
{
    std::string out;
    for (wchar_t unit : text) {
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>((unit >> 8) & 0xff);
    }
    if (terminated)
        out += std::string(2, '\0');
    return out;
}

// The fields are packed without padding: flags at 0, size at 4, name at 12. An entry named "a"
// takes 4 + 8 + 4 = 16 bytes.
std::string entry(uint32_t flags, uint64_t size, const std::wstring &name, const std::wstring &extra)
{
    std::string out = le32(flags) + le64(size) + utf16(name);
    if (flags & 2)
        out += utf16(extra);
    return out;
}

std::string frame(const std::string &content, const FrameKind &kind)
{
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kind.level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, kind.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, kind.content_size ? 1 : 0);
    std::string out;
    if (kind.window_log == 0) {
        out.resize(ZSTD_compressBound(content.size()));
        size_t n = ZSTD_compress2(cctx, &out[0], out.size(), content.data(), content.size());
        EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
        // A failed compression yields an empty string, not a buffer of unused bytes.
        out.resize(ZSTD_isError(n) ? 0 : n);
    } else {
        // Streamed without a known size: the window stays as set.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kind.window_log);
        std::vector<char> chunk(ZSTD_CStreamOutSize());
        ZSTD_inBuffer input = {content.data(), content.size(), 0};
        // Feeding the input with ZSTD_e_continue first matters: if the first call were ZSTD_e_end,
        // the library would take the input's size as the content size and could choose a smaller
        // window.
        for (ZSTD_EndDirective mode : {ZSTD_e_continue, ZSTD_e_end}) {
            size_t remaining = 0;
            do {
                ZSTD_outBuffer output = {chunk.data(), chunk.size(), 0};
                remaining = ZSTD_compressStream2(cctx, &output, &input, mode);
                EXPECT_FALSE(ZSTD_isError(remaining)) << ZSTD_getErrorName(remaining);
                // An error code is not zero, so without this break the ZSTD_e_end loop would never
                // finish.
                if (ZSTD_isError(remaining))
                    break;
                out.append(chunk.data(), output.pos);
            } while (mode == ZSTD_e_continue ? input.pos < input.size : remaining != 0);
        }
    }
    ZSTD_freeCCtx(cctx);
    return out;
}

FrameKind packer_kind(bool checksum)
{
    FrameKind kind;
    kind.window_log = 27;
    kind.content_size = false;
    kind.checksum = checksum;
    return kind;
}

std::string packer_frame(const std::string &content)
{
    std::string out = frame(content, packer_kind());
    // Magic, then a frame header descriptor with a checksum and without
    // dictionary, content size or single segment, then the window
    // descriptor.
    EXPECT_EQ(out.substr(0, 6), std::string("\x28\xb5\x2f\xfd\x04\x88", 6));
    // In the window descriptor 0x88 the upper five bits are 17, and 10 + 17 gives the window log
    // of 27.
    return out;
}

std::string skippable_frame(const std::string &payload, uint32_t nibble)
{
    EXPECT_LT(nibble, 16u);
    // The low four bits of the base are zero, so nibble 3 gives 0x184d2a53. The mask keeps a
    // nibble that is too large from changing the rest of the magic.
    return le32(0x184d2a50 | (nibble & 0xf)) + le32(static_cast<uint32_t>(payload.size())) + payload;
}

std::string attached_data(const std::string &table, const std::string &stream, const Layout &layout)
{
    std::string out = le64(layout.has_table_size ? layout.table_size : table.size()) +
                      le64(layout.has_compressed_size ? layout.compressed_size : stream.size()) + table + stream;
    if (layout.trailer) {
        // The outer remainder avoids eight needless bytes when the size is already a multiple of
        // 8. A table of 20 and a stream of 10 make 46 bytes, padded to 48; the trailer then says
        // 48, not counting itself.
        out.append((8 - out.size() % 8) % 8, '\0');
        out += le64(out.size());
    }
    return out;
}

// An empty list gives an empty table, with no entry marked last.
std::string table_of(const std::vector<File> &files)
{
    std::string out;
    for (size_t i = 0; i < files.size(); ++i)
        out += entry(i + 1 == files.size() ? 4 : 0, files[i].contents.size(), files[i].name);
    return out;
}

// Nothing separates the files; only the sizes in the table tell where one ends, so both must keep
// the same order.
std::string contents_of(const std::vector<File> &files)
{
    std::string out;
    for (const File &file : files)
        out += file.contents;
    return out;
}

std::string attached_files(const std::vector<File> &files, const FrameKind &kind)
{
    return attached_data(table_of(files), frame(contents_of(files), kind));
}

// Alternates stretches of 1 to 64 bytes, each either pseudo-random or one repeated letter ('d' for
// seed 3). The arithmetic wraps modulo 2^32. For one seed, a shorter result is a prefix of a
// longer one.
std::string test_bytes(size_t count, uint32_t seed)
{
    std::string out;
    out.reserve(count);
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < count) {
        state = state * 1664525u + 1013904223u;
        size_t run = 1 + (state >> 24) % 64;
        bool random = (state >> 8) & 1;
        for (size_t i = 0; i < run && out.size() < count; ++i) {
            state = state * 1664525u + 1013904223u;
            out += static_cast<char>(random ? state >> 24 : 'a' + seed % 26);
        }
    }
    return out;
}
