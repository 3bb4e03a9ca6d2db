// What the packer writes into a packed executable, read back through the
// project's own PE reader: the template's headers and sections unchanged,
// the .quelta and .rsrc sections appended after them, the header fields
// that follow from them, the checksum, the resources, the manifest per
// execution level and the subsystem per --console.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <set>

#include "pe_reader.h"

namespace {

struct Section {
    std::string name;
    uint32_t virtual_size, virtual_address, raw_size, raw_offset, characteristics;
};

std::vector<Section> sections(const PeImage &im)
{
    std::vector<Section> out;
    // The section table follows the optional header, whose size is read from the file header at
    // +20. With a size of 240 the table starts at pe + 264.
    size_t table = im.pe + 24 + u16(im, im.pe + 20);
    for (unsigned i = 0; i < u16(im, im.pe + 6); ++i) {
        size_t at = table + 40 * i;
        std::string name(reinterpret_cast<const char *>(&im.bytes[at]), 8);
        // A name field is 8 bytes and has a terminator only when the name is shorter. ".quelta"
        // uses 7 bytes and one zero; a full 8-character name is kept whole.
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        out.push_back(
            {name, u32(im, at + 8), u32(im, at + 12), u32(im, at + 16), u32(im, at + 20), u32(im, at + 36)});
    }
    return out;
}

// Rounds up to a multiple of a nonzero step: 4097 to 4096 gives 8192, while 4096 stays 4096.
uint64_t align(uint64_t value, uint64_t to)
{
    return (value + to - 1) / to * to;
}

// The optional header's checksum as Windows' CheckSumMappedFile computes it.
uint32_t pe_checksum(const std::vector<uint8_t> &bytes, size_t field)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // An odd last byte is summed as if a zero byte followed it.
        uint32_t word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        // The stored checksum cannot include itself, so the two words of its field count as zero.
        if (i >= field && i < field + 4)
            word = 0;
        sum += word;
        // The carry is folded back into the low 16 bits after each word: 0xffff + 0x0002 is
        // 0x10001, which becomes 0x0002. The largest possible sum, 0x1fffe, folds to 0xffff, so
        // the total fits 16 bits again.
        sum = (sum & 0xffff) + (sum >> 16);
    }
    // The file length is added after the folding and is not folded itself, so the result can
    // exceed 16 bits.
    return (sum & 0xffff) + static_cast<uint32_t>(bytes.size());
}

// Each argument is put in single quotes so that spaces survive the shell; an argument must not
// contain a single quote itself. The check is non-fatal because gtest's fatal assertions need a
// function that returns void.
std::string run_pack(const std::vector<std::string> &args)
{
    std::string command = std::string("'") + QUELTA_PACK + "' -q";
    for (const std::string &arg : args)
        command += " '" + arg + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return command;
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the packer is started.
    std::ofstream(path, std::ios::binary) << bytes;
}

// An .ico file of two 32-bit bitmap images (16x16 and 32x32).
std::string two_image_icon()
{
    // Writes the low n bytes of v, lowest first: le(32, 2) gives 20 00.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    std::string directory = le(0, 2) + le(1, 2) + le(2, 2), images;
    for (uint32_t side : {16u, 32u}) {
        // The first five fields take 16 bytes and the 24 zero bytes complete the 40-byte bitmap
        // header. The height is doubled because an icon's bitmap counts the colour rows and the
        // mask rows together.
        std::string image = le(40, 4) + le(side, 4) + le(2 * side, 4) + le(1, 2) + le(32, 2) +
                            std::string(24, '\0') + std::string(side * side * 4, '\x7f') +
                            std::string(side * side / 8, '\0');
        // images.size() is taken before this image is appended, so it is the image's own start.
        // After the 6-byte header and two 16-byte entries the first image begins at 38; it is 1096
        // bytes long, so the second begins at 1134.
        directory += std::string(1, static_cast<char>(side)) + std::string(1, static_cast<char>(side)) + le(0, 2) +
                     le(1, 2) + le(32, 2) + le(static_cast<uint32_t>(image.size()), 4) +
                     le(static_cast<uint32_t>(6 + 2 * 16 + images.size()), 4);
        images += image;
    }
    return directory + images;
}

// One packer run: the extra options, and the subsystem and execution level they should produce.
// The icon is a flag and not an option because its file path is known only when the test runs.
struct Variant {
    const char *what;
    std::vector<std::string> options;
    unsigned subsystem;
    const char *level;
    bool icon;
};

class PackedLayout : public ::testing::TestWithParam<Variant> {};

TEST_P(PackedLayout, TemplateUnchangedAndTwoSectionsAppended)
{
    const Variant &v = GetParam();
    std::string dir = testing::TempDir();
    std::string data = dir + "/layout_data.bin", icon = dir + "/layout.ico", out = dir + "/layout.exe";
    // Bytes that are no attached data are packed as they are (--data-in);
    // 300 KB so that .quelta spans many pages.
    std::string blob;
    // A fixed sequence, so repeated runs pack the same data. For i = 1 it is 7919 >> 3 = 989,
    // whose low byte is 0xdd.
    for (uint32_t i = 0; i < 300000; ++i)
        blob += static_cast<char>((i * 7919u) >> 3);
    write_bytes(data, blob);
    write_bytes(icon, two_image_icon());
    std::vector<std::string> args = {"--data-in", data, "-o", out};
    args.insert(args.end(), v.options.begin(), v.options.end());
    if (v.icon)
        args.insert(args.end(), {"--icon", icon});
    run_pack(args);

    PeImage packed, templ;
    ASSERT_TRUE(load_image(out, packed)) << packed.error;
    ASSERT_TRUE(load_image(QUELTA_TEMPLATE, templ)) << templ.error;
    size_t opt = optional_header(packed);
    // With the same header offset in both files, opt can index either of them below.
    ASSERT_EQ(opt, optional_header(templ));
    std::vector<Section> ps = sections(packed), ts = sections(templ);
    // Fatal because the two new sections are taken by index from behind the template's.
    ASSERT_EQ(ps.size(), ts.size() + 2);

    // Headers: only the fields that follow from the new sections differ.
    std::set<size_t> changed = {packed.pe + 6, packed.pe + 7};  // NumberOfSections
    // These are 4-byte fields: SizeOfInitializedData, SizeOfImage, CheckSum, and the address and
    // size of directory 2, the resource table.
    for (size_t field : {opt + 8, opt + 56, opt + 64, opt + 112 + 16, opt + 112 + 20})
        for (size_t i = 0; i < 4; ++i)
            changed.insert(field + i);
    // Only the low byte may differ, which is enough for 2 or 3; the high byte is still compared.
    changed.insert(opt + 68);  // Subsystem
    // This is where the template's own section headers end. The two added ones fill the next 80
    // bytes, which the comparison after this loop skips.
    size_t table_end = packed.pe + 24 + u16(packed, packed.pe + 20) + 40 * ts.size();
    for (size_t i = 0; i < table_end; ++i) {
        if (changed.count(i) == 0) {
            ASSERT_EQ(packed.bytes[i], templ.bytes[i]) << "header byte " << i;
        }
    }
    // The template's sections, byte for byte, where they were.
    uint32_t header_size = u32(templ, opt + 60);
    for (size_t i = table_end + 80; i < header_size; ++i)
        ASSERT_EQ(packed.bytes[i], templ.bytes[i]) << "header byte " << i;
    for (size_t i = header_size; i < templ.bytes.size(); ++i)
        ASSERT_EQ(packed.bytes[i], templ.bytes[i]) << "section byte " << i;

    const Section &quelta = ps[ts.size()], &rsrc = ps[ts.size() + 1];
    uint32_t file_alignment = u32(packed, opt + 36), section_alignment = u32(packed, opt + 32);
    EXPECT_EQ(file_alignment, 4096u);
    uint64_t template_end = 0;
    for (const Section &s : ts)
        template_end = std::max<uint64_t>(template_end, s.virtual_address + std::max(s.virtual_size, s.raw_size));
    EXPECT_EQ(quelta.name, ".quelta");
    EXPECT_EQ(rsrc.name, ".rsrc");
    for (const Section *s : {&quelta, &rsrc}) {
        SCOPED_TRACE(s->name);
        EXPECT_EQ(s->characteristics, 0x40000040u) << "read-only initialized data";
        EXPECT_EQ(s->raw_offset % file_alignment, 0u);
        EXPECT_EQ(s->virtual_address % section_alignment, 0u);
        // The virtual size is the exact length and the raw size is that length padded: 5000 bytes
        // would occupy 8192 in the file.
        EXPECT_EQ(s->raw_size, align(s->virtual_size, file_alignment));
    }
    EXPECT_EQ(quelta.virtual_address, align(template_end, section_alignment));
    EXPECT_EQ(quelta.raw_offset, align(templ.bytes.size(), file_alignment));
    EXPECT_EQ(rsrc.virtual_address, align(quelta.virtual_address + quelta.virtual_size, section_alignment));
    EXPECT_EQ(rsrc.raw_offset, quelta.raw_offset + quelta.raw_size);
    // Nothing may follow .rsrc in the file.
    EXPECT_EQ(packed.bytes.size(), rsrc.raw_offset + rsrc.raw_size);
    EXPECT_EQ(u32(packed, opt + 56), align(rsrc.virtual_address + rsrc.virtual_size, section_alignment))
        << "SizeOfImage";
    // The field grows by the padded raw sizes, not by the virtual sizes.
    EXPECT_EQ(u32(packed, opt + 8), u32(templ, opt + 8) + quelta.raw_size + rsrc.raw_size)
        << "SizeOfInitializedData";
    uint32_t rva, size;
    data_directory(packed, 2, rva, size);
    EXPECT_EQ(rva, rsrc.virtual_address);
    EXPECT_EQ(size, rsrc.virtual_size);
    // Recomputed over the finished file, so the packer has to take the checksum after its other
    // bytes are final.
    EXPECT_EQ(u32(packed, opt + 64), pe_checksum(packed.bytes, opt + 64)) << "CheckSum";
    EXPECT_EQ(u16(packed, opt + 68), v.subsystem);

    // The settings block, then the data as it was given, 16-byte aligned.
    const uint8_t *q = &packed.bytes[quelta.raw_offset];
    // The explicit length is needed because the 8-byte mark contains a zero, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(q), 8), std::string("QUELTA\0\x1a", 8));
    // The offset at +16 counts from the start of the section, not of the file; the length is at
    // +24.
    uint64_t data_offset = u64(packed, quelta.raw_offset + 16), data_length = u64(packed, quelta.raw_offset + 24);
    EXPECT_EQ(data_offset % 16, 0u);
    EXPECT_EQ(data_length, blob.size());
    EXPECT_EQ(quelta.virtual_size, data_offset + data_length);
    auto data_at = packed.bytes.begin() + static_cast<long>(quelta.raw_offset + data_offset);
    EXPECT_TRUE(std::string(data_at, data_at + static_cast<long>(blob.size())) == blob);

    // Resources: version and manifest, with --icon the group and its images;
    // all id 1 (images 1, 2) and language 0.
    std::set<std::pair<uint32_t, uint32_t>> found, expected = {{16, 1}, {24, 1}};
    if (v.icon)
        expected.insert({{3, 1}, {3, 2}, {14, 1}});
    std::string manifest;
    for (const Resource &r : resources(packed)) {
        found.insert({r.type, r.id});
        EXPECT_EQ(r.language, 0u);
        if (r.type == 24)
            manifest.assign(r.data.begin(), r.data.end());
    }
    EXPECT_EQ(found, expected);
    EXPECT_NE(manifest.find(std::string("<requestedExecutionLevel level=\"") + v.level + "\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
}

// Each entry runs the full layout check. The last one combines options, so that they are also
// tested together.
INSTANTIATE_TEST_SUITE_P(
    Options, PackedLayout,
    ::testing::Values(Variant{"defaults", {}, 2, "requireAdministrator", false},
                      Variant{"console", {"--console"}, 3, "requireAdministrator", false},
                      Variant{"as invoker", {"--execution-level", "asInvoker"}, 2, "asInvoker", false},
                      Variant{"highest available, console, icon",
                              {"--execution-level", "highestAvailable", "--console"},
                              3,
                              "highestAvailable",
                              true}),
    [](const ::testing::TestParamInfo<Variant> &info) {
        // gtest accepts only letters, digits and underscores in these names, so "as invoker"
        // becomes as_invoker. Descriptions must still differ after this replacement.
        std::string name;
        for (const char *c = info.param.what; *c; ++c)
            name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
