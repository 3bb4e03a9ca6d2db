// The attached data the packer writes, read back with the tests' own reader
// and a default zstd decoder: table, frame, padding, trailer, contents.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// One row that the test works out from the source tree alone, without asking the packer. The path
// is kept in two forms: relative opens the file on disk, name is compared with the table.
struct Expected {
    std::string relative;  // path below the application directory, with '/'
    std::u16string name;   // as the table must hold it
    uint64_t size;
};

// The expected table: main.dll first, then by UTF-16 name.
std::vector<Expected> expected_table(const std::string &app)
{
    std::vector<Expected> files;
    for (const std::string &relative : list_tree(app)) {
        // symlink_status does not follow links, so symbolic links get no row even when they point
        // to a file. Directories get none either; they show only as parts of file names.
        if (!fs::is_regular_file(fs::symlink_status(app + "/" + relative)))
            continue;
        std::u16string name = to_u16(relative);
        std::replace(name.begin(), name.end(), u'/', u'\\');
        files.push_back({relative, name, fs::file_size(app + "/" + relative)});
    }
    // When exactly one of the two names is main.dll, that one goes first, so it precedes even
    // "a-before.bin". Otherwise plain code unit order decides. Comparing a name with itself gives
    // false, as std::sort requires.
    std::sort(files.begin(), files.end(), [](const Expected &a, const Expected &b) {
        if ((a.name == u"main.dll") != (b.name == u"main.dll"))
            return a.name == u"main.dll";
        return a.name < b.name;
    });
    return files;
}

std::string narrow(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text)
        out += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "\\u" + std::to_string(unit);
    return out;
}

// The frame is one zstd frame, exactly as long as the header says, with a
// window of 2^27 bytes, a content checksum and no content size or dictionary.
void expect_frame_as_required(const std::string &data, const Attached &attached)
{
    // The checks below read the bytes directly: four of magic, the frame header descriptor and the
    // window descriptor. ASSERT leaves only this function, so the caller goes on.
    ASSERT_GE(attached.compressed_size, 6u);
    const unsigned char *frame = reinterpret_cast<const unsigned char *>(data.data() + attached.stream_at);
    EXPECT_EQ(memcmp(frame, "\x28\xb5\x2f\xfd", 4), 0) << "magic";
    // Frame header descriptor: no content size, not single-segment, a
    // checksum, no dictionary ID; then the window descriptor.
    EXPECT_EQ(frame[4], 0x04) << "frame header descriptor";
    // The upper five bits are the exponent and the lower three the mantissa. 0x88 has exponent 17
    // and mantissa 0, which gives 2^(10 + 17) = 2^27 bytes.
    EXPECT_EQ(frame[5], 0x88) << "window descriptor";
    ZSTD_frameHeader header;
    // Zero means the header was read completely; a positive result would ask for more bytes or be
    // an error code, and the fields of header could not be relied on.
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame, attached.compressed_size), 0u);
    EXPECT_EQ(header.frameType, ZSTD_frame);
    EXPECT_EQ(header.windowSize, 1ull << 27);
    EXPECT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_EQ(header.dictID, 0u);
    EXPECT_EQ(header.checksumFlag, 1u);
    // The decoder library walks the blocks to the end of the first frame. Equality shows that the
    // recorded size covers this frame and nothing after it.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame, attached.compressed_size), attached.compressed_size);
}

// Checks the table against the tree and the decompressed contents against
// the files, reading both a piece at a time.
void expect_round_trip(const std::string &app, const std::string &data)
{
    Attached attached;
    std::string why;
    ASSERT_TRUE(parse_attached(data, attached, why)) << why;
    std::vector<Expected> expected = expected_table(app);
    // The loop below uses one index for both lists, so different lengths must end the check here.
    ASSERT_EQ(attached.entries.size(), expected.size());
    uint64_t table_bytes = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const TableEntry &entry = attached.entries[i];
        EXPECT_EQ(entry.name, expected[i].name) << "entry " << i << ": " << narrow(entry.name);
        EXPECT_EQ(entry.size, expected[i].size) << expected[i].relative;
        // Only the last entry carries the value 4. With a single file, the first entry is also the
        // last and carries it.
        EXPECT_EQ(entry.flags, i + 1 == expected.size() ? 4u : 0u) << expected[i].relative;
        // An entry takes 14 bytes besides its name and two bytes for each UTF-16 unit of it.
        // main.dll with its 8 units takes 14 + 16 = 30.
        table_bytes += 14 + 2 * entry.name.size();
    }
    EXPECT_EQ(attached.table_size, table_bytes);
    EXPECT_EQ(attached.entries[0].name, u"main.dll");
    expect_frame_as_required(data, attached);

    // Takes the decompressed stream in pieces of whatever size and compares it with the files in
    // table order. index and offset remember the position between calls, because a piece may end
    // inside a file or run over several. After the first difference or surplus byte it ignores the
    // rest.
    struct Compare {
        const std::string &app;
        const std::vector<Expected> &files;
        size_t index = 0;
        uint64_t offset = 0;  // within files[index]
        FILE *file = nullptr;
        bool differs = false, too_long = false;
        std::vector<char> buffer = {};
        void operator()(const char *bytes, size_t size)
        {
            while (size > 0 && !differs && !too_long) {
                // A loop and not a single test, because several empty files may follow each other:
                // each has offset 0 equal to size 0 and is passed without using any bytes.
                while (index < files.size() && offset == files[index].size) {
                    if (file != nullptr)
                        fclose(file), file = nullptr;
                    ++index, offset = 0;
                }
                // Every file has had its bytes and some are left over, so the stream is longer
                // than the sizes in the table add up to.
                if (index == files.size()) {
                    too_long = true;
                    return;
                }
                if (file == nullptr)
                    file = fopen((app + "/" + files[index].relative).c_str(), "rb");
                // Never reads past the current file. With 30 bytes left in it and a piece of 100,
                // this round compares 30 and the next goes on with the other 70 in the following
                // file.
                size_t take = static_cast<size_t>(std::min<uint64_t>(size, files[index].size - offset));
                buffer.resize(take);
                // The order matters: the file must be open before it is read, and the buffer is
                // compared only after a full read. A file that cannot be opened or is shorter than
                // expected counts as a difference.
                if (file == nullptr || fread(buffer.data(), 1, take, file) != take ||
                    memcmp(buffer.data(), bytes, take) != 0)
                    differs = true;
                offset += take, bytes += take, size -= take;
            }
        }
    } compare{app, expected, 0, 0, nullptr, false, false, {}};
    // std::ref passes the object itself. A copy would keep index, offset and the flags to itself,
    // and the checks below would look at the untouched original.
    ASSERT_TRUE(decompress_stream(data, attached, std::ref(compare), why)) << why;
    // The call operator closes a file only when more bytes arrive after it, so the last one with
    // content is still open here.
    if (compare.file != nullptr)
        fclose(compare.file);
    // When all files are passed, index equals the number of files; the minimum keeps the message
    // from reading beyond the vector.
    EXPECT_FALSE(compare.differs) << "contents differ in "
                                  << expected[std::min(compare.index, expected.size() - 1)].relative;
    EXPECT_FALSE(compare.too_long) << "more bytes than the sizes";
    // Steps over the file that the last bytes completed and any empty files behind it, which the
    // call operator reaches only when more bytes come. With two empty files and no content at all,
    // index goes from 0 to 2 here.
    while (compare.index < expected.size() && compare.offset == expected[compare.index].size)
        ++compare.index, compare.offset = 0;
    EXPECT_EQ(compare.index, expected.size()) << "stream ends early";
}

// Searches by length, so zero bytes in either string do not end the search. The data must stand in
// the executable in one unbroken piece.
bool exe_holds(const std::string &exe, const std::string &data)
{
    return memmem(exe.data(), exe.size(), data.data(), data.size()) != nullptr;
}

// A tree with nested folders, empty files and names that are valid on
// Windows although they look unusual.
void make_small_tree(const std::string &app)
{
    fs::create_directories(app);
    fs::copy_file(fixture("app.dll"), app + "/main.dll");
    write_file(app + "/readme.txt", "read me\n");
    write_file(app + "/empty.bin", "");
    write_file(app + "/lib/empty-too", "");
    write_file(app + "/lib/module.pyd", mixed_bytes(300000, 1));
    write_file(app + "/lib/deep/er/still/leaf.dat", mixed_bytes(5000, 2));
    write_file(app +
                   "/data/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt",
               "nihongo\n");
    // Two names that sort one way by UTF-16 code units and the other way by
    // UTF-8 bytes: U+1F600 is D83D DE00 in UTF-16 (before U+FF41), F0 9F 98
    // 80 in UTF-8 (after EF BD 81).
    write_file(app + "/data/\xF0\x9F\x98\x80 emoji.bin", mixed_bytes(1000, 3));
    write_file(app + "/data/\xEF\xBD\x81-fullwidth", "after the emoji in UTF-16 order, before it in UTF-8");
    write_file(app + "/data/Caf\xC3\xA9.txt", "accent");
    // CONSOLE, com10 and nul_ only resemble the reserved names CON, COM1 and NUL. Zebra, _under
    // and apple sort in this order by code unit (5A, 5F, 61), so a sort that ignored case would
    // give another table. Each file holds its own name, so swapped contents would show.
    for (const char *name : {"CONSOLE.txt", "com10", "nul_", ".hidden", "..double", "a..b", " leading space",
                             "x.y.z", "Zebra", "apple", "_under", "back~tick"})
        write_file(app + "/names/" + name, name);
}

}  // namespace

TEST(RoundTrip, SmallTreeAtTheDefaultLevel)
{
    TempDir dir;
    make_small_tree(dir / "app");
    PackRun run = run_pack({dir / "app", "-o", dir / "out.exe", "--data-out", dir / "data.bin", "-q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string data = read_file(dir / "data.bin");
    expect_round_trip(dir / "app", data);
    EXPECT_TRUE(exe_holds(read_file(dir / "out.exe"), data)) << "the executable carries the data written out";
    // After a successful run no file with ".partial" in its name may remain anywhere in the
    // directory.
    for (const std::string &left : list_tree(dir.path))
        EXPECT_FALSE(contains(left, ".partial")) << left;
}

TEST(RoundTrip, TwoHundredMegabyteFileAmongOthers)
{
    TempDir dir;
    std::string app = dir / "app";
    fs::create_directories(app + "/big");
    fs::copy_file(fixture("app.dll"), app + "/main.dll");
    {
        FILE *big = fopen((app + "/big/large.bin").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        // Fifty pieces of 4 MiB make 200 MiB while only one piece is in memory here. Each piece
        // has its own seed, 100 to 149.
        for (int part = 0; part < 50; ++part) {
            std::string piece = mixed_bytes(4u << 20, 100 + part);
            fwrite(piece.data(), 1, piece.size(), big);
        }
        // Closing writes out what is still buffered; the packer must not see the file before that.
        fclose(big);
    }
    write_file(app + "/big/after.txt", "after the large file\n");
    write_file(app + "/a-before.bin", mixed_bytes(123457, 7));
    // A fast level keeps the test quick; the frame is made the same way.
    PackRun run = run_pack({app, "-o", dir / "out.exe", "--data-out", dir / "data.bin", "-q", "--level", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string data = read_file(dir / "data.bin");
    // By code unit order the table is main.dll, a-before.bin, big\after.txt, big\large.bin, so the
    // large file comes last and carries the flag.
    expect_round_trip(app, data);
    EXPECT_TRUE(exe_holds(read_file(dir / "out.exe"), data));
}

TEST(RoundTrip, OnlyEmptyFiles)
{
    // No content at all still gives one frame of the required form (an
    // empty main.dll, which only --allow-bad-main lets through).
    TempDir dir;
    std::string app = dir / "app";
    write_file(app + "/main.dll", "");
    write_file(app + "/sub/nothing", "");
    PackRun run = run_pack({app, "-o", dir / "out.exe", "--data-out", dir / "data.bin", "-q", "--allow-bad-main"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    expect_round_trip(app, read_file(dir / "data.bin"));
}

TEST(RoundTrip, MainDllAlone)
{
    TempDir dir;
    std::string app = dir / "app";
    fs::create_directories(app);
    fs::copy_file(fixture("app.dll"), app + "/main.dll");
    PackRun run = run_pack({app, "-o", dir / "out.exe", "--data-out", dir / "data.bin", "-q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string data = read_file(dir / "data.bin");
    expect_round_trip(app, data);
    Attached attached;
    std::string why;
    ASSERT_TRUE(parse_attached(data, attached, why));
    ASSERT_EQ(attached.entries.size(), 1u);
    EXPECT_EQ(attached.entries[0].flags, 4u);
}

TEST(Reproducible, SameFilesGiveTheSameBytes)
{
    // The same files, made in another order at another place with other
    // times, packed with different thread counts into differently named
    // outputs: the same executable and the same attached data.
    TempDir dir;
    make_small_tree(dir / "first");
    std::string second = dir / "elsewhere/second";
    std::vector<std::string> files = list_tree(dir / "first");
    // Reversing the list makes the files in the opposite order, so a packer that took them in the
    // order the file system lists them could give different data.
    std::reverse(files.begin(), files.end());
    for (const std::string &relative : files) {
        std::string from = dir / ("first/" + relative);
        if (fs::is_regular_file(from))
            write_file(second + "/" + relative, read_file(from));
    }
    struct stat info;
    ASSERT_EQ(stat((second + "/readme.txt").c_str(), &info), 0);
    // Moves one file's time back by 100 hours, so a modification time that found its way into the
    // output would make the two results differ.
    fs::last_write_time(second + "/readme.txt", fs::file_time_type::clock::now() - std::chrono::hours(100));

    PackRun one =
        run_pack({dir / "first", "-o", dir / "one.exe", "--data-out", dir / "one.bin", "-q", "--threads", "1"});
    PackRun two = run_pack({second, "-o", dir / "two.exe", "--data-out", dir / "two.bin", "-q", "--threads", "3"});
    PackRun three = run_pack({dir / "first", "-o", dir / "three.exe", "--data-out", dir / "three.bin", "-q"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(two.exit_code, 0) << two.err;
    ASSERT_EQ(three.exit_code, 0) << three.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both binary files in full.
    EXPECT_TRUE(read_file(dir / "one.bin") == read_file(dir / "two.bin")) << "attached data differs";
    EXPECT_TRUE(read_file(dir / "one.bin") == read_file(dir / "three.bin")) << "attached data differs";
    EXPECT_TRUE(read_file(dir / "one.exe") == read_file(dir / "two.exe")) << "executables differ";
    EXPECT_TRUE(read_file(dir / "one.exe") == read_file(dir / "three.exe")) << "executables differ";
}

TEST(Reproducible, ManyJobsGiveTheSameBytesWithAnyThreadCount)
{
    // Over 16 MiB of content is compressed in several jobs.
    TempDir dir;
    std::string app = dir / "app";
    write_file(app + "/main.dll", read_file(fixture("app.dll")));
    // Four parts of 12 MiB each, 48 MiB together, are well over the 16 MiB named above.
    for (int i = 0; i < 4; ++i)
        write_file(app + "/part" + std::to_string(i), mixed_bytes(12u << 20, 40 + i));
    std::string first, first_exe;
    for (const char *threads : {"1", "2", "7"}) {
        std::string data = dir / (std::string("data") + threads);
        PackRun run =
            run_pack({app, "-o", dir / "out.exe", "--data-out", data, "-q", "--level", "3", "--threads", threads});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // The run with one thread sets the reference and is the only one decoded; the others must
        // equal it byte for byte, so its round trip holds for them too. out.exe is overwritten in
        // each round and therefore read before the next.
        if (first.empty()) {
            first = read_file(data);
            first_exe = read_file(dir / "out.exe");
            expect_round_trip(app, first);
        } else {
            EXPECT_TRUE(read_file(data) == first) << threads << " threads";
            EXPECT_TRUE(read_file(dir / "out.exe") == first_exe) << threads << " threads: executables differ";
        }
    }
}

TEST(Options, LevelChangesTheFrameNotTheFiles)
{
    TempDir dir;
    make_small_tree(dir / "app");
    PackRun fast =
        run_pack({dir / "app", "-o", dir / "fast.exe", "--data-out", dir / "fast.bin", "-q", "--level", "1"});
    PackRun strong = run_pack({dir / "app", "-o", dir / "strong.exe", "--data-out", dir / "strong.bin", "-q"});
    ASSERT_EQ(fast.exit_code, 0) << fast.err;
    ASSERT_EQ(strong.exit_code, 0) << strong.err;
    std::string fast_data = read_file(dir / "fast.bin"), strong_data = read_file(dir / "strong.bin");
    // Shows that --level really reaches the compressor: level 1 must leave more bytes than the
    // default for the same tree.
    EXPECT_GT(fast_data.size(), strong_data.size());
    expect_round_trip(dir / "app", fast_data);
}

namespace {
// Gives the bytes as a version resource stores text, low byte first and without a terminator:
// U+00C4 becomes C4 00.
std::string utf16le(const std::string &utf8)
{
    std::string out;
    for (char16_t unit : to_u16(utf8)) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}
}  // namespace

TEST(Options, SettingsReachTheExecutable)
{
    TempDir dir;
    make_small_tree(dir / "app");
    // The company name is split into two literals because a hexadecimal escape takes in every
    // hexadecimal digit that follows; written together, the "c" of "cme" would become part of
    // \x84.
    PackRun run = run_pack({dir / "app", "-o", dir / "out.exe", "-q", "--company",
                            "\xC3\x84"
                            "cme Widgets",
                            "--product", "Gizmo", "--description", "Makes gizmos", "--app-version", "3.4.5.6",
                            "--copyright", "\xC2\xA9 2026 Acme"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string exe = read_file(dir / "out.exe");
    for (const char *text : {"\xC3\x84"
                             "cme Widgets",
                             "Gizmo.exe", "Makes gizmos", "3.4.5.6", "LegalCopyright", "\xC2\xA9 2026 Acme"})
        EXPECT_TRUE(contains(exe, utf16le(text))) << text;
    // Without --copyright the version resource has no LegalCopyright.
    ASSERT_EQ(run_pack({dir / "app", "-o", dir / "plain.exe", "-q"}).exit_code, 0);
    EXPECT_FALSE(contains(read_file(dir / "plain.exe"), utf16le("LegalCopyright")));
    // The fixed version information: signature, structure version, then the
    // file and product versions as two 32-bit halves each.
    const std::string fixed(
        "\xbd\x04\xef\xfe\x00\x00\x01\x00"
        "\x04\x00\x03\x00\x06\x00\x05\x00"
        "\x04\x00\x03\x00\x06\x00\x05\x00",
        24);
    // Each half is a little-endian 32-bit number with the earlier part in its upper 16 bits: 3.4
    // is 0x00030004, stored as 04 00 03 00. The explicit length of 24 is needed because the zero
    // bytes would otherwise end the string early.
    EXPECT_TRUE(contains(exe, fixed));
}
