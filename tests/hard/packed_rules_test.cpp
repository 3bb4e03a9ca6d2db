// Hostile names and incomplete frames through real packed launchers
// (quelta-pack --data-in, packed by packed_rules.sh): a name that could
// leave the target directory or that Windows would take for something else
// ends the run with the header message before anything is made for it; a
// frame that is damaged, cut short or followed by anything but skippable
// frames ends it with the decode message.
//   packed_rules_test --write DIR   writes DIR/<case>.bin for the packer
//   packed_rules_test               runs the packed launchers (the directory
//                                   comes from QUELTA_PACKED_RULES_DIR)
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "tests/hard/hard_support.h"
#include "tests/payload/attached_builder.h"
#include "tests/support/exit_codes.h"
#include "tests/support/process.h"

namespace {

const DWORD app_exit_code = 42;  // what the tiny application returns
const std::string header_line = "Error, couldn't find attached data header.\r\n";
const std::string decode_line = "Error, couldn't decode attached data.\r\n";
const size_t decoder_buffer = 131072;  // the unpacker's decoder output buffer

enum Expect { RUNS, HEADER, DECODE };

struct Case {
    std::string id;  // file name of its launcher
    std::string what;
    std::string data;
    Expect expect;
};

// Bytes that no compressor shrinks, so that the frame holds them as they
// are (literals).
std::string random_bytes(size_t count, uint32_t seed)
{
    std::string out;
    uint32_t state = seed | 1;
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out += static_cast<char>(state >> 24);
    }
    return out;
}

std::vector<Case> cases(const std::string &dll)
{
    std::vector<Case> out;
    // Hostile names, second after main.dll (main.dll is written first) and
    // first (nothing at all may be made).
    const std::wstring names[] = {
        L"..\\escape.txt",
        L"a\\..\\..\\x",
        L"\\x",
        L".\\x",
        L"a\\\\b",
        L"a\\",
        L"C:x",
        L"a:b",
        L"NUL",
        L"con.txt",
        L"COM1.log",
        L"sub\\lpt9",
        L"CONIN$",
        L"a/b",
        L"x.",
        L"x ",
        L"sub.\\x",
        L"a\x01z",
        L"tab\there",
        L"q?",
        L"..",
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        std::vector<File> second = {{L"main.dll", dll}, {names[i], "escaped"}};
        out.push_back({"name" + std::to_string(i) + "_second", "'" + narrow(names[i]) + "' after main.dll",
                       attached_files(second, packer_kind()), HEADER});
        std::vector<File> first = {{names[i], dll}, {L"data.txt", "data"}};
        out.push_back({"name" + std::to_string(i) + "_first", "'" + narrow(names[i]) + "' first",
                       attached_files(first, packer_kind()), HEADER});
    }

    std::vector<File> files = {{L"main.dll", dll}, {L"data.bin", random_bytes(6000, 7)}};
    std::string table = table_of(files), contents = contents_of(files);
    std::string checked = frame(contents, packer_kind());
    out.push_back({"frame_intact", "the packer's frame", attached_data(table, checked), RUNS});
    out.push_back({"frame_no_checksum", "a complete frame without checksum",
                   attached_data(table, frame(contents, packer_kind(false))), RUNS});
    out.push_back({"frame_skippable_after", "a skippable frame after the frame",
                   attached_data(table, checked + skippable_frame("note", 3) + skippable_frame("", 3)), RUNS});

    // One bit of a literal: the data file's bytes stand in the frame as
    // they are, so the frame stays well formed and only its checksum tells.
    std::string flipped = checked;
    size_t literal = flipped.find(files[1].contents.substr(3000, 32));
    if (literal != std::string::npos) {
        flipped[literal + 16] ^= 0x08;
        out.push_back(
            {"frame_literal_flipped", "a bit of a literal flipped", attached_data(table, flipped), DECODE});
    }
    out.push_back({"frame_cut_checksum", "the frame cut before its checksum",
                   attached_data(table, checked.substr(0, checked.size() - 4)), DECODE});
    out.push_back({"frame_cut_checksum_byte", "the frame without its checksum's last byte",
                   attached_data(table, checked.substr(0, checked.size() - 1)), DECODE});
    out.push_back({"frame_zeros_after", "zero bytes after the frame",
                   attached_data(table, checked + std::string(4, '\0')), DECODE});
    out.push_back({"frame_garbage_after", "bytes after the frame", attached_data(table, checked + "xyz"), DECODE});
    out.push_back({"frame_second_frame", "a second frame after the frame",
                   attached_data(table, checked + frame("more", packer_kind())), DECODE});
    out.push_back({"frame_skippable_before", "a skippable frame before the frame",
                   attached_data(table, skippable_frame("note", 3) + checked), DECODE});
    out.push_back({"frame_longer", "a frame that holds more than the files",
                   attached_data(table, frame(contents + "over", packer_kind())), DECODE});

    // The files end exactly where a decoder buffer ends.
    std::vector<File> exact = {{L"main.dll", dll}, {L"fill.bin", random_bytes(2 * decoder_buffer - dll.size(), 9)}};
    std::string exact_frame = frame(contents_of(exact), packer_kind());
    out.push_back({"exact_intact", "files that fill the decoder buffer exactly",
                   attached_data(table_of(exact), exact_frame), RUNS});
    out.push_back({"exact_cut_checksum", "files that fill the decoder buffer exactly, checksum cut off",
                   attached_data(table_of(exact), exact_frame.substr(0, exact_frame.size() - 4)), DECODE});
    return out;
}

// Every file and directory below root, as relative paths.
void list_below(const std::wstring &root, const std::wstring &prefix, std::set<std::wstring> &out)
{
    for (const std::wstring &name : directory_names(root)) {
        std::wstring relative = prefix.empty() ? name : prefix + L"\\" + name;
        out.insert(relative);
        DWORD attributes = GetFileAttributesW((root + L"\\" + name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            list_below(root + L"\\" + name, relative, out);
    }
}

std::wstring packed_directory()
{
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(L"QUELTA_PACKED_RULES_DIR", value, 4096);
    return n == 0 || n >= 4096 ? std::wstring() : wine_path(narrow(value));
}

TEST(PackedRules, HostileNamesAndIncompleteFramesEndTheRunBeforeHarmIsDone)
{
    std::wstring dir = packed_directory();
    if (dir.empty())
        GTEST_SKIP() << "run through packed_rules.sh, which packs the launchers first";
    std::vector<Case> all = cases(read_file(wine_path(HARD_TINY_APP)));
    ASSERT_TRUE(path_exists(dir + L"\\frame_literal_flipped.exe")) << "no literal found to flip";

    // Each launcher with a TEMP of its own, deep enough that names climbing
    // out of the target directory stay in that run's directory.
    std::vector<ProcessSpec> specs;
    for (const Case &c : all) {
        std::wstring run = dir + L"\\run_" + widen(c.id);
        std::wstring temp = run + L"\\a\\b\\temp";
        for (const std::wstring &d : {run, run + L"\\a", run + L"\\a\\b", temp})
            CreateDirectoryW(d.c_str(), nullptr);
        ProcessSpec spec;
        spec.program = dir + L"\\" + widen(c.id) + L".exe";
        spec.options.set_env = {{L"TEMP", temp}, {L"TMP", temp}};
        spec.options.timeout_ms = 120000;
        specs.push_back(spec);
    }
    std::vector<RunResult> results = run_all(specs, parallel_runs());

    for (size_t i = 0; i < all.size(); ++i) {
        const Case &c = all[i];
        const RunResult &r = results[i];
        SCOPED_TRACE(c.id + ": " + c.what);
        std::wstring run = dir + L"\\run_" + widen(c.id);
        std::set<std::wstring> below;
        list_below(run, L"", below);
        // Nothing beside the target directory, at any level.
        const std::wstring temp = L"a\\b\\temp", temp_prefix = temp + L"\\";
        std::set<std::wstring> outside, inside;
        for (const std::wstring &path : below) {
            if (path.compare(0, temp_prefix.size(), temp_prefix) == 0)
                inside.insert(path.substr(temp_prefix.size()));
            else if (path != L"a" && path != L"a\\b" && path != temp)
                outside.insert(path);
        }
        for (const std::wstring &path : outside)
            ADD_FAILURE() << "made outside TEMP: " << narrow(path);
        std::string made;
        for (const std::wstring &path : inside)
            made += narrow(path) + " ";

        EXPECT_FALSE(r.timed_out);
        if (c.expect == RUNS) {
            EXPECT_EQ(r.exit_code, app_exit_code) << printable(r.out + r.err);
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_TRUE(inside.empty()) << "left in TEMP: " << made;
            continue;
        }
        EXPECT_EQ(r.exit_code, FAILURE_EXIT);
        EXPECT_EQ(printable(r.out), printable(c.expect == HEADER ? header_line : decode_line));
        EXPECT_EQ(r.err, "");
        // A failing parent removes its target directory: nothing is left,
        // whether the failure came before any file or after some.
        EXPECT_TRUE(inside.empty()) << "left in TEMP: " << made;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write") {
        std::wstring dir = wine_path(argv[2]);
        for (const Case &c : cases(read_file(wine_path(HARD_TINY_APP))))
            write_file(dir + L"\\" + widen(c.id) + L".bin", c.data);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
