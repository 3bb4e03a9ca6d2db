// quelta-pack --extract: a packed executable's files written back, byte for
// byte the tree they were packed from, and only into a new or empty
// directory.
#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

void make_tree(const std::string &app)
{
    fs::create_directories(app);
    fs::copy_file(fixture("app.dll"), app + "/main.dll");
    write_file(app + "/readme.txt", "read me\n");
    write_file(app + "/empty.bin", "");
    write_file(app + "/data/big.bin", mixed_bytes(3 << 20, 7));
    write_file(app + "/data/deep/er/est/leaf.txt", "leaf");
    write_file(app +
                   "/donn\xc3\xa9"
                   "es/caf\xc3\xa9 \xe2\x98\x95.txt",
               "caf\xc3\xa9");
    write_file(app +
                   "/donn\xc3\xa9"
                   "es/\xf0\x9f\x98\x80.bin",
               mixed_bytes(5000, 3));
    for (int i = 0; i < 40; ++i)
        write_file(app + "/many/f" + std::to_string(i) + ".txt", std::string(static_cast<size_t>(i), 'a' + i % 26));
}

void expect_same_tree(const std::string &a, const std::string &b)
{
    std::vector<std::string> files = list_tree(a);
    ASSERT_EQ(files, list_tree(b));
    for (const std::string &file : files) {
        if (fs::is_regular_file(a + "/" + file)) {
            EXPECT_TRUE(read_file(a + "/" + file) == read_file(b + "/" + file)) << file;
        }
    }
}

}  // namespace

TEST(Extract, WritesBackTheTreeByteForByte)
{
    TempDir dir;
    make_tree(dir / "app");
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "app.exe"}).exit_code, 0);

    // A directory that does not exist yet is made (named with a trailing
    // separator or without).
    PackRun run = run_pack({"--extract", dir / "app.exe", dir / "new"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, ": 47 files, ")) << run.err;
    EXPECT_TRUE(contains(run.err, "written into " + dir / "new")) << run.err;
    expect_same_tree(dir / "app", dir / "new");
    run = run_pack({"--extract", dir / "app.exe", dir / "slashed/"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    expect_same_tree(dir / "app", dir / "slashed");

    // An empty one is written into; its own kind stays.
    fs::create_directories(dir / "empty");
    run = run_pack({"--extract=" + dir / "app.exe", dir / "empty"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    expect_same_tree(dir / "app", dir / "empty");

    // Packing the extracted tree again gives the same executable.
    ASSERT_EQ(run_pack({dir / "new", "-q", "-o", dir / "again.exe"}).exit_code, 0);
    EXPECT_TRUE(read_file(dir / "again.exe") == read_file(dir / "app.exe"));

    // What --exclude left out is not there to extract.
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "slim.exe", "--exclude", "*.bin"}).exit_code, 0);
    ASSERT_EQ(run_pack({"--extract", dir / "slim.exe", dir / "slim"}).exit_code, 0);
    for (const std::string &file : list_tree(dir / "slim"))
        EXPECT_FALSE(file.size() > 4 && file.substr(file.size() - 4) == ".bin") << file;
    EXPECT_TRUE(fs::exists(dir / "slim/data/deep/er/est/leaf.txt"));
}

TEST(Extract, WritesOnlyIntoANewOrEmptyDirectory)
{
    TempDir dir;
    make_tree(dir / "app");
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "app.exe"}).exit_code, 0);
    write_file(dir / "full/mine.txt", "mine");
    write_file(dir / "file", "a file");
    struct Case {
        std::string into, message;
    } cases[] = {
        {dir / "full", "cannot extract into " + dir / "full" + ": it is not empty"},
        {dir / "file", "cannot extract into " + dir / "file" + ": it is not a directory"},
        {dir / "none/deeper", "its parent folder " + dir / "none" + " does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.into);
        PackRun run = run_pack({"--extract", dir / "app.exe", c.into});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    EXPECT_EQ(list_tree(dir / "full"), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(read_file(dir / "file"), "a file");
    EXPECT_FALSE(fs::exists(dir / "none"));

    // A damaged executable writes nothing: a byte in the middle of its
    // frame changed (the frame's checksum or the decoder finds it).
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "app.exe", "--data-out", dir / "data.bin"}).exit_code, 0);
    std::string exe = read_file(dir / "app.exe"), data = read_file(dir / "data.bin");
    size_t at = exe.find(data);
    ASSERT_NE(at, std::string::npos);
    exe[at + data.size() / 2] ^= 0x55;
    write_file(dir / "damaged.exe", exe);
    PackRun run = run_pack({"--extract", dir / "damaged.exe", dir / "out"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, dir / "damaged.exe: the frame")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Extract, AFailedWriteTakesBackWhatWasWritten)
{
    // Files of at most 1 MiB (ulimit -f, the signal ignored so that the
    // write fails with EFBIG instead): data/big.bin, 3 MiB, can't be
    // written, after main.dll and others were.
    TempDir dir;
    make_tree(dir / "app");
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "app.exe"}).exit_code, 0);
    const std::vector<std::string> limited = {"bash", "-c", "trap '' XFSZ; ulimit -f 1024; exec \"$0\" \"$@\""};
    fs::create_directories(dir / "empty");
    for (const std::string &into : {dir / "new", dir / "empty"}) {
        SCOPED_TRACE(into);
        PackRun run = run_pack({"--extract", dir / "app.exe", into}, limited);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, "cannot write " + into + "/data/big.bin: File too large")) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_EQ(list_tree(dir / "empty"), std::vector<std::string>{});
}
