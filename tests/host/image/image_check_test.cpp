// The packed launcher image: header, imports and resources as a user's
// packed executable carries them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>

#include "pe_reader.h"

namespace {

// The executable is loaded once for the suite and then shared by the tests through a const
// reference, so no test can alter what a later one sees. SetUp runs before each test and stops it
// when the load failed, which keeps the test bodies from reading offsets out of a half-filled
// image.
class LauncherImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The load result is stored instead of asserted here, so that SetUp can report it together
        // with the reader's error text.
        image_ = new PeImage;
        loaded_ = load_image(IMAGE_CHECK_EXE, *image_);
    }
    static void TearDownTestSuite() { delete image_; }
    void SetUp() override { ASSERT_TRUE(loaded_) << image_->error; }
    const PeImage &image() { return *image_; }
    static PeImage *image_;
    static bool loaded_;
};
PeImage *LauncherImage::image_ = nullptr;
bool LauncherImage::loaded_ = false;

TEST_F(LauncherImage, HeaderIs64BitGuiRelocatableWithFixedSizes)
{
    const PeImage &im = image();
    // Offsets from im.pe count the 4-byte signature first and the 20-byte file header after it, so
    // the machine field is at +4 and the characteristics are at +22.
    EXPECT_EQ(u16(im, im.pe + 4), 0x8664) << "machine";
    EXPECT_EQ(u32(im, im.pe + 8), 0u) << "no link time stamp";
    uint16_t characteristics = u16(im, im.pe + 22);
    // This flag has an inverted sense: a set bit means the relocations are gone, so it has to be
    // clear for the image to be movable.
    EXPECT_EQ(characteristics & 0x0001, 0) << "relocations stripped";
    EXPECT_NE(characteristics & 0x0002, 0) << "executable";
    EXPECT_NE(characteristics & 0x0020, 0) << "large address aware";

    size_t opt = optional_header(im);
    // The magic number selects the layout. In PE32+ the stack and heap sizes below are 8 bytes
    // each, which is why they are read with u64 at steps of 8.
    EXPECT_EQ(u16(im, opt), 0x20b) << "PE32+";
    EXPECT_EQ(u16(im, opt + 40), 6) << "major OS version";
    EXPECT_EQ(u16(im, opt + 42), 0) << "minor OS version";
    EXPECT_EQ(u16(im, opt + 48), 6) << "major subsystem version";
    EXPECT_EQ(u16(im, opt + 50), 0) << "minor subsystem version";
    EXPECT_EQ(u16(im, opt + 68), 2) << "Windows GUI subsystem";
    uint16_t dll = u16(im, opt + 70);
    EXPECT_NE(dll & 0x0020, 0) << "high-entropy VA";
    EXPECT_NE(dll & 0x0040, 0) << "dynamic base";
    EXPECT_NE(dll & 0x0100, 0) << "NX compatible";
    EXPECT_NE(dll & 0x8000, 0) << "terminal-server aware";
    // 8u << 20 is 8388608 bytes, or 8 MiB; the heap reserve of 1u << 20 is 1 MiB. Both commit
    // sizes are one 4096-byte page.
    EXPECT_EQ(u64(im, opt + 72), 8u << 20) << "stack reserve";
    EXPECT_EQ(u64(im, opt + 80), 4096u) << "stack commit";
    EXPECT_EQ(u64(im, opt + 88), 1u << 20) << "heap reserve";
    EXPECT_EQ(u64(im, opt + 96), 4096u) << "heap commit";

    uint32_t rva, size;
    // Directory 5 is the base relocation table. The cleared flag above does not prove that the
    // table exists, and the dynamic base setting needs it to move the image.
    data_directory(im, 5, rva, size);
    EXPECT_GT(size, 0u) << "base relocations present";
}

// SHELL32 (and with it USER32 and GDI32) is loaded only when a call needs
// it, so it must not be an import: every start would pay for it. The C
// runtime comes through its API sets (api-ms-win-crt-*), never by the
// name of the DLL that implements them.
TEST_F(LauncherImage, ImportsOnlyKernel32AndTheUniversalCrt)
{
    std::vector<std::string> dlls = imported_dlls(image());
    ASSERT_FALSE(dlls.empty());
    bool kernel32 = false, crt = false;
    for (std::string name : dlls) {
        // The loop variable is a copy, so it can be lowered in place; import names are matched
        // without regard to case. Taking unsigned char keeps std::tolower defined for bytes above
        // 0x7f.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // rfind with position 0 can match only at the start, so this is a prefix test.
        bool ucrt = name.rfind("api-ms-win-crt-", 0) == 0;
        kernel32 |= name == "kernel32.dll";
        crt |= ucrt;
        EXPECT_TRUE(name == "kernel32.dll" || ucrt) << "unexpected import " << name;
    }
    EXPECT_TRUE(kernel32);
    EXPECT_TRUE(crt);
}

// Returns the first resource of the type, or null when there is none. The pointer refers into the
// given vector, so the caller must keep that vector alive and unchanged while using it.
const Resource *find_resource(const std::vector<Resource> &all, uint32_t type)
{
    for (const Resource &r : all)
        if (r.type == type)
            return &r;
    return nullptr;
}

TEST_F(LauncherImage, ManifestDemandsAdministratorAndLongPaths)
{
    std::vector<Resource> all = resources(image());
    // Type 24 is a manifest, and id 1 is the one Windows applies when it creates a process from an
    // executable.
    const Resource *manifest = find_resource(all, 24);
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->id, 1u);
    EXPECT_EQ(manifest->language, 0u);
    // The manifest is searched as plain text and not parsed as XML, so attribute order, quoting
    // and spacing must match the strings below exactly.
    std::string xml(manifest->data.begin(), manifest->data.end());
    const char *required[] = {
        "type=\"win32\"",
        "version=\"1.0.0.0\"",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
        ">true</longPathAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" "
        "publicKeyToken=\"6595b64144ccf1df\" language=\"*\"",
        "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
    };
    for (const char *text : required)
        EXPECT_NE(xml.find(text), std::string::npos) << "manifest lacks " << text;
}

// Decodes a little-endian UTF-16 value up to its first zero unit or its end. The bytes e9 00
// become U+00E9; an odd last byte is ignored by the i + 1 bound.
std::u16string text_value(const VersionNode &node)
{
    std::u16string out;
    for (size_t i = 0; i + 1 < node.value.size(); i += 2) {
        char16_t c = static_cast<char16_t>(node.value[i] | node.value[i + 1] << 8);
        if (c == 0)
            break;
        out += c;
    }
    return out;
}

TEST_F(LauncherImage, VersionInformationCarriesTheBuildSettings)
{
    std::vector<Resource> all = resources(image());
    const Resource *version = find_resource(all, 16);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->id, 1u);
    EXPECT_EQ(version->language, 0u);
    VersionNode root;
    size_t next;
    // The walk starts at offset 0 with the whole resource as its limit. A malformed child makes
    // the whole parse fail, so the checks below work on a complete tree.
    ASSERT_TRUE(parse_version_node(version->data, 0, version->data.size(), root, next));
    EXPECT_EQ(ascii(root.key), "VS_VERSION_INFO");

    // Fatal because fixed() indexes the value without a bounds check: 52 bytes are 13 fields of 4
    // bytes, and fixed(10) reads bytes 40 to 43.
    ASSERT_EQ(root.value.size(), 52u);
    auto fixed = [&](int index) {
        const uint8_t *p = &root.value[4 * index];
        // The top byte is widened before the shift, since shifting an int by 24 could reach its
        // sign bit.
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    };
    EXPECT_EQ(fixed(0), 0xFEEF04BDu);
    // Each version half packs two 16-bit numbers, high one first: 0x00010002 is 1 and 2, and the
    // next field holds the last two numbers.
    EXPECT_EQ(fixed(2), 0x00010002u) << "file version 1.2";
    EXPECT_EQ(fixed(3), 0x00000000u) << "file version .0.0";
    EXPECT_EQ(fixed(4), 0x00010002u) << "product version 1.2";
    EXPECT_EQ(fixed(5), 0x00000000u) << "product version .0.0";
    EXPECT_EQ(fixed(6), 0x3fu) << "flags mask";
    EXPECT_EQ(fixed(7), 0u) << "flags";
    EXPECT_EQ(fixed(8), 4u) << "VOS__WINDOWS32";
    EXPECT_EQ(fixed(9), 1u) << "VFT_APP";
    EXPECT_EQ(fixed(10), 0u) << "subtype";

    // These point into root.children, which stays unmodified for the rest of the test.
    const VersionNode *strings = nullptr, *vars = nullptr;
    for (const VersionNode &child : root.children) {
        if (ascii(child.key) == "StringFileInfo")
            strings = &child;
        if (ascii(child.key) == "VarFileInfo")
            vars = &child;
    }
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(strings->children.size(), 1u);
    const VersionNode &table = strings->children[0];
    // The key is language 0000 followed by code page 04b0, which is 1200, UTF-16. The Translation
    // value at the end must name the same pair.
    EXPECT_EQ(ascii(table.key), "000004b0");
    std::vector<std::pair<std::string, std::u16string>> expected = {
        {"CompanyName", u"Quelta Test Company"},
        {"ProductName", u"ImageCheck"},
        {"FileDescription", u"Image check \u00e9t\u00e9 launcher"},
        {"ProductVersion", u"1.2.0.0"},
        {"FileVersion", u"1.2.0.0"},
        {"OriginalFilename", u"ImageCheck.exe"},
        {"InternalName", u"ImageCheck"},
    };
    // The strings are compared by position, so their order matters too; the fatal size check keeps
    // the index in range.
    ASSERT_EQ(table.children.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ascii(table.children[i].key), expected[i].first) << "string " << i;
        EXPECT_TRUE(text_value(table.children[i]) == expected[i].second) << expected[i].first;
    }

    ASSERT_NE(vars, nullptr);
    ASSERT_EQ(vars->children.size(), 1u);
    EXPECT_EQ(ascii(vars->children[0].key), "Translation");
    // Two little-endian words: language 0x0000, then code page 0x04b0.
    EXPECT_EQ(vars->children[0].value, (std::vector<uint8_t>{0x00, 0x00, 0xb0, 0x04}));
}

// Packs the same input twice under different output names, so neither the time of the run nor the
// output path may leave a trace in the file.
TEST(LauncherBuild, SameInputsGiveTheSameBytes)
{
    std::string dir = testing::TempDir();
    std::string a = dir + "/repro_a.exe", b = dir + "/repro_b.exe";
    for (const std::string &out : {a, b}) {
        std::string command =
            std::string("'") + QUELTA_PACK + "' -q --data-in '" + EMPTY_TABLE + "' -o '" + out + "'";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    PeImage first, second;
    ASSERT_TRUE(load_image(a, first));
    ASSERT_TRUE(load_image(b, second));
    // Compared as a plain bool, so a mismatch does not print two whole executables.
    EXPECT_TRUE(first.bytes == second.bytes);
    remove(a.c_str());
    remove(b.c_str());
}

}  // namespace
