// The unpacker in a real launcher image (the probe: UCRT, the launcher's
// start-up, an entry that runs only the unpacker) under Wine: messages and
// their streams, exit codes, and what stays on disk, for damaged headers,
// tables and streams, and for directories and writes that fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/payload/attached_builder.h"
#include "tests/support/file_listing.h"
#include "tests/support/process.h"

namespace {

// Standard output and error are text streams: the line end becomes CR LF.
const std::string header_message = "Error, couldn't find attached data header.\r\n";
const std::string decode_message = "Error, couldn't decode attached data.\r\n";
// The runtime's abort.
const DWORD aborted = 3;

struct ProbeRun {
    RunResult result;
    std::vector<std::string> directory_requests;  // "path ok error", as the system answered
    std::string remove_target_on_exit;             // empty when no exit handler ran
    std::string application_dll_path;
};

std::string with_field(std::string data, size_t offset, uint64_t value)
{
    data.replace(offset, 8, le64(value));
    return data;
}

class Probe : public ::testing::Test {
protected:
    std::wstring base;
    std::wstring target;

    void SetUp() override
    {
        base = make_temp_directory(L"probe");
        target = base + L"\\target";
    }
    void TearDown() override { remove_test_tree(base); }

    // data empty: the attached data linked into the probe.
    ProbeRun run_probe(const std::string &data, bool child, std::vector<std::wstring> options = {})
    {
        std::wstring report = base + L"\\report.txt";
        DeleteFileW(report.c_str());
        std::vector<std::wstring> args = {L"--target", target, L"--report", report};
        if (child)
            args.push_back(L"--child");
        if (!data.empty()) {
            write_file(base + L"\\data.bin", data);
            args.push_back(L"--data");
            args.push_back(base + L"\\data.bin");
        }
        args.insert(args.end(), options.begin(), options.end());
        ProbeRun run;
        run.result = run_program(wine_path(PAYLOAD_PROBE), args);
        std::string lines = read_file(report);
        for (size_t start = 0; start < lines.size();) {
            size_t end = lines.find('\n', start);
            std::string line = lines.substr(start, end - start);
            start = end == std::string::npos ? lines.size() : end + 1;
            size_t space = line.find(' ');
            std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "mkdir")
                run.directory_requests.push_back(value);
            else if (key == "remove_target_on_exit")
                run.remove_target_on_exit = value;
            else if (key == "application_dll_path")
                run.application_dll_path = value;
        }
        return run;
    }

    void expect_target_holds(const std::vector<File> &files)
    {
        std::vector<std::wstring> names;
        for (const File &file : files) {
            names.push_back(file.name);
            EXPECT_TRUE(read_file(target + L"\\" + file.name) == file.contents) << narrow(file.name) << " differs";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_files(target), names);
    }
};

const File first = {L"main.dll", "MZ first file"};
const File second = {L"sub\\two.txt", "the second file"};

std::string two_files_stream()
{
    return frame(first.contents + second.contents);
}

// A name of length units in components of 200 (a longer component breaks
// a rule of its own).
std::string name_of(size_t length)
{
    std::wstring name(length, L'n');
    for (size_t i = 200; i + 1 < length; i += 201)
        name[i] = L'\\';
    return narrow(name);
}

// One table of damaged (and barely valid) attached data. Every row runs the
// probe once; files lists exactly what is in the target directory afterwards
// (the target directory itself absent when target_made is false).
TEST_F(Probe, DamagedAttachedData)
{
    size_t t = target.size();
    std::string table2 = entry(0, first.contents.size(), first.name) + entry(4, second.contents.size(), second.name);
    std::string valid = attached_data(table2, two_files_stream());
    uint64_t exact_compressed = valid.size() - 16 - table2.size();
    std::string lone = entry(4, 0, L"main.dll");
    std::string longest_name = entry(4, 0, widen(name_of(4095 - t - 1)));
    std::string too_long_name = entry(4, 0, widen(name_of(4095 - t)));
    std::string unterminated_name = le32(4) + le64(0) + utf16(std::wstring(4096, L'n'), false) + utf16(L"");
    std::string unterminated_extra =
        le32(2) + le64(0) + utf16(L"main.dll") + utf16(std::wstring(4096, L'e'), false) + utf16(L"");
    const File empty_first = {L"main.dll", ""};

    struct Case {
        const char *what;
        std::string data;
        bool child;
        DWORD exit_code;
        std::string out;
        std::vector<File> files;
        bool target_made;
        const char *remove_flag;  // at exit
    } cases[] = {
        // Header: both comparisons at their boundaries.
        // (Past the header test, a stream of 0 bytes holds no frame, and the
        // stream of compressed_size L-16-T has the trailer after its frame.)
        {"table_size L-16, compressed_size 0", le64(lone.size()) + le64(0) + lone, false, 2, decode_message, {empty_first}, true, "1"},
        {"table_size L-15", le64(lone.size() + 1) + le64(0) + lone, false, 2, header_message, {}, false, "0"},
        {"compressed_size L-16-T", with_field(valid, 8, exact_compressed), false, 2, decode_message, {first, second}, true, "1"},
        {"compressed_size one over", with_field(valid, 8, exact_compressed + 1), false, 2, header_message, {}, false, "0"},
        {"shorter than a header", le64(0), false, 2, header_message, {}, false, "0"},
        // Flags.
        {"flags 1 and 5", attached_data(entry(1, first.contents.size(), first.name) + entry(5, second.contents.size(), second.name), two_files_stream()),
         false, 0, "", {first, second}, true, "1"},
        {"flags 8", attached_data(entry(8, 0, L"main.dll"), ""), false, 2, header_message, {}, false, "1"},
        {"flags 0x80000000", attached_data(entry(0x80000000u, 0, L"main.dll"), ""), false, 2, header_message, {}, false, "1"},
        {"flags -1", attached_data(entry(0xffffffffu, 0, L"main.dll"), ""), false, 2, header_message, {}, false, "1"},
        {"flags 8 on the second entry", attached_data(entry(0, first.contents.size(), first.name) + entry(8, second.contents.size(), second.name), two_files_stream()),
         false, 2, header_message, {first}, true, "1"},
        {"flags 8 first, child", attached_data(entry(8, 0, L"main.dll"), ""), true, 2, header_message, {}, false, "1"},
        // Room for an entry.
        {"11 bytes left for an entry", attached_data(entry(0, first.contents.size(), first.name) + std::string(11, '\x04'), frame(first.contents)),
         false, 2, header_message, {first}, true, "1"},
        // Names.
        {"empty name", attached_data(entry(4, 0, L""), ""), false, 2, header_message, {}, false, "1"},
        {"name of 4096 units without a terminator among them", attached_data(unterminated_name, ""), false, 2, header_message, {}, false, "1"},
        {"same, child", attached_data(unterminated_name, ""), true, 2, header_message, {}, false, "1"},
        {"terminator partly past the table end", le64(lone.size() - 1) + le64(0) + lone, false, 2, header_message, {}, false, "1"},
        {"terminator wholly past the table end", le64(lone.size() - 2) + le64(0) + lone, false, 2, header_message, {}, false, "1"},
        {"name of 4095 units: the full path can't fit", attached_data(entry(4, 0, widen(name_of(4095))), ""), false, 2, header_message, {}, false, "1"},
        {"full path of 4095 units, child", attached_data(longest_name, ""), true, 0, "", {}, false, "1"},
        {"full path of 4096 units, child", attached_data(too_long_name, ""), true, 2, header_message, {}, false, "1"},
        {"full path of 4096 units", attached_data(too_long_name, ""), false, 2, header_message, {}, false, "1"},
        // Names that leave the target directory or that Windows takes for
        // something else: refused before anything is made for them, in the
        // child too.
        {"name climbing out", attached_data(entry(4, 0, L"..\\main.dll"), packer_frame("")), false, 2, header_message, {}, false, "1"},
        {"name climbing out, child", attached_data(entry(4, 0, L"..\\main.dll"), ""), true, 2, header_message, {}, false, "1"},
        {"device name, child", attached_data(entry(4, 0, L"sub\\Nul.dll"), ""), true, 2, header_message, {}, false, "1"},
        {"drive-relative name on the second entry", attached_data(entry(0, first.contents.size(), first.name) + entry(4, 0, L"C:x"), frame(first.contents)),
         false, 2, header_message, {first}, true, "1"},
        {"trailing dot on the second entry", attached_data(entry(0, first.contents.size(), first.name) + entry(4, 0, L"sub.\\x"), frame(first.contents)),
         false, 2, header_message, {first}, true, "1"},
        // The end of the table.
        {"last entry without ENTRY_IS_LAST", attached_data(entry(0, first.contents.size(), first.name) + entry(0, second.contents.size(), second.name), two_files_stream()),
         false, 2, header_message, {first, second}, true, "1"},
        {"a byte after the entry marked last", attached_data(table2 + std::string(1, '\0'), two_files_stream()), false, 2, header_message, {first, second}, true, "1"},
        {"an entry after the entry marked last", attached_data(table2 + entry(4, 0, L"after.txt"), two_files_stream()), false, 2, header_message, {first, second}, true, "1"},
        {"empty table", attached_data("", packer_frame("")), false, 0, "", {}, false, "1"},
        {"empty table without a frame", attached_data("", ""), false, 2, decode_message, {}, false, "1"},
        {"empty table, child", attached_data("", ""), true, 2, header_message, {}, false, "1"},
        {"child reads nothing after the first entry", attached_data(entry(0, 0, L"main.dll") + "\x08garbage", ""), true, 0, "", {}, false, "1"},
        // Extra strings.
        {"ENTRY_HAS_EXTRA first, child", attached_data(entry(2, first.contents.size(), first.name, L"x") + entry(4, second.contents.size(), second.name), two_files_stream()),
         true, 0, "", {}, false, "1"},
        {"ENTRY_HAS_EXTRA first", attached_data(entry(2, first.contents.size(), first.name, L"x") + entry(4, second.contents.size(), second.name), two_files_stream()),
         false, 2, header_message, {}, false, "1"},
        {"ENTRY_HAS_EXTRA on the second entry", attached_data(entry(0, first.contents.size(), first.name) + entry(6, second.contents.size(), second.name, L"x"), two_files_stream()),
         false, 2, header_message, {first}, true, "1"},
        {"extra of 4095 units, child", attached_data(entry(6, 0, L"main.dll", std::wstring(4095, L'e')), ""), true, 0, "", {}, false, "1"},
        {"extra of 4096 units without a terminator, child", attached_data(unterminated_extra, ""), true, 2, header_message, {}, false, "1"},
        {"empty extra, child", attached_data(entry(6, 0, L"main.dll", L""), ""), true, 2, header_message, {}, false, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_test_tree(target);
        ProbeRun run = run_probe(c.data, c.child);
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.remove_target_on_exit, c.remove_flag);
        EXPECT_EQ(path_exists(target), c.target_made);
        if (c.target_made)
            expect_target_holds(c.files);
        if (c.child && c.exit_code == 0) {
            std::string dll = narrow(target) + "\\" + (c.data == attached_data(longest_name, "") ? name_of(4095 - t - 1) : "main.dll");
            EXPECT_EQ(run.application_dll_path, dll);
            EXPECT_TRUE(run.directory_requests.empty());
        }
    }
}

// Stream failures, each while the file that needs the missing bytes is
// being written: the files before it stay complete, that one stays as far
// as it got.
TEST_F(Probe, DamagedStreams)
{
    std::vector<File> three = {{L"main.dll", test_bytes(100, 1)}, {L"b.bin", test_bytes(40000, 2)},
                               {L"c.bin", test_bytes(70000, 3)}};
    std::string all = contents_of(three);
    FrameKind checksum;
    checksum.checksum = true;
    std::string checksummed = frame(all, checksum);
    std::string flipped = checksummed;
    flipped.back() ^= 0x01;
    std::vector<File> wide_window = {{L"main.dll", ""}, {L"a.txt", "0123456789"}, {L"b.txt", "abcde"}};
    std::string window_28 = packer_frame(contents_of(wide_window));
    window_28[5] = '\x90';
    std::string small = frame(first.contents);
    std::string skippable = std::string("\x51\x2a\x4d\x18", 4) + le32(5) + "skip!";
    std::vector<File> empty_files = {{L"main.dll", ""}, {L"sub\\empty.txt", ""}};
    // A frame made by hand of two raw blocks of 100,000 bytes, cut after the
    // second: the decoder takes all input in the call that fills its output
    // (131,072 bytes) and still holds the second block's last 68,928.
    std::string straddle = test_bytes(200000, 6);
    auto raw_block = [](const std::string &bytes) {
        uint32_t header = static_cast<uint32_t>(bytes.size()) << 3;  // raw, not last
        return std::string{static_cast<char>(header), static_cast<char>(header >> 8), static_cast<char>(header >> 16)} +
               bytes;
    };
    std::string cut_after_blocks = std::string("\x28\xb5\x2f\xfd\x00\x88", 6) + raw_block(straddle.substr(0, 100000)) +
                                   raw_block(straddle.substr(100000));

    struct Case {
        const char *what;
        std::string data;
        DWORD exit_code;
        std::string out;
        std::vector<File> files;  // exactly these, when check_files
        bool check_files;
    } cases[] = {
        {"window 2^27 and checksum are accepted", attached_data(table_of(three), checksummed), 0, "", three, true},
        {"the packer's frame is accepted", attached_data(table_of(wide_window), packer_frame(contents_of(wide_window))), 0, "", wide_window, true},
        {"window 2^28", attached_data(table_of(wide_window), window_28), 2, decode_message,
         {{L"main.dll", ""}, {L"a.txt", ""}}, true},
        {"decoded content one byte short", attached_data(table_of(three), frame(all.substr(0, all.size() - 1))), 2, decode_message,
         {three[0], three[1], {L"c.bin", three[2].contents.substr(0, 65536)}}, true},
        {"compressed stream one byte short", attached_data(table_of({first}), small.substr(0, small.size() - 1)), 2, decode_message,
         {{L"main.dll", ""}}, true},
        {"checksum mismatch", attached_data(table_of(three), flipped), 2, decode_message, {}, false},
        {"no stream while a file needs bytes", attached_data(table_of({first}), ""), 2, decode_message, {{L"main.dll", ""}}, true},
        {"not a frame", attached_data(table_of({first}), "not a zstd frame"), 2, decode_message, {{L"main.dll", ""}}, true},
        // The frame must end with the last file and the stream with the
        // frame (skippable frames may follow it); every file is written
        // before that is known.
        {"frame cut before its checksum", attached_data(table_of(three), checksummed.substr(0, checksummed.size() - 4)), 2,
         decode_message, three, true},
        {"a byte after the frame", attached_data(table_of(three), checksummed + "x"), 2, decode_message, three, true},
        {"a frame after the frame", attached_data(table_of(three), checksummed + frame("")), 2, decode_message, three, true},
        {"skippable frame cut short after the frame", attached_data(table_of(three), checksummed + skippable.substr(0, 10)),
         2, decode_message, three, true},
        {"skippable frame after the frame", attached_data(table_of(three), checksummed + skippable), 0, "", three, true},
        {"frame holds more than the files", attached_data(table_of(three), frame(all + "x")), 2, decode_message, three, true},
        {"frame holds more than the files, beyond a decoder output", attached_data(table_of(three), frame(all + test_bytes(200000, 5))),
         2, decode_message, three, true},
        {"skippable frame ahead of the frame", attached_data(table_of(three), skippable + checksummed), 2, decode_message,
         {{L"main.dll", ""}}, true},
        {"frame cut after a block that straddles decoder outputs: the file gets all its bytes",
         attached_data(table_of({{L"main.dll", straddle}}), cut_after_blocks), 2, decode_message,
         {{L"main.dll", straddle}}, true},
        {"only empty files, no frame", attached_data(table_of(empty_files), "not a zstd frame"), 2, decode_message, empty_files, true},
        {"only empty files, no stream", attached_data(table_of(empty_files), ""), 2, decode_message, empty_files, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_test_tree(target);
        ProbeRun run = run_probe(c.data, false);
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.err, "");
        if (c.check_files)
            expect_target_holds(c.files);
    }
}

// The attached data linked into the image: the parent unpacks the tree it
// was made from; the child learns the application DLL's path and touches
// nothing.
TEST_F(Probe, LinkedAttachedData)
{
    std::wstring tree = wine_path(PAYLOAD_FIXTURE_DIR) + L"\\tree";
    ProbeRun child = run_probe("", true);
    EXPECT_EQ(child.result.exit_code, 0u);
    EXPECT_EQ(child.application_dll_path, narrow(target) + "\\main.dll");
    EXPECT_TRUE(child.directory_requests.empty());
    EXPECT_FALSE(path_exists(target));

    ProbeRun parent = run_probe("", false);
    EXPECT_EQ(parent.result.exit_code, 0u);
    EXPECT_EQ(parent.result.out + parent.result.err, "");
    std::vector<File> files;
    for (const std::wstring &name : list_files(tree))
        files.push_back({name, read_file(tree + L"\\" + name)});
    ASSERT_FALSE(files.empty());
    expect_target_holds(files);
}

TEST_F(Probe, PlainFileInThePlaceOfADirectory)
{
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    write_file(target + L"\\sub", "a plain file");
    ProbeRun run = run_probe(attached_data(table_of({first, second}), two_files_stream()), false);
    EXPECT_EQ(run.result.exit_code, 2u);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "Error, failed to open '" + narrow(target) + "\\sub\\two.txt' for writing.\r\n");
    // Found as existing: asked for once, never again from above.
    EXPECT_EQ(run.directory_requests,
              (std::vector<std::string>{narrow(target) + " 0 183", narrow(target) + "\\sub 0 183"}));
    EXPECT_EQ(read_file(target + L"\\main.dll"), first.contents);
    EXPECT_EQ(read_file(target + L"\\sub"), "a plain file");
}

TEST_F(Probe, FailedWritesEndTheRunWithTheSystemError)
{
    struct Row {
        const char *what;
        std::vector<std::wstring> options;
        DWORD code;
    } rows[] = {
        {"write fails", {L"--write-fails", L"112"}, 112},
        // Every write one byte short: the rest goes again until a write
        // makes no progress, which is a failed write.
        {"short write", {L"--short-write"}, ERROR_WRITE_FAULT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        remove_test_tree(target);
        ProbeRun run = run_probe(attached_data(table_of({first, second}), two_files_stream()), false, row.options);
        EXPECT_EQ(run.result.exit_code, 2u);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "Error, couldn't unpack file to target path. ([Error " + std::to_string(row.code) +
                                      "] " + system_text(row.code) + ")\r\n");
        EXPECT_TRUE(path_exists(target + L"\\main.dll"));
        EXPECT_FALSE(path_exists(target + L"\\sub"));
    }
}

// A target directory of 4,095 units leaves no room for the backslash: the
// run stops at once, before anything exists, as for any value that does
// not fit its buffer.
TEST_F(Probe, TargetDirectoryWithoutRoomForTheBackslash)
{
    target = base + L"\\";
    target += std::wstring(4095 - target.size(), L't');
    ASSERT_EQ(target.size(), 4095u);
    for (bool child : {false, true}) {
        SCOPED_TRACE(child ? "child" : "parent");
        ProbeRun run = run_probe(attached_data(table_of({first}), frame(first.contents)), child);
        EXPECT_EQ(run.result.exit_code, aborted);
        EXPECT_EQ(run.result.out + run.result.err, "");
        EXPECT_EQ(run.remove_target_on_exit, "");
        EXPECT_TRUE(run.directory_requests.empty());
        EXPECT_EQ(list_files(base), (std::vector<std::wstring>{L"data.bin"}));
    }
}

}  // namespace
