// The launcher finds its settings and attached data through its own image's
// section table and trusts none of it: a template without the .quelta
// section, and packed launchers whose headers, section or settings block are
// damaged byte by byte, all end with the header message before anything else
// runs.
#include <gtest/gtest.h>

#include <functional>

#include "payload/format.h"
#include "tests/support/exit_codes.h"
#include "tests/support/header_damage.h"
#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

// Both offsets are positions in the file. 0 means the section was not found, since neither a
// section header nor its data can lie at the very start of an image.
struct Image {
    std::string bytes;
    size_t header = 0;   // the .quelta section's header in the section table
    size_t section = 0;  // its raw data
};

// Walks the section table by hand through the fixed offsets of the PE format. Nothing is
// bounds-checked, so the file must be a well-formed image. Without a match both offsets stay 0.
Image packed_image()
{
    Image image;
    image.bytes = read_file(wine_path(SEQUENCE_APP));
    const char *b = image.bytes.data();
    size_t pe = read_u32(b + 0x3c);
    // The signature and file header take 4 + 20 bytes, and the 16-bit field at pe + 20 is the size
    // of the optional header that follows them. With pe = 0x80 and a size of 0xf0 the table starts
    // at 0x80 + 0x18 + 0xf0 = 0x188.
    size_t table = pe + 24 + read_u16(b + pe + 20);
    for (unsigned i = 0; i < read_u16(b + pe + 6); ++i) {
        // The explicit length of 8 keeps the padding NUL in the comparison, so a longer name that
        // merely starts the same does not match.
        if (image.bytes.compare(table + 40 * i, 8, std::string(QUELTA_SECTION_NAME "\0", 8)) == 0) {
            image.header = table + 40 * i;
            image.section = read_u32(b + image.header + 20);
        }
    }
    return image;
}

// Overwrites four bytes in place, low byte first, so nothing behind them moves. The caller must
// make sure that at + 3 is still inside bytes.
void put_u32(std::string &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

struct Damage {
    const char *what;
    std::function<void(Image &)> apply;
};

// Each row changes one field of an otherwise valid image, so a refusal can be put down to that
// field. The rename, for instance, turns the name's padding NUL into 'x', and all eight bytes of
// the name field are then in use.
const Damage damages[] = {
    {"section renamed", [](Image &im) { im.bytes[im.header + 7] = 'x'; }},
    {"virtual size short of the data",
     [](Image &im) { put_u32(im.bytes, im.header + 8, read_u32(im.bytes.data() + im.header + 8) - 1); }},
    {"magic", [](Image &im) { im.bytes[im.section] = 'q'; }},
    {"version", [](Image &im) { put_u32(im.bytes, im.section + SETTINGS_VERSION_AT, SETTINGS_VERSION + 1); }},
    {"data length past the section",
     [](Image &im) {
         // Only the low half of the 64-bit field is written back. The high half stays correct as
         // long as adding 1 does not carry out of the low 32 bits.
         uint64_t length = read_u64(im.bytes.data() + im.section + SETTINGS_DATA_LENGTH_AT);
         put_u32(im.bytes, im.section + SETTINGS_DATA_LENGTH_AT, static_cast<uint32_t>(length + 1));
     }},
    {"data offset unaligned",
     [](Image &im) {
         // Moving back by 8 turns an offset of 4096 into 4088, still a multiple of 8 but no longer
         // of 16.
         uint64_t offset = read_u64(im.bytes.data() + im.section + SETTINGS_DATA_OFFSET_AT);
         put_u32(im.bytes, im.section + SETTINGS_DATA_OFFSET_AT, static_cast<uint32_t>(offset - 8));
     }},
    {"string offset past the block",
     [](Image &im) { put_u32(im.bytes, im.section + SETTINGS_STRINGS_AT + 4 * SETTING_TARGET_SPEC, 0x7ffffff0); }},
    {"last string's terminator past the block",
     [](Image &im) {
         // Two bytes are one UTF-16 unit: a block of 200 bytes becomes 198, which leaves a
         // terminator in its last two bytes outside.
         uint32_t block = read_u32(im.bytes.data() + im.section + SETTINGS_BLOCK_SIZE_AT);
         put_u32(im.bytes, im.section + SETTINGS_BLOCK_SIZE_AT, block - 2);
     }},
};

class DamagedSection : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedSection, EndsWithTheHeaderMessage)
{
    Image image = packed_image();
    // Must come before the damage: with an offset of 0 the rows would write over the start of the
    // file, and the test would no longer be about the section.
    ASSERT_NE(image.section, 0u) << "no .quelta section in " << SEQUENCE_APP;
    GetParam().apply(image);
    std::wstring dir = make_temp_directory(L"section");
    std::wstring exe = dir + L"\\damaged.exe";
    write_file(exe, image.bytes);
    RunResult r = run_program(exe, {});
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.out, crlf("Error, couldn't find attached data header.\n"));
    EXPECT_EQ(r.err, "");
    remove_test_tree(dir);
}

// Test names may hold only letters, digits and underscores, so "data length past the section"
// becomes data_length_past_the_section. Two rows must not map to the same name.
std::string test_name(const char *what)
{
    std::string name;
    for (const char *c = what; *c; ++c)
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedSection, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage> &info) { return test_name(info.param.what); });

// The damage to the headers that --list refuses as well (the same table,
// tests/host/ship/list_test.cpp).
class DamagedHeaders : public ::testing::TestWithParam<header_damage::Damage> {};

TEST_P(DamagedHeaders, EndWithTheHeaderMessage)
{
    Image image = packed_image();
    ASSERT_NE(image.section, 0u) << "no .quelta section in " << SEQUENCE_APP;
    // The headers are located while the bytes are still intact, because arguments are evaluated
    // before apply changes anything.
    GetParam().apply(image.bytes, header_damage::headers_of(image.bytes));
    std::wstring dir = make_temp_directory(L"headers");
    std::wstring exe = dir + L"\\damaged.exe";
    write_file(exe, image.bytes);
    RunResult r = run_program(exe, {});
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.out, crlf("Error, couldn't find attached data header.\n"));
    EXPECT_EQ(r.err, "");
    remove_test_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedHeaders, ::testing::ValuesIn(header_damage::damages),
                         [](const ::testing::TestParamInfo<header_damage::Damage> &info) {
                             return test_name(info.param.what);
                         });

TEST(Template, RunAsItIsEndsWithTheHeaderMessage)
{
    RunResult r = run_program(wine_path(LAUNCHER_TEMPLATE), {L"an argument"});
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.out, crlf("Error, couldn't find attached data header.\n"));
    EXPECT_EQ(r.err, "");
}

// The same copy undamaged runs: the damage, not the copying, is refused.
TEST(Template, UndamagedCopyRuns)
{
    Image image = packed_image();
    std::wstring dir = make_temp_directory(L"section");
    std::wstring exe = dir + L"\\intact.exe";
    write_file(exe, image.bytes);
    RunResult r = run_program(exe, {});
    EXPECT_EQ(r.out.find("couldn't find attached data header"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    remove_test_tree(dir);
}

}  // namespace
