// The unpacker in a real launcher image (the probe: UCRT, the launcher's
// start-up, an entry that runs only the unpacker) under Wine: messages and
// their streams, exit codes, and what stays on disk, for damaged headers,
// tables and streams, and for directories and writes that fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/payload/attached_builder.h"
#include "tests/support/exit_codes.h"
#include "tests/support/file_listing.h"
#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

// Standard output and error are text streams: the line end becomes CR LF.
const std::string header_message = "Error, couldn't find attached data header.\r\n";
const std::string decode_message = "Error, couldn't decode attached data.\r\n";

struct ProbeRun {
    RunResult result;
    std::string remove_target_on_exit;  // empty when no exit handler ran
    std::string application_dll_path;
};

std::string with_field(std::string data, size_t offset, uint64_t value)
{
    data.replace(offset, 8, le64(value));
    return data;
}

// What one run of the probe must show.
struct Outcome {
    DWORD exit_code;
    std::string out;
    std::vector<File> files;                   // exactly what the target directory holds; none: it was never made
    bool files_known = true;                   // false: the files left are not checked
    const char *remove_flag = "1";             // the exit handler's removal flag
    std::string application_dll = "main.dll";  // what a child that runs learns
};

// Everything unpacked, or a child that found its application DLL.
Outcome unpacked(std::vector<File> files)
{
    return {0, "", std::move(files)};
}
Outcome child_runs(std::string application_dll = "main.dll")
{
    return {0, "", {}, true, "1", std::move(application_dll)};
}
// The table refused at a bad entry: the files before it stay.
Outcome refused(std::vector<File> files = {})
{
    return {2, header_message, std::move(files)};
}
// No header found: refused before the exit handler is told to remove anything.
Outcome no_header()
{
    return {2, header_message, {}, true, "0"};
}
// The stream fails: the files before the failure stay, the one being written as far as it got.
Outcome undecodable(std::vector<File> files)
{
    return {2, decode_message, std::move(files)};
}
Outcome undecodable_leaving_any_files()
{
    return {2, decode_message, {}, false};
}

struct Case {
    const char *what;
    bool child;
    std::string data;
    Outcome expect;
};
Case parent(const char *what, std::string data, Outcome expect)
{
    return {what, false, std::move(data), std::move(expect)};
}
Case child(const char *what, std::string data, Outcome expect)
{
    return {what, true, std::move(data), std::move(expect)};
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
        for (const std::string &line : text_lines(read_file(report))) {
            size_t space = line.find(' ');
            std::string key = line.substr(0, space),
                        value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "remove_target_on_exit")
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

    // Runs one case from an empty target and checks every part of its outcome.
    void expect_run(const Case &c)
    {
        SCOPED_TRACE(c.what);
        remove_test_tree(target);
        ProbeRun run = run_probe(c.data, c.child);
        EXPECT_EQ(run.result.exit_code, c.expect.exit_code);
        EXPECT_EQ(run.result.out, c.expect.out);
        EXPECT_EQ(run.result.err, "");
        // The parent makes its target directory before it reads the data:
        // whatever the data holds, the directory exists and may be removed.
        EXPECT_EQ(run.remove_target_on_exit, c.child ? c.expect.remove_flag : "1");
        if (c.expect.files_known) {
            EXPECT_EQ(path_exists(target), !c.child || !c.expect.files.empty());
            if (!c.expect.files.empty())
                expect_target_holds(c.expect.files);
        }
        if (c.child && c.expect.exit_code == 0) {
            EXPECT_EQ(run.application_dll_path, narrow(target) + "\\" + c.expect.application_dll);
            EXPECT_FALSE(path_exists(target));
        }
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
// probe once.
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
    std::string extra_on_first =
        entry(2, first.contents.size(), first.name, L"x") + entry(4, second.contents.size(), second.name);

    const Case cases[] = {
        // Header: both comparisons at their boundaries.
        // (Past the header test, a stream of 0 bytes holds no frame, and the
        // stream of compressed_size L-16-T has the trailer after its frame.)
        parent("table_size L-16, compressed_size 0", le64(lone.size()) + le64(0) + lone, undecodable({empty_first})),
        parent("table_size L-15", le64(lone.size() + 1) + le64(0) + lone, no_header()),
        parent("compressed_size L-16-T", with_field(valid, 8, exact_compressed), undecodable({first, second})),
        parent("compressed_size one over", with_field(valid, 8, exact_compressed + 1), no_header()),
        parent("shorter than a header", le64(0), no_header()),
        // Flags.
        parent("flags 1 and 5",
               attached_data(entry(1, first.contents.size(), first.name) +
                                 entry(5, second.contents.size(), second.name),
                             two_files_stream()),
               unpacked({first, second})),
        parent("flags 8", attached_data(entry(8, 0, L"main.dll"), ""), refused()),
        parent("flags 0x80000000", attached_data(entry(0x80000000u, 0, L"main.dll"), ""), refused()),
        parent("flags -1", attached_data(entry(0xffffffffu, 0, L"main.dll"), ""), refused()),
        parent("flags 8 on the second entry",
               attached_data(entry(0, first.contents.size(), first.name) +
                                 entry(8, second.contents.size(), second.name),
                             two_files_stream()),
               refused({first})),
        child("flags 8 first, child", attached_data(entry(8, 0, L"main.dll"), ""), refused()),
        // Room for an entry.
        parent("11 bytes left for an entry",
               attached_data(entry(0, first.contents.size(), first.name) + std::string(11, '\x04'),
                             frame(first.contents)),
               refused({first})),
        // Names.
        parent("empty name", attached_data(entry(4, 0, L""), ""), refused()),
        parent("name of 4096 units without a terminator among them", attached_data(unterminated_name, ""),
               refused()),
        child("same, child", attached_data(unterminated_name, ""), refused()),
        parent("terminator partly past the table end", le64(lone.size() - 1) + le64(0) + lone, refused()),
        parent("terminator wholly past the table end", le64(lone.size() - 2) + le64(0) + lone, refused()),
        parent("name of 4095 units: the full path can't fit", attached_data(entry(4, 0, widen(name_of(4095))), ""),
               refused()),
        child("full path of 4095 units, child", attached_data(longest_name, ""), child_runs(name_of(4095 - t - 1))),
        child("full path of 4096 units, child", attached_data(too_long_name, ""), refused()),
        parent("full path of 4096 units", attached_data(too_long_name, ""), refused()),
        // Names that leave the target directory or that Windows takes for
        // something else: refused before anything is made for them, in the
        // child too.
        parent("name climbing out", attached_data(entry(4, 0, L"..\\main.dll"), packer_frame("")), refused()),
        child("name climbing out, child", attached_data(entry(4, 0, L"..\\main.dll"), ""), refused()),
        child("device name, child", attached_data(entry(4, 0, L"sub\\Nul.dll"), ""), refused()),
        parent(
            "drive-relative name on the second entry",
            attached_data(entry(0, first.contents.size(), first.name) + entry(4, 0, L"C:x"), frame(first.contents)),
            refused({first})),
        parent("trailing dot on the second entry",
               attached_data(entry(0, first.contents.size(), first.name) + entry(4, 0, L"sub.\\x"),
                             frame(first.contents)),
               refused({first})),
        // The end of the table.
        parent("last entry without ENTRY_IS_LAST",
               attached_data(entry(0, first.contents.size(), first.name) +
                                 entry(0, second.contents.size(), second.name),
                             two_files_stream()),
               refused({first, second})),
        parent("a byte after the entry marked last",
               attached_data(table2 + std::string(1, '\0'), two_files_stream()), refused({first, second})),
        parent("an entry after the entry marked last",
               attached_data(table2 + entry(4, 0, L"after.txt"), two_files_stream()), refused({first, second})),
        parent("empty table", attached_data("", packer_frame("")), unpacked({})),
        parent("empty table without a frame", attached_data("", ""), undecodable({})),
        child("empty table, child", attached_data("", ""), refused()),
        child("child reads nothing after the first entry",
              attached_data(entry(0, 0, L"main.dll") + "\x08garbage", ""), child_runs()),
        // Extra strings.
        child("ENTRY_HAS_EXTRA first, child", attached_data(extra_on_first, two_files_stream()), child_runs()),
        parent("ENTRY_HAS_EXTRA first", attached_data(extra_on_first, two_files_stream()), refused()),
        parent("ENTRY_HAS_EXTRA on the second entry",
               attached_data(entry(0, first.contents.size(), first.name) +
                                 entry(6, second.contents.size(), second.name, L"x"),
                             two_files_stream()),
               refused({first})),
        child("extra of 4095 units, child", attached_data(entry(6, 0, L"main.dll", std::wstring(4095, L'e')), ""),
              child_runs()),
        child("extra of 4096 units without a terminator, child", attached_data(unterminated_extra, ""), refused()),
        child("empty extra, child", attached_data(entry(6, 0, L"main.dll", L""), ""), refused()),
    };
    for (const Case &c : cases)
        expect_run(c);
}

// Stream failures, each while the file that needs the missing bytes is
// being written: the files before it stay complete, that one stays as far
// as it got.
TEST_F(Probe, DamagedStreams)
{
    std::vector<File> three = {
        {L"main.dll", test_bytes(100, 1)}, {L"b.bin", test_bytes(40000, 2)}, {L"c.bin", test_bytes(70000, 3)}};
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
    std::string skippable = skippable_frame("skip!", 1);
    std::vector<File> empty_files = {{L"main.dll", ""}, {L"sub\\empty.txt", ""}};
    // A frame made by hand of two raw blocks of 100,000 bytes, cut after the
    // second: the decoder takes all input in the call that fills its output
    // (131,072 bytes) and still holds the second block's last 68,928.
    std::string straddle = test_bytes(200000, 6);
    auto raw_block = [](const std::string &bytes) {
        uint32_t header = static_cast<uint32_t>(bytes.size()) << 3;  // raw, not last
        return std::string{static_cast<char>(header), static_cast<char>(header >> 8),
                           static_cast<char>(header >> 16)} +
               bytes;
    };
    std::string cut_after_blocks = std::string("\x28\xb5\x2f\xfd\x00\x88", 6) +
                                   raw_block(straddle.substr(0, 100000)) + raw_block(straddle.substr(100000));
    const File empty_main = {L"main.dll", ""};

    const Case cases[] = {
        parent("window 2^27 and checksum are accepted", attached_data(table_of(three), checksummed),
               unpacked(three)),
        parent("the packer's frame is accepted",
               attached_data(table_of(wide_window), packer_frame(contents_of(wide_window))), unpacked(wide_window)),
        parent("window 2^28", attached_data(table_of(wide_window), window_28),
               undecodable({empty_main, {L"a.txt", ""}})),
        parent("decoded content one byte short",
               attached_data(table_of(three), frame(all.substr(0, all.size() - 1))),
               undecodable({three[0], three[1], {L"c.bin", three[2].contents.substr(0, 65536)}})),
        parent("compressed stream one byte short",
               attached_data(table_of({first}), small.substr(0, small.size() - 1)), undecodable({empty_main})),
        parent("checksum mismatch", attached_data(table_of(three), flipped), undecodable_leaving_any_files()),
        parent("no stream while a file needs bytes", attached_data(table_of({first}), ""),
               undecodable({empty_main})),
        parent("not a frame", attached_data(table_of({first}), "not a zstd frame"), undecodable({empty_main})),
        // The frame must end with the last file and the stream with the
        // frame (skippable frames may follow it); every file is written
        // before that is known.
        parent("frame cut before its checksum",
               attached_data(table_of(three), checksummed.substr(0, checksummed.size() - 4)), undecodable(three)),
        parent("a byte after the frame", attached_data(table_of(three), checksummed + "x"), undecodable(three)),
        parent("a frame after the frame", attached_data(table_of(three), checksummed + frame("")),
               undecodable(three)),
        parent("skippable frame cut short after the frame",
               attached_data(table_of(three), checksummed + skippable.substr(0, 10)), undecodable(three)),
        parent("skippable frame after the frame", attached_data(table_of(three), checksummed + skippable),
               unpacked(three)),
        parent("frame holds more than the files", attached_data(table_of(three), frame(all + "x")),
               undecodable(three)),
        parent("frame holds more than the files, beyond a decoder output",
               attached_data(table_of(three), frame(all + test_bytes(200000, 5))), undecodable(three)),
        parent("skippable frame ahead of the frame", attached_data(table_of(three), skippable + checksummed),
               undecodable({empty_main})),
        parent("frame cut after a block that straddles decoder outputs: the file gets all its bytes",
               attached_data(table_of({{L"main.dll", straddle}}), cut_after_blocks),
               undecodable({{L"main.dll", straddle}})),
        parent("only empty files, no frame", attached_data(table_of(empty_files), "not a zstd frame"),
               undecodable(empty_files)),
        parent("only empty files, no stream", attached_data(table_of(empty_files), ""), undecodable(empty_files)),
    };
    for (const Case &c : cases)
        expect_run(c);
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

// A table that names a plain file and then a folder of the same name: the
// folder's creation meets the file, which is no folder to make files in.
TEST_F(Probe, PlainFileInThePlaceOfADirectory)
{
    const File sub = {L"sub", "a plain file"};
    ProbeRun run = run_probe(
        attached_data(table_of({first, sub, second}), frame(first.contents + sub.contents + second.contents)),
        false);
    EXPECT_EQ(run.result.exit_code, FAILURE_EXIT);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "Error, failed to open '" + narrow(target) + "\\sub\\two.txt' for writing.\r\n");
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
        EXPECT_EQ(run.result.exit_code, FAILURE_EXIT);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "Error, couldn't unpack file to target path. ([Error " + std::to_string(row.code) +
                                      "] " + system_text(row.code) + ")\r\n");
        EXPECT_TRUE(path_exists(target + L"\\main.dll"));
        EXPECT_FALSE(path_exists(target + L"\\sub"));
    }
}

// A target directory of 4,095 units leaves no room for the backslash: the
// child stops at once, before anything exists, as for any value that does
// not fit its buffer; the parent can't even make a directory of that name
// (its last component is far beyond a component's limit), which it does
// before it reads the data.
TEST_F(Probe, TargetDirectoryWithoutRoomForTheBackslash)
{
    target = base + L"\\";
    target += std::wstring(4095 - target.size(), L't');
    ASSERT_EQ(target.size(), 4095u);
    for (bool child : {false, true}) {
        SCOPED_TRACE(child ? "child" : "parent");
        ProbeRun run = run_probe(attached_data(table_of({first}), frame(first.contents)), child);
        if (child) {
            EXPECT_EQ(run.result.exit_code, ABORT_EXIT);
            EXPECT_EQ(run.result.out + run.result.err, "");
            EXPECT_EQ(run.remove_target_on_exit, "");
            EXPECT_EQ(list_files(base), (std::vector<std::wstring>{L"data.bin"}));
        } else {
            EXPECT_EQ(run.result.exit_code, FAILURE_EXIT);
            std::string start = "Error, couldn't create target directory '" + narrow(target) + "'. ([Error ";
            EXPECT_EQ(run.result.err.substr(0, start.size()), start);
            EXPECT_EQ(run.remove_target_on_exit, "0");
            EXPECT_EQ(list_files(base), (std::vector<std::wstring>{L"data.bin", L"report.txt"}));
            DeleteFileW((base + L"\\report.txt").c_str());
        }
    }
}

// Files are made, written and closed on several threads, ahead of the
// decoder; whatever fails, the first entry in table order that fails
// decides, everything before it is complete, and nothing after it is left.
// Each row with one worker and with a full pool.
TEST_F(Probe, TheFirstEntryThatFailsDecides)
{
    std::vector<File> files = {{L"main.dll", test_bytes(5000, 1)}};
    for (int i = 1; i < 40; ++i)
        files.push_back({L"d" + std::to_wstring(i % 4) + L"\\f" + std::to_wstring(i), test_bytes(20000, i)});
    std::string all = contents_of(files);
    auto offset_of = [&](size_t entry) {
        size_t at = 0;
        for (size_t i = 0; i < entry; ++i)
            at += files[i].contents.size();
        return at;
    };
    // Entry 20 named as entry 12 in other letters: it can't be made.
    std::vector<File> clashing = files;
    clashing[20].name = L"D0\\F12";
    const std::wstring write_fails_in = L"d2\\f30";
    const std::string write_message =
        "Error, couldn't unpack file to target path. ([Error 112] " + system_text(112) + ")\r\n";
    struct Row {
        const char *what;
        std::vector<File> table;
        std::string stream;
        std::string err, out;
        size_t complete;    // entries before it are on disk, whole
        bool failing_left;  // the failing entry's file is there (partly)
    } rows[] = {
        {"a write fails", files, frame(all), write_message, "", 30, true},
        {"a write fails before the stream ends short", files, frame(all.substr(0, offset_of(35) + 100)),
         write_message, "", 30, true},
        {"the stream ends short before a write fails", files, frame(all.substr(0, offset_of(10) + 100)), "",
         decode_message, 10, true},
        {"a name can't be made before a write fails", clashing, frame(contents_of(clashing)),
         "Error, failed to open '" + narrow(target) + "\\D0\\F12' for writing.\r\n", "", 20, false},
    };
    for (const Row &row : rows) {
        for (const wchar_t *workers : {L"1", L"4"}) {
            SCOPED_TRACE(std::string(row.what) + ", workers " + narrow(workers));
            remove_test_tree(target);
            ProbeRun run =
                run_probe(attached_data(table_of(row.table), row.stream), false,
                          {L"--write-fails", L"112", L"--write-fails-in", write_fails_in, L"--workers", workers});
            EXPECT_EQ(run.result.exit_code, FAILURE_EXIT);
            EXPECT_EQ(run.result.err, row.err);
            EXPECT_EQ(run.result.out, row.out);
            std::vector<std::wstring> names;
            for (size_t i = 0; i < row.complete; ++i) {
                names.push_back(row.table[i].name);
                EXPECT_TRUE(read_file(target + L"\\" + row.table[i].name) == row.table[i].contents)
                    << narrow(row.table[i].name);
            }
            if (row.failing_left)
                names.push_back(row.table[row.complete].name);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(list_files(target), names);
        }
    }
}

}  // namespace
