// quelta-pack --list: the reader of a packed executable's attached data, on
// byte arrays (every table rule, the frame header, the size trailer) and on
// real executables that the packer wrote.
#include <string.h>

#include <filesystem>
#include <functional>

#include <zstd.h>

#include <gtest/gtest.h>

#include "archive.h"
#include "list.h"
#include "payload/format.h"
#include "quelta_section.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The attached data's numbers are little-endian: the lowest byte comes first, whatever the host's
// byte order.
std::string u64_bytes(uint64_t value)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// The first four of the eight little-endian bytes are the low 32 bits.
std::string u32_bytes(uint32_t value)
{
    return u64_bytes(value).substr(0, 4);
}

// Writes UTF-16LE without a terminator, so that a case can leave it out or cut it in half; callers
// add the two zero bytes themselves.
std::string units(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

// A raw entry: flags, size, the name's units and whatever follows them.
std::string raw_entry(uint32_t flags, uint64_t size, const std::string &name_bytes)
{
    // Takes the bytes as given, so it can form entries that append_entry is not asked for here.
    // The fixed part is 4 + 8 = 12 bytes; with main.dll and its terminator, 18 bytes, an entry
    // takes 30.
    return u32_bytes(flags) + u64_bytes(size) + name_bytes;
}

// The one-call compressor records the content size in the frame header and adds no checksum,
// unlike checked_frame_of. The buffer starts at the worst-case size, so the output fits, and is
// then cut to the length returned.
std::string frame_of(const std::string &contents)
{
    std::string frame(ZSTD_compressBound(contents.size()), '\0');
    frame.resize(ZSTD_compress(&frame[0], frame.size(), contents.data(), contents.size(), 3));
    return frame;
}

// A frame as the packer writes it: no content size, with a checksum.
std::string checked_frame_of(const std::string &contents)
{
    // The two flags can only be set on a context. Without a content size in the header, a reader
    // learns the frame's length only by decoding it; the checksum is the frame's last 4 bytes,
    // which the damage cases below flip or cut off.
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string frame(ZSTD_compressBound(contents.size()), '\0');
    frame.resize(ZSTD_compress2(context, &frame[0], frame.size(), contents.data(), contents.size()));
    ZSTD_freeCCtx(context);
    return frame;
}

// The magic is one of the sixteen that Zstandard reserves for skippable frames; the payload's
// length follows it. With the payload "x" the frame is 4 + 4 + 1 = 9 bytes.
std::string skippable_frame(const std::string &payload)
{
    return u32_bytes(0x184d2a5e) + u32_bytes(static_cast<uint32_t>(payload.size())) + payload;
}

// Header, table and stream, zero padding and the size trailer, as the
// packer lays them out; header_fix may change the header afterwards.
std::string attached(const std::string &table, const std::string &stream,
                     std::function<void(std::string &)> header_fix = nullptr)
{
    // The table starts at offset 16, after the two lengths. The padding brings the data to a
    // multiple of 8, and the outer remainder keeps it at 0 when it is one already. The trailer
    // states the length before itself: a 30-byte table with no stream gives 46, padded to 48, so
    // the trailer holds 48 and the whole is 56 bytes. header_fix runs last and sees the trailer
    // too.
    std::string data = u64_bytes(table.size()) + u64_bytes(stream.size()) + table + stream;
    data.append((8 - data.size() % 8) % 8, '\0');
    data += u64_bytes(data.size());
    if (header_fix)
        header_fix(data);
    return data;
}

// Uses the packer's own append_entry and marks the final file as last, the one that ends the
// reader's walk. No files give an empty table.
std::string table_of(const std::vector<std::pair<std::u16string, uint64_t>> &files)
{
    std::string table;
    for (size_t i = 0; i < files.size(); ++i)
        append_entry(table, i + 1 == files.size() ? ENTRY_IS_LAST : 0, files[i].second, files[i].first);
    return table;
}

// Runs the real reader on a string instead of a file, so that a damaged layout needs no executable
// around it.
bool read(const std::string &data, AttachedListing &listing, std::string &error)
{
    StringSource source(data);
    return read_attached_data(source, listing, error);
}

// A minimal PE image whose one section, .quelta, holds section_data
// (raw size) and reports virtual_size.
std::string image_with_section(const std::string &section_data, uint32_t virtual_size)
{
    // The DOS header is 64 bytes, and the field at 0x3c points right behind it, to the PE
    // signature.
    std::string image(64, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image.replace(0x3c, 4, u32_bytes(64));
    image += std::string("PE\0\0", 4);
    // The size of the optional header stays 0, so the section header follows the 20 bytes of the
    // COFF header directly.
    std::string coff(20, '\0');
    coff.replace(0, 2, std::string("\x64\x86", 2));
    coff.replace(2, 2, std::string("\x01\x00", 2));  // one section, no optional header
    image += coff;
    std::string section(40, '\0');
    section.replace(0, 8, std::string(".quelta\0", 8));
    // Virtual size and raw size are set apart, because the reader has to respect both. The raw
    // data's file offset, 512, must match the length that the headers are padded to below.
    section.replace(8, 4, u32_bytes(virtual_size));
    section.replace(16, 4, u32_bytes(static_cast<uint32_t>(section_data.size())));
    section.replace(20, 4, u32_bytes(512));
    image += section;
    image.resize(512, '\0');
    return image + section_data;
}

}  // namespace

TEST(AttachedData, ListsWhatThePackerLaysOut)
{
    // The files' bytes lie back to back in table order: 14 + 100 + 4 = 118 for main.dll, none for
    // the second file and 4 for the third, 122 in all.
    std::string contents = "main dll bytes" + std::string(100, 'x') + "more" + "tail";
    std::string table = table_of({{u"main.dll", 118}, {u"data\\caf\u00e9.txt", 0}, {u"lib\\\U0001F600.bin", 4}});
    AttachedListing listing;
    std::string error;
    ASSERT_TRUE(read(attached(table, frame_of(contents)), listing, error)) << error;
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_EQ(listing.entries[0].name, u"main.dll");
    // 4 is the mark of the last entry, which table_of sets on the third file.
    EXPECT_EQ(listing.entries[2].flags, 4u);
    EXPECT_EQ(listing.total_size, 122u);
    EXPECT_EQ(printable_name(listing.entries[1].name), "data\\caf\xc3\xa9.txt");
    // The name holds a surrogate pair, which must become one 4-byte UTF-8 sequence and not two of
    // three bytes.
    EXPECT_EQ(printable_name(listing.entries[2].name), "lib\\\xf0\x9f\x98\x80.bin");

    // The packer's frame, followed by skippable frames.
    ASSERT_TRUE(read(attached(table, checked_frame_of(contents) + skippable_frame("x") + skippable_frame("")),
                     listing, error))
        << error;
    // A table of length 0 holds no entry and is valid; so are flags 1 and 5.
    ASSERT_TRUE(read(attached("", frame_of("")), listing, error)) << error;
    EXPECT_TRUE(listing.entries.empty());
    // Flag 1 alone changes nothing for the reader; 5 is the same flag together with the last mark,
    // 4, which the second entry needs to end the table.
    std::string odd_flags = raw_entry(1, 2, units(u"main.dll") + std::string(2, '\0')) +
                            raw_entry(5, 2, units(u"b") + std::string(2, '\0'));
    ASSERT_TRUE(read(attached(odd_flags, frame_of("abcd")), listing, error)) << error;
    EXPECT_EQ(listing.entries.size(), 2u);
    // A name of 4095 units is as long as the table allows (in components of
    // 255 units, the longest a component may be).
    std::u16string longest(4095, u'n');
    // Separators at 255, 511 and so on up to 3839 are 15 units, and the 16 components between them
    // take 16 * 255 = 4080, together 4095.
    for (size_t i = 255; i < longest.size(); i += 256)
        longest[i] = u'\\';
    ASSERT_TRUE(read(attached(table_of({{longest, 0}}), frame_of("")), listing, error)) << error;
    EXPECT_EQ(listing.entries[0].name, longest);
}

TEST(AttachedData, SaysWhatIsWrongWithADamagedOne)
{
    const std::string nul(2, '\0');
    const std::string one = table_of({{u"main.dll", 4}});
    const std::string frame = frame_of("abcd");
    // Frame headers made by hand: magic, descriptor, window, then fields.
    const std::string magic = "\x28\xb5\x2f\xfd";
    // The last byte belongs to the checksum, so flipping a bit there leaves the content decodable
    // and only the comparison fails.
    const std::string checked = checked_frame_of("abcd");
    std::string flipped = checked;
    flipped.back() ^= 0x01;
    // Cases that name a limit go just past it. The table size is set to the length minus 15 where
    // minus 16 is the most, and the stream gets one byte more than the rest holds; padding and
    // trailer count as room in both. An entry cut short has 11 of its 12 fixed bytes. The sizes
    // 2^64 - 1 and 1 would wrap to a harmless 0. In the handmade frames, window byte 0x90 means
    // 2^(10 + 18) = 2^28 bytes, while 0x88, used with the dictionary, means 2^27 and is not what
    // gets refused.
    struct Case {
        const char *what;
        std::string data;
        std::string message;
    } cases[] = {
        {"table beyond the data",
         attached(one, frame, [](std::string &d) { d.replace(0, 8, u64_bytes(d.size() - 15)); }), "table size"},
        {"stream one byte too long",
         attached(one, frame, [&](std::string &d) { d.replace(8, 8, u64_bytes(d.size() - 16 - one.size() + 1)); }),
         "compressed size"},
        {"flags 8", attached(raw_entry(8 | 4, 4, units(u"main.dll") + nul), frame), "has flags 0xc; only 0 to 7"},
        {"flags -1", attached(raw_entry(0xffffffff, 4, units(u"main.dll") + nul), frame), "flags 0xffffffff"},
        {"flags 0x80000000", attached(raw_entry(0x80000000, 4, units(u"main.dll") + nul), frame),
         "flags 0x80000000"},
        {"empty name", attached(raw_entry(4, 0, nul), ""), "entry 1 (table offset 0): the name is empty"},
        {"4096 units, no terminator", attached(raw_entry(4, 0, units(std::u16string(4096, u'n')) + nul), ""),
         "no terminator within 4096 code units"},
        {"terminator half outside", attached(raw_entry(4, 0, units(u"main.dll") + std::string(1, '\0')), ""),
         "the name runs past the end of the table"},
        {"terminator outside", attached(raw_entry(4, 0, units(u"main.dll")), ""), "runs past the end of the table"},
        {"no entry marked last", attached(raw_entry(0, 4, units(u"main.dll") + nul), frame),
         "the table ends without an entry marked last"},
        {"bytes after the last", attached(one + "xy", frame), "2 bytes of the table follow entry 1"},
        {"entry cut short", attached(raw_entry(0, 4, units(u"main.dll") + nul) + "12345678901", frame),
         "entry 2 (table offset 30) is cut short: 11 bytes"},
        {"extra data", attached(raw_entry(2 | 4, 4, units(u"main.dll") + nul + units(u"x") + nul), frame),
         "carries extra data, which the launcher refuses to unpack"},
        {"extra data without terminator",
         attached(raw_entry(2 | 4, 4, units(u"main.dll") + nul + units(u"x")), frame),
         "(main.dll): the extra data runs past the end of the table"},
        {"sizes past 2^64", attached(table_of({{u"main.dll", ~0ull}, {u"b", 1}}), frame),
         "add up to more than 2^64"},
        {"empty stream", attached(one, ""), "the compressed stream is empty, but the files hold 4 bytes"},
        {"not a frame", attached(one, "not zstd at all"), "not a Zstandard frame"},
        {"frame header cut short", attached(one, magic + std::string(1, '\0')), "ends inside its frame header"},
        {"window of 2^28", attached(one, magic + std::string("\x00\x90", 2) + std::string(8, '\0')),
         "window of 268435456 bytes"},
        {"dictionary", attached(one, magic + "\x01\x88\x05" + std::string(8, '\0')), "needs dictionary 5"},
        {"content size too small", attached(one, magic + std::string("\x20\x03", 2) + std::string(8, '\0')),
         "the frame holds 3 bytes, but the files need 4"},
        // Names the launcher refuses.
        {"name climbing out", attached(table_of({{u"main.dll", 4}, {u"..\\x", 0}}), frame),
         "entry 2 (..\\x): the name's component \"..\" is \".\" or \"..\"; the launcher refuses it"},
        {"leading backslash", attached(table_of({{u"\\main.dll", 4}}), frame), "component \"\" is empty"},
        {"doubled backslash", attached(table_of({{u"a\\\\b", 4}}), frame), "component \"\" is empty"},
        {"device name", attached(table_of({{u"main.dll", 4}, {u"sub\\con.txt", 0}}), frame),
         "component \"con.txt\" is a device name"},
        {"drive-relative name", attached(table_of({{u"C:x", 4}}), frame), "component \"C:x\" holds the character :"},
        {"trailing dot", attached(table_of({{u"sub.\\main.dll", 4}}), frame), "component \"sub.\" ends with a dot"},
        {"control character", attached(table_of({{u"a\u0001b", 4}}), frame), "control character 0x01"},
        // The frame must end with the files and the stream with the frame.
        {"frame cut short", attached(one, checked.substr(0, checked.size() - 4)), "the frame is cut short"},
        {"checksum mismatch", attached(one, flipped), "the frame is damaged"},
        {"frame shorter than the files", attached(one, checked_frame_of("abc")),
         "the frame ends after 3 bytes of content, but the files need 4"},
        {"frame longer than the files", attached(one, checked_frame_of("abcde")),
         "the frame holds more than the 4 bytes of the files"},
        {"a byte after the frame", attached(one, frame + "x"), "1 bytes after the frame are not a skippable frame"},
        {"a frame after the frame", attached(one, frame + frame_of("")),
         "bytes after the frame are not a skippable frame"},
        {"skippable frame cut short", attached(one, frame + skippable_frame("abc").substr(0, 10)),
         "the skippable frame at offset " + std::to_string(frame.size()) + " of the compressed stream is cut short"},
        {"skippable frame first", attached(one, skippable_frame("x") + frame), "not a Zstandard frame"},
        {"no frame for empty files", attached(table_of({{u"main.dll", 0}}), ""),
         "the compressed stream does not start with a Zstandard frame"},
    };
    // Checks the message as well as the refusal, since a case refused for another reason would not
    // show that its own rule works.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AttachedListing listing;
        std::string error;
        EXPECT_FALSE(read(c.data, listing, error));
        EXPECT_TRUE(contains(error, c.message)) << error;
    }

    // The header test's edge: the table may take all of L - 16 when the
    // stream is empty (the walk then fails on the trailer, not the header).
    AttachedListing listing;
    std::string error;
    // With the 30-byte table the data is 56 bytes, so the table size becomes 40: it covers table,
    // padding and trailer. The entry marked last ends at 30, and the 10 bytes after it make the
    // walk fail.
    std::string whole = attached(one, "", [](std::string &d) { d.replace(0, 8, u64_bytes(d.size() - 16)); });
    EXPECT_FALSE(read(whole, listing, error));
    EXPECT_FALSE(contains(error, "header")) << error;
}

// The padding and the size trailer count in L: --list checks them too.
TEST(AttachedData, EndsWithPaddingAndTheSizeTrailer)
{
    // The cases below differ from this data only at its end, so header, table and frame stay valid
    // and the trailer is what fails. With "junk" appended, the last 8 bytes are no longer the
    // trailer.
    std::string data = attached(table_of({{u"main.dll", 4}}), frame_of("abcd"));
    struct Case {
        const char *what;
        std::string data;
    } cases[] = {
        {"trailer holds another value", data.substr(0, data.size() - 8) + u64_bytes(8)},
        {"bytes after the trailer", data + "junk"},
        {"no trailer", data.substr(0, data.size() - 8)},
    };
    AttachedListing listing;
    std::string error;
    // The unchanged data must pass first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(read(data, listing, error)) << error;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read(c.data, listing, error));
        EXPECT_TRUE(contains(error, "no size trailer")) << error;
    }
}

// The .quelta section's settings block says where the attached data is;
// every offset and length in it must lie inside the section.
TEST(AttachedData, FoundThroughTheSettingsBlock)
{
    // Only company and target_spec are set; the other settings keep their defaults, two of which
    // the found case checks. The umlaut shows that UTF-8 input comes back as UTF-16.
    std::string data = attached(table_of({{u"main.dll", 4}}), frame_of("abcd"));
    BuildSettings settings;
    settings.company = "Comp\xc3\xa4ny";
    settings.target_spec = "{HOME}\\x_{PID}";
    std::string block, error;
    ASSERT_TRUE(settings_block(settings, data.size(), block, error)) << error;
    // The data follows the block directly, so a block of a multiple of 16 bytes keeps the data
    // aligned within the section. The unaligned case moves the offset by 8.
    ASSERT_EQ(block.size() % 16, 0u);
    std::string section = block + data;
    // Starts from the intact section on each call, so a case carries one change. The block is at
    // the section's start, so its field offsets serve as section offsets here.
    auto patched = [&](size_t at, const std::string &bytes) {
        std::string copy = section;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    // The size as the block states it, which ends with the last string's terminator: 2 bytes less
    // cuts off just that terminator.
    uint32_t block_size = static_cast<uint32_t>(read_u32(block.data() + SETTINGS_BLOCK_SIZE_AT));
    // Where the target spec starts, the last string in the block. A block size equal to this
    // offset leaves the string no room at all.
    uint32_t last_string =
        static_cast<uint32_t>(read_u32(block.data() + SETTINGS_STRINGS_AT + 4 * SETTING_TARGET_SPEC));
    // The data must end within both the raw and the virtual size. Zero padding beyond the virtual
    // size, such as a linker adds to fill the file alignment, does no harm. A data length of 2^64
    // - 9 added to the data offset would wrap to a value below that offset, so the check can't
    // rely on a plain sum. The block size is tried on both sides: 16 past the data offset, and 8,
    // less than its own header.
    struct Case {
        const char *what;
        std::string section;
        uint32_t virtual_size;
        const char *error;  // null: found
    } cases[] = {
        {"exact", section, static_cast<uint32_t>(section.size()), nullptr},
        {"raw size padded, virtual size exact", section + std::string(488, '\0'),
         static_cast<uint32_t>(section.size()), nullptr},
        {"virtual size short of the data's end", section, static_cast<uint32_t>(section.size() - 1),
         "reaches past the section"},
        {"raw size short of the data's end", section.substr(0, section.size() - 8),
         static_cast<uint32_t>(section.size()), "reaches past the section"},
        {"data length beyond the section", patched(SETTINGS_DATA_LENGTH_AT, u64_bytes(data.size() + 1)),
         static_cast<uint32_t>(section.size()), "reaches past the section"},
        {"data length wraps around", patched(SETTINGS_DATA_LENGTH_AT, u64_bytes(~0ull - 8)),
         static_cast<uint32_t>(section.size()), "reaches past the section"},
        {"data offset unaligned", patched(SETTINGS_DATA_OFFSET_AT, u64_bytes(block.size() + 8)),
         static_cast<uint32_t>(section.size()), "unaligned"},
        {"magic damaged", patched(0, "X"), static_cast<uint32_t>(section.size()), "no settings magic"},
        {"unknown version", patched(SETTINGS_VERSION_AT, u32_bytes(2)), static_cast<uint32_t>(section.size()),
         "unknown version"},
        {"block size beyond the data offset", patched(SETTINGS_BLOCK_SIZE_AT, u32_bytes(block.size() + 16)),
         static_cast<uint32_t>(section.size()), "its size lies outside"},
        {"block size below its header", patched(SETTINGS_BLOCK_SIZE_AT, u32_bytes(8)),
         static_cast<uint32_t>(section.size()), "its size lies outside"},
        {"string offset past the block", patched(SETTINGS_STRINGS_AT, u32_bytes(block_size)),
         static_cast<uint32_t>(section.size()), "a string"},
        {"string offset odd", patched(SETTINGS_STRINGS_AT, u32_bytes(SETTINGS_HEADER_SIZE + 1)),
         static_cast<uint32_t>(section.size()), "a string"},
        {"string offset inside the header", patched(SETTINGS_STRINGS_AT, u32_bytes(8)),
         static_cast<uint32_t>(section.size()), "a string"},
        {"last terminator outside the block", patched(SETTINGS_BLOCK_SIZE_AT, u32_bytes(block_size - 2)),
         static_cast<uint32_t>(section.size()), "no terminator"},
        {"last string starting at the block's end", patched(SETTINGS_BLOCK_SIZE_AT, u32_bytes(last_string)),
         static_cast<uint32_t>(section.size()), "a string"},
        {"shorter than the block's header", section.substr(0, 40), 40, "too short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = image_with_section(c.section, c.virtual_size);
        StringSource source(image);
        PackedSection found;
        bool ok = locate_attached_data(source, found, error);
        if (c.error == nullptr) {
            ASSERT_TRUE(ok) << error;
            // The offset found counts from the start of the file: the section's raw data at 512,
            // then the block.
            EXPECT_EQ(found.data_offset, 512u + block.size());
            EXPECT_EQ(found.data_length, data.size());
            ASSERT_EQ(found.settings.size(), static_cast<size_t>(SETTING_COUNT));
            EXPECT_TRUE(found.settings[SETTING_COMPANY] == u"Comp\u00e4ny");
            // These two were not set above, so they show that defaults are written into the block
            // and read back.
            EXPECT_TRUE(found.settings[SETTING_PRODUCT] == u"QueltaApp");
            EXPECT_TRUE(found.settings[SETTING_FILE_VERSION] == u"1.2.0.0");
            EXPECT_TRUE(found.settings[SETTING_TARGET_SPEC] == u"{HOME}\\x_{PID}");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(contains(error, c.error)) << error;
        }
    }
    // Here the section header still claims the full raw size while the file lacks its last byte.
    // That is a different fault from data that reaches past its section, and it has its own
    // message.
    std::string cut = image_with_section(section, static_cast<uint32_t>(section.size()));
    cut.resize(cut.size() - 1);
    StringSource source(cut);
    PackedSection found;
    EXPECT_FALSE(locate_attached_data(source, found, error));
    EXPECT_TRUE(contains(error, "reaches past the end of the file")) << error;
}

// A character that would disturb a terminal or has no UTF-8 form is shown as a backslash, u and
// four hex digits; the backslashes between folders stay as they are.
TEST(AttachedData, NamesAreShownReadably)
{
    EXPECT_EQ(printable_name(u"a\\b c.txt"), "a\\b c.txt");
    EXPECT_EQ(printable_name(u"tab\there"), "tab\\u0009here");
    // The surrogate is joined on as a number, because a literal may not contain one by itself.
    EXPECT_EQ(printable_name(std::u16string(u"lone ") + char16_t(0xD800) + u"!"), "lone \\uD800!");
    // A low surrogate followed by a high one is no pair, so both are escaped separately.
    EXPECT_EQ(printable_name(std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800)), "\\uDC00\\uD800");
}

// The real packer and real executables.

TEST(List, PrintsTheTableOfAPackedExecutable)
{
    TempDir dir;
    fs::create_directories(dir / "app");
    fs::copy_file(fixture("app.dll"), dir / "app/main.dll");
    write_file(dir / "app/z.txt", "last by name");
    // The literals are split because a hex escape takes in all hex digits that follow: the e of
    // "es" would otherwise become part of it.
    write_file(dir /
                   "app/donn\xc3\xa9"
                   "es/\xc3\xa9t\xc3\xa9.txt",
               "summer");
    write_file(dir / "app/a/empty", "");
    // --data-out saves the attached data of the same run, from which the expected compressed size
    // and total length are taken below.
    PackRun pack = run_pack({"-q", dir / "app", "-o", dir / "app.exe", "--data-out", dir / "data.bin"});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;

    PackRun run = run_pack({"--list", dir / "app.exe"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    uint64_t dll = fs::file_size(dir / "app/main.dll");
    Attached attached;
    std::string why, data = read_file(dir / "data.bin");
    ASSERT_TRUE(parse_attached(data, attached, why)) << why;
    char expected[1024];
    // main.dll is first and the rest follow by name, although z.txt was written before the others.
    // The total adds 18 to the DLL's size: 0 for a\empty, 6 for "summer" and 12 for z.txt. Sizes
    // are right-aligned in 12 columns.
    snprintf(expected, sizeof expected,
             "        Size  Name\n"
             "%12llu  main.dll\n"
             "           0  a\\empty\n"
             "           6  donn\xc3\xa9"
             "es\\\xc3\xa9t\xc3\xa9.txt\n"
             "          12  z.txt\n"
             "%12llu  total: 4 files, %llu bytes compressed, attached data %zu bytes\n",
             static_cast<unsigned long long>(dll), static_cast<unsigned long long>(dll + 18),
             static_cast<unsigned long long>(attached.compressed_size), data.size());
    // The whole output is compared, so a change of spacing or wording in --list has to be made
    // here as well.
    EXPECT_EQ(run.out, expected);
}

TEST(List, RefusesWhatIsNoIntactPackedExecutable)
{
    TempDir dir;
    // Damaged attached data, linked as it is: flags 9 in the only entry.
    std::string bad = attached(raw_entry(9, 0, units(u"main.dll") + std::string(2, '\0')), "");
    // --data-in links the bytes without checking them; that is how the damaged data gets into an
    // otherwise sound executable.
    write_file(dir / "bad.bin", bad);
    PackRun link = run_pack({"-q", "--data-in", dir / "bad.bin", "-o", dir / "bad.exe"});
    ASSERT_EQ(link.exit_code, 0) << link.err;
    // Its first 8 characters, read as a little-endian number, are a table size far beyond the
    // data, so the header check refuses it.
    write_file(dir / "garbage.bin", "no attached data here, no trailer either");
    link = run_pack({"-q", "--data-in", dir / "garbage.bin", "-o", dir / "garbage.exe"});
    ASSERT_EQ(link.exit_code, 0) << link.err;
    // A whole frame with a byte after it.
    write_file(dir / "tail.bin", attached(table_of({{u"main.dll", 4}}), checked_frame_of("abcd") + "x"));
    link = run_pack({"-q", "--data-in", dir / "tail.bin", "-o", dir / "tail.exe"});
    ASSERT_EQ(link.exit_code, 0) << link.err;
    // Headers intact, the sections' data gone.
    write_file(dir / "cut.exe", read_file(dir / "bad.exe").substr(0, 1024));
    // Starts with the two letters of a DOS header but is too short to lead to a PE header.
    write_file(dir / "text.txt", "MZ but nothing more");
    fs::create_directories(dir / "folder");

    // Ordered from faults inside the attached data, through executables without usable data, to
    // paths that are no executable at all.
    struct Case {
        std::string file;
        const char *message;
    } cases[] = {
        {dir / "bad.exe", ": entry 1 (table offset 0) has flags 0x9; only 0 to 7 are valid"},
        {dir / "tail.exe", ": 1 bytes after the frame are not a skippable frame"},
        {dir / "garbage.exe", ": the header's table size"},
        {dir / "cut.exe", ": damaged executable:"},
        {fixture("app.dll"), ": not packed by quelta-pack (the executable has no .quelta section)"},
        {dir / "text.txt", ": not a Windows executable"},
        {dir / "folder", ": it is a directory"},
        {dir / "none.exe", "cannot read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        PackRun run = run_pack({"--list", c.file});
        EXPECT_EQ(run.exit_code, 1);
        // Nothing may be printed before the data is fully checked. In tail.exe the table is good
        // and only the byte after the frame is wrong, so the stream has to be checked before the
        // first line goes out.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // --extract refuses what --list refuses, and writes nothing.
        PackRun extract = run_pack({"--extract", c.file, dir / "extracted"});
        // The target does not exist beforehand and must not exist afterwards: the refusal comes
        // before the directory is made.
        EXPECT_EQ(extract.exit_code, 1);
        EXPECT_TRUE(contains(extract.err, c.message)) << extract.err;
        EXPECT_FALSE(fs::exists(dir / "extracted"));
    }
    // A wrong combination of options exits with 2, a refused file with 1. The file here is itself
    // damaged, yet the command line's error is the one reported.
    PackRun mixed = run_pack({"--list", dir / "bad.exe", "-o", dir / "x.exe"});
    EXPECT_EQ(mixed.exit_code, 2);
    EXPECT_TRUE(contains(mixed.err, "--list takes the executable and nothing else")) << mixed.err;
}

TEST(Extract, RefusesNamesTheLauncherCouldNotUnpackAndWritesNothing)
{
    // Tables the launcher refuses, or could not unpack as they say (its
    // second create of one name fails); the packer never writes one.
    struct Case {
        const char *what;
        // Names in table order, which matters: the messages number the entries from 1 and blame
        // the later of two that clash. The clashing names differ in case, because Windows compares
        // file names without regard to it.
        std::vector<std::u16string> names;  // one byte each
        const char *message;
    } cases[] = {
        {"a name leaving the directory", {u"main.dll", u"..\\evil.txt"}, "the launcher refuses it"},
        {"a drive in a name", {u"main.dll", u"C:\\evil.txt"}, "the launcher refuses it"},
        {"two names Windows takes for one",
         {u"main.dll", u"a.txt", u"A.TXT"},
         "entry 3 (A.TXT) is, to Windows, the name of entry 2"},
        {"a file where a folder is",
         {u"main.dll", u"sub", u"SUB\\x.txt"},
         "entry 3 (SUB\\x.txt) lies in a folder that entry 2 names as a file"},
        {"a folder where a file is",
         {u"main.dll", u"sub\\x.txt", u"Sub"},
         "entry 3 (Sub) names as a file a folder of an earlier entry"},
        {"an unpaired surrogate", {u"main.dll", std::u16string(u"x") + char16_t(0xD800)}, "unpaired surrogate"},
    };
    TempDir dir;
    // Numbers the files of each case; it is raised only when the .exe name is formed, so both
    // names of a case carry the same number.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::u16string, uint64_t>> files;
        for (const std::u16string &name : c.names)
            files.push_back({name, 1});
        std::string bin = dir / ("case" + std::to_string(n) + ".bin");
        std::string exe = dir / ("case" + std::to_string(n++) + ".exe");
        // One byte of content for each file makes sizes, frame and checksum agree, which leaves
        // the names as the sole reason to refuse.
        write_file(bin, attached(table_of(files), checked_frame_of(std::string(files.size(), 'x'))));
        PackRun link = run_pack({"-q", "--data-in", bin, "-o", exe});
        ASSERT_EQ(link.exit_code, 0) << link.err;
        // The directory is shared by the cases and empty at the start of each, so it would be
        // accepted as a target; a file left behind by any case shows in the listing below.
        fs::create_directories(dir / "into");
        PackRun run = run_pack({"--extract", exe, dir / "into"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(list_tree(dir / "into"), std::vector<std::string>{});
        // This is where ..\evil.txt would land if the name were followed out of the target
        // directory, a place the listing above does not cover.
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
}
