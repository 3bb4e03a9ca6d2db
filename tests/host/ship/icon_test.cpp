// quelta-pack --icon: the check of .ico files, the icon resources of a
// packed executable (read back from the image and asked for by the shell
// under Wine), and the refusal of a bad icon before anything is written.
#include <stdint.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "icon.h"
#include "pe_reader.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The Windows resource type numbers, spelled out because this host test includes no Windows
// header.
constexpr uint32_t rt_icon = 3, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;

// The low bytes of value, least significant first: le(40, 4) is 28 00 00 00 in hex. Higher bits
// are dropped, and bytes may be 8 at most, since a longer shift is undefined.
std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// A 32-bit bitmap image as icons hold it: header (height doubled for the
// mask), colour pixels, then the 1-bit mask with rows padded to 4 bytes.
std::string bitmap_image(int size, uint32_t colour)
{
    // The fields written one by one take 16 bytes; the 24 zeros fill the header up to the 40 bytes
    // that its first field states.
    std::string image = le(40, 4) + le(size, 4) + le(2 * size, 4) + le(1, 2) + le(32, 2) + std::string(24, '\0');
    for (int i = 0; i < size * size; ++i)
        image += le(colour, 4);
    // A mask row takes (size + 31) / 32 * 4 bytes: 4 for 16 pixels, 8 for 48. The 16-pixel image
    // is thus 40 + 1024 + 64 = 1128 bytes, the number that the expected messages below quote.
    image += std::string(static_cast<size_t>((size + 31) / 32 * 4 * size), '\0');
    return image;
}

// Only the 8-byte PNG signature is real. The tests can use this as an image because the packer
// stores its bytes as they are.
std::string png_image()
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + "image data the packer does not decode";
}

// One image for ico_file, which writes width as the height too, so images are square.
struct IconImage {
    int width;  // 256 is written as 0
    std::string bytes;
};

// Builds a 6-byte header, one 16-byte directory entry for each image, then the images back to back
// in the same order. With one image the data starts at offset 22, with two at 38.
std::string ico_file(const std::vector<IconImage> &images)
{
    std::string file = le(0, 2) + le(1, 2) + le(images.size(), 2);
    size_t offset = 6 + 16 * images.size();
    for (const IconImage &image : images) {
        // Masking with 0xff turns 256 into 0, as the one-byte fields need. Within an entry the
        // image's size is at offset 8 and its offset at 12; the damaged cases below patch these
        // places.
        file += le(image.width & 0xff, 1) + le(image.width & 0xff, 1) + le(0, 1) + le(0, 1) + le(1, 2) + le(32, 2) +
                le(image.bytes.size(), 4) + le(offset, 4);
        offset += image.bytes.size();
    }
    for (const IconImage &image : images)
        file += image.bytes;
    return file;
}

// Overwrites bytes from at on and returns the changed copy; the caller's string stays whole for
// the next case. The length is kept as long as the patch ends inside the string.
std::string with(std::string bytes, size_t at, const std::string &patch)
{
    return bytes.replace(at, patch.size(), patch);
}

// The smallest application these tests pack: one folder with main.dll in it.
void make_app(const std::string &app)
{
    fs::create_directories(app);
    fs::copy_file(fixture("app.dll"), app + "/main.dll");
}

// Wine shows the host's root directory as drive Z:, so path has to be absolute.
std::string windows_path(const std::string &path)
{
    std::string out = "Z:" + path;
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

}  // namespace

TEST(IconFile, AcceptsIconsAndSaysWhatIsWrongWithTheRest)
{
    const std::string bmp16 = bitmap_image(16, 0xff0000ff);
    const std::string one = ico_file({{16, bmp16}});
    const std::string two = ico_file({{16, bmp16}, {256, png_image()}});
    for (const std::string &good : {one, two, ico_file({{48, bitmap_image(48, 0xff00ff00)}})}) {
        std::string error;
        EXPECT_TRUE(check_icon(good, error)) << error;
    }
    // Each case damages one field of a good file. The two overflow cases need a sum wider than 32
    // bits: offset 0xfffffff0 plus 1128 would wrap to 1112, and size 0xffffffff plus offset 22 to
    // 21, both inside the file of 1150 bytes. Offset 10 for the second image lies inside the file
    // but within the 38 bytes of header and directory.
    struct Case {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"empty", "", "shorter than the ICO header"},
        {"five bytes", one.substr(0, 5), "shorter than the ICO header"},
        {"a cursor", with(one, 2, le(2, 2)), "a cursor file (.cur), not an icon"},
        {"another type", with(one, 2, le(3, 2)), "not an icon file"},
        {"reserved field set", with(one, 0, le(1, 2)), "not an icon file"},
        {"a bitmap file", "BM" + one, "not an icon file"},
        {"no images", with(one, 4, le(0, 2)), "holds no images"},
        {"directory cut short", two.substr(0, 6 + 16 + 8),
         "its directory of 2 images needs 38 bytes, the file has 30"},
        {"image past the end", one.substr(0, one.size() - 1),
         "image 1 of 1 (1128 bytes at offset 22) does not lie inside"},
        {"image in the directory", with(two, 6 + 16 + 12, le(10, 4)), "image 2 of 2"},
        {"offset past the end", with(one, 6 + 12, le(0xfffffff0u, 4)), "does not lie inside"},
        {"image of no bytes", with(one, 6 + 8, le(0, 4)), "image 1 of 1 (0 bytes"},
        {"size wraps around", with(one, 6 + 8, le(0xffffffffu, 4)), "does not lie inside"},
        {"neither PNG nor bitmap", with(one, 22, "GIF89a"), "image 1 of 1 is neither a PNG image nor a bitmap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(check_icon(c.bytes, error));
        EXPECT_TRUE(contains(error, c.message)) << error;
    }
}

TEST(Icon, BecomesTheExecutablesIconResources)
{
    TempDir dir;
    make_app(dir / "app");
    // Both kinds of image are covered, and the 256-pixel one has 0 in its width and height bytes.
    std::vector<IconImage> images = {
        {16, bitmap_image(16, 0xff0000ff)}, {32, bitmap_image(32, 0xff00ff00)}, {256, png_image()}};
    std::string ico = ico_file(images);
    write_file(dir / "app.ico", ico);
    PackRun run = run_pack({"-q", dir / "app", "-o", dir / "icon.exe", "--icon", dir / "app.ico"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    run = run_pack({"-q", dir / "app", "-o", dir / "plain.exe"});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    PeImage image;
    ASSERT_TRUE(load_image(dir / "icon.exe", image)) << image.error;
    std::map<uint32_t, Resource> icons;
    std::vector<Resource> groups;
    std::vector<uint32_t> types;
    // Collects the images by id, because the group refers to them by id and not by order. Two
    // icons with one id would fall together in the map and fail the count below.
    for (const Resource &r : resources(image)) {
        types.push_back(r.type);
        EXPECT_EQ(r.language, 0u) << "type " << r.type << " id " << r.id;
        if (r.type == rt_icon)
            icons[r.id] = r;
        if (r.type == rt_group_icon)
            groups.push_back(r);
    }
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, 1u);
    const std::vector<uint8_t> &group = groups[0].data;
    // A group entry is 14 bytes where the file's entry has 16: the first 12 are the same, and a
    // 2-byte id replaces the 4-byte offset.
    ASSERT_EQ(group.size(), 6 + 14 * images.size());
    EXPECT_EQ(std::string(group.begin(), group.begin() + 6), ico.substr(0, 6)) << "group header";
    ASSERT_EQ(icons.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        std::string entry(group.begin() + 6 + 14 * i, group.begin() + 6 + 14 * (i + 1));
        // Width, height, colours, planes, bit count and size as the file's
        // directory says; then the id of the RT_ICON that holds the image.
        EXPECT_EQ(entry.substr(0, 12), ico.substr(6 + 16 * i, 12));
        // The casts keep a byte of 0x80 or more from being sign-extended into the id.
        uint32_t id = static_cast<uint8_t>(entry[12]) | static_cast<uint8_t>(entry[13]) << 8;
        ASSERT_EQ(icons.count(id), 1u) << id;
        EXPECT_TRUE(std::string(icons[id].data.begin(), icons[id].data.end()) == images[i].bytes);
    }
    EXPECT_NE(std::find(types.begin(), types.end(), rt_version), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), rt_manifest), types.end());

    // Without --icon there are no icon resources at all.
    PeImage plain;
    ASSERT_TRUE(load_image(dir / "plain.exe", plain)) << plain.error;
    std::vector<uint32_t> plain_types;
    for (const Resource &r : resources(plain))
        plain_types.push_back(r.type);
    // The whole list is compared, so an extra resource of another type would fail here too.
    EXPECT_EQ(plain_types, (std::vector<uint32_t>{rt_version, rt_manifest}));

    // The shell finds the icon group and draws its 32-pixel image.
    PackRun shown = run_pack({ICON_PROBE, windows_path(dir / "icon.exe")}, {}, WINE_RUN);
    // The probe prints what it found, so the output tells a missing icon from one of the wrong
    // size.
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, "icons: 1\nlarge: 32x32\n");
    PackRun none = run_pack({ICON_PROBE, windows_path(dir / "plain.exe")}, {}, WINE_RUN);
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, "icons: 0\n");
}

TEST(Icon, ABadIconIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    make_app(dir / "app");
    write_file(dir / "cursor.cur", with(ico_file({{16, bitmap_image(16, 0)}}), 2, le(2, 2)));
    // 200 of 1150 bytes: header and directory are whole, so the refusal must come from the image's
    // range, 22 + 1128.
    write_file(dir / "cut.ico", ico_file({{16, bitmap_image(16, 0)}}).substr(0, 200));
    fs::create_directories(dir / "out");
    struct Case {
        std::string icon;
        const char *message;
    } cases[] = {
        {dir / "cursor.cur", "refused: a cursor file (.cur), not an icon"},
        {dir / "cut.ico",
         "refused: image 1 of 1 (1128 bytes at offset 22) does not lie inside the icon file of 200 bytes"},
        {dir / "none.ico", "cannot read icon"},
        {dir / "app", "cannot read icon"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.icon);
        // Both outputs are aimed at the same folder, so one empty listing after each case shows
        // that neither was started.
        PackRun run = run_pack(
            {"-q", dir / "app", "-o", dir / "out/app.exe", "--data-out", dir / "out/data.bin", "--icon", c.icon});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(list_tree(dir / "out"), std::vector<std::string>{});
    }
}
