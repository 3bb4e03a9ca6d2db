// The unpacker in-process, on attached data built byte by byte: the table
// walk, the decompressed stream and the folders made relative to held
// handles, with the write calls watched. Failure paths end the process; they are tested
// through the probe launcher (probe_tests.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "payload/stream.h"
#include "payload/target_directory.h"
#include "payload/unpack.h"
#include "platform/run_state.h"
#include "tests/payload/attached_builder.h"
#include "tests/support/file_listing.h"
#include "tests/support/process.h"

namespace {

// The writes' sizes, in the order the unpacker's threads made them, and
// how many were made on a thread other than the test's.
std::vector<DWORD> write_sizes;
size_t writes_elsewhere;
DWORD test_thread;
SRWLOCK write_sizes_lock = SRWLOCK_INIT;

BOOL WINAPI watched_write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    AcquireSRWLockExclusive(&write_sizes_lock);
    write_sizes.push_back(size);
    if (GetCurrentThreadId() != test_thread)
        ++writes_elsewhere;
    ReleaseSRWLockExclusive(&write_sizes_lock);
    return WriteFile(file, data, size, written, overlapped);
}

class Unpack : public ::testing::Test {
protected:
    std::wstring base;
    std::wstring target;

    void SetUp() override
    {
        base = make_temp_directory(L"payload");
        use_target(base + L"\\target");
        remove_target_on_exit = false;
        write_sizes.clear();
        writes_elsewhere = 0;
        test_thread = GetCurrentThreadId();
        write_file_call = watched_write;
    }

    void TearDown() override
    {
        write_file_call = WriteFile;
        close_target_handles();
        remove_test_tree(base);
    }

    // Made as the parent makes it: pinned above, new, held.
    void use_target(const std::wstring &directory)
    {
        wcscpy(target_directory, directory.c_str());
        ASSERT_EQ(create_target_directory(), DWORD(ERROR_SUCCESS));
        target = target_directory;
        application_dll_path[0] = L'\0';
    }

    void unpack(const std::string &data, bool child = false)
    {
        open_attached_data_at(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        unpack_files(child);
        if (!child)
            close_attached_data();
    }

    void expect_files(const std::vector<File> &files)
    {
        for (const File &file : files) {
            std::wstring path = target + L"\\" + file.name;
            ASSERT_TRUE(path_exists(path)) << narrow(path);
            EXPECT_TRUE(read_file(path) == file.contents) << narrow(path) << " differs";
        }
    }
};

std::vector<File> files_of_sizes(const std::vector<size_t> &sizes)
{
    std::vector<File> files;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::wstring name = i == 0 ? L"main.dll" : (i % 3 ? L"f" : L"sub\\f") + std::to_wstring(i) + L".bin";
        files.push_back({name, test_bytes(sizes[i], static_cast<uint32_t>(i + 1))});
    }
    return files;
}

// Files that straddle decoder blocks (up to 131,072 bytes) and blocks that
// hold several files, under every kind of frame: each file as in a single
// pass. Frames with a small window go round the decoder's ring many times
// while the writers still read pieces of it (blocks of 1 KiB under a
// window of 2^10), and pieces wrap around its end.
TEST_F(Unpack, FilesComeOutWholeAcrossDecoderOutputs)
{
    std::vector<size_t> sizes = {5,     0,     131071, 1, 131072, 2,     131073, 300000, 3,
                                 32768, 32769, 17,     0, 262144, 65535, 1000,   1};
    std::vector<File> files = files_of_sizes(sizes);
    FrameKind checksum;
    checksum.checksum = true;
    FrameKind fast;
    fast.level = 1;
    FrameKind streamed;
    streamed.window_log = 20;
    streamed.content_size = false;
    FrameKind small_window = streamed;
    small_window.window_log = 17;
    small_window.checksum = true;
    FrameKind smallest_window = streamed;
    smallest_window.window_log = 10;
    struct Kind {
        const char *what;
        std::string stream;
    } kinds[] = {
        {"library's choice", frame(contents_of(files))},
        {"checksum", frame(contents_of(files), checksum)},
        {"level 1", frame(contents_of(files), fast)},
        {"streamed, window 2^20", frame(contents_of(files), streamed)},
        {"streamed, window 2^17, checksum", frame(contents_of(files), small_window)},
        {"streamed, window 2^10", frame(contents_of(files), smallest_window)},
        {"packer's frame", packer_frame(contents_of(files))},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.what);
        use_target(base + L"\\" + widen(kind.what));
        unpack(attached_data(table_of(files), kind.stream));
        expect_files(files);
        EXPECT_EQ(application_dll_path, target + L"\\main.dll");
    }
}

// A table of fewer than 16 files and under 4 MiB is written by the thread
// that unpacks, which a pool would only delay; from 16 files or 4 MiB on,
// the workers write (never the decoding thread).
TEST_F(Unpack, OnlyALargerTableGetsWorkers)
{
    struct Row {
        const char *what;
        std::vector<size_t> sizes;
        bool workers;
    } rows[] = {
        {"15 small files", std::vector<size_t>(15, 1000), false},
        {"16 small files", std::vector<size_t>(16, 1000), true},
        {"2 files, 4 MiB less a byte", {1 << 21, (1 << 21) - 1}, false},
        {"2 files, 4 MiB", {1 << 21, 1 << 21}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        use_target(base + L"\\" + widen(row.what));
        writes_elsewhere = 0;
        write_sizes.clear();
        std::vector<File> files = files_of_sizes(row.sizes);
        unpack(attached_files(files));
        expect_files(files);
        EXPECT_EQ(writes_elsewhere, row.workers ? write_sizes.size() : 0u);
    }
}

// Each file is written in chunks of 32,768 bytes and a remainder; an empty
// file costs no write at all.
TEST_F(Unpack, WritesAreChunksOfAtMost32768Bytes)
{
    struct Row {
        size_t size;
        std::vector<DWORD> writes;
    } rows[] = {
        {0, {}}, {1, {1}}, {32767, {32767}}, {32768, {32768}}, {32769, {32768, 1}}, {65537, {32768, 32768, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        use_target(base + L"\\size" + std::to_wstring(row.size));
        write_sizes.clear();
        std::vector<File> files = {{L"main.dll", test_bytes(row.size, 9)}};
        unpack(attached_files(files));
        // Pieces of one file may be written in any order.
        std::sort(write_sizes.begin(), write_sizes.end(), std::greater<DWORD>());
        EXPECT_EQ(write_sizes, row.writes);
        expect_files(files);
    }
}

// Reading the stream in pieces of any size up to 32,768 gives the
// decompressed bytes in order, whatever the decoder's output steps.
TEST_F(Unpack, StreamReadsInAnyPiecesGiveTheWholeContent)
{
    std::string content = test_bytes(700001, 4);
    for (const std::string &stream : {frame(content), packer_frame(content)}) {
        std::string data = attached_data("", stream);
        open_attached_data_at(reinterpret_cast<const unsigned char *>(data.data()), data.size());
        const size_t pieces[] = {1, 32768, 7, 32767, 5000, 2, 32768, 131};
        std::string read;
        std::vector<char> piece(32768);
        for (size_t i = 0; read.size() < content.size(); ++i) {
            size_t count = std::min(pieces[i % 8], content.size() - read.size());
            read_stream(piece.data(), count);
            read.append(piece.data(), count);
        }
        close_attached_data();
        EXPECT_TRUE(read == content);
    }
}

// A thread touching the decoder's ring, with a pause between two chunks,
// until told to stop.
struct Toucher {
    DWORD pause_ms;
    volatile LONG stop;
};

DWORD WINAPI touch_until_stopped(void *argument)
{
    Toucher *toucher = static_cast<Toucher *>(argument);
    while (!toucher->stop) {
        touch_ring_ahead();
        Sleep(toucher->pause_ms);
    }
    return 0;
}

// Another thread touching the ring's pages ahead of the decoder never
// changes a decoded byte: far ahead from the start, overtaken by the
// decoder again and again, or started once the decoder is well into the
// ring; in a ring that holds the whole frame and in one that goes round.
// The content has long runs, so that a byte lost to a touch would come
// back in later matches (and in the checksum).
TEST_F(Unpack, PagesTouchedAheadNeverChangeTheDecodedBytes)
{
    std::string content = test_bytes(40 << 20, 6);
    FrameKind fast = packer_kind();
    fast.level = 1;
    FrameKind going_round = fast;
    going_round.window_log = 22;
    const std::string streams[] = {frame(content, fast), frame(content, going_round)};
    struct Pace {
        const char *what;
        DWORD pause_ms;       // between two chunks
        size_t start_after;   // bytes the decoder hands out first
    } paces[] = {
        {"far ahead", 0, 0},
        {"overtaken again and again", 1, 0},
        {"started late", 0, 6 << 20},
    };
    for (const std::string &stream : streams)
        for (const Pace &pace : paces) {
            SCOPED_TRACE(std::string(pace.what) + (&stream == &streams[0] ? ", one pass" : ", going round"));
            std::string data = attached_data("", stream);
            open_attached_data_at(reinterpret_cast<const unsigned char *>(data.data()), data.size());
            prepare_stream_ring(content.size());
            Toucher toucher = {pace.pause_ms, 0};
            HANDLE thread = nullptr;
            size_t at = 0;
            bool taken = true;
            while (taken && at < content.size()) {
                if (thread == nullptr && at >= pace.start_after)
                    thread = CreateThread(nullptr, 0, touch_until_stopped, &toucher, 0, nullptr);
                size_t count = std::min<size_t>(32768, content.size() - at);
                const unsigned char *bytes = nullptr;
                taken = take_stream_bytes(count, &bytes);
                if (taken && memcmp(bytes, content.data() + at, count) != 0)
                    taken = false;
                at += count;
            }
            toucher.stop = 1;
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            EXPECT_TRUE(taken && stream_ends_cleanly()) << "differs or fails by byte " << at;
            close_attached_data();
        }
}

// Skippable frames after the frame are stepped over. (Ahead of it, bytes
// after it and a frame that holds more than the files are refused:
// probe_tests.cpp.)
TEST_F(Unpack, SkippableFramesAfterTheFrameAreSteppedOver)
{
    std::vector<File> files = files_of_sizes({3000, 10});
    std::string skippable = skippable_frame("skip!", 0);
    std::string empty_skippable = skippable_frame("", 0xf);
    unpack(attached_data(table_of(files), packer_frame(contents_of(files)) + skippable + empty_skippable));
    expect_files(files);
}

// Files that end exactly where a decoder output ends: the frame's end (and
// its checksum) comes with a further call that yields nothing.
TEST_F(Unpack, FilesEndingWithADecoderOutputEndTheFrame)
{
    std::vector<File> files = files_of_sizes({100, 131072 - 100, 131072});
    FrameKind checksum;
    checksum.checksum = true;
    for (const std::string &stream : {packer_frame(contents_of(files)), frame(contents_of(files), checksum)}) {
        use_target(base + L"\\t" + std::to_wstring(stream.size()));
        unpack(attached_data(table_of(files), stream));
        expect_files(files);
    }
}

// Only empty files: the frame holds nothing and no write is made.
TEST_F(Unpack, EmptyFilesNeedNoWrite)
{
    std::vector<File> files = {{L"main.dll", ""}, {L"sub\\empty.txt", ""}};
    unpack(attached_data(table_of(files), packer_frame("")));
    expect_files(files);
    EXPECT_TRUE(write_sizes.empty());
}

// Attached data made by the zstd command-line tool, with and without
// checksum and content size, gives back the tree it was made from.
TEST_F(Unpack, FramesOfTheZstdToolAreAccepted)
{
    std::wstring fixture = wine_path(PAYLOAD_FIXTURE_DIR);
    std::vector<std::wstring> names = list_files(fixture + L"\\tree");
    ASSERT_EQ(names.size(), 6u);
    for (const wchar_t *variant : {L"checksum_size", L"size", L"checksum", L"plain"}) {
        SCOPED_TRACE(narrow(variant));
        use_target(base + L"\\" + variant);
        std::string data = read_file(fixture + L"\\" + variant + L".bin");
        ASSERT_FALSE(data.empty());
        unpack(data);
        std::vector<File> files;
        for (const std::wstring &name : names)
            files.push_back({name, read_file(fixture + L"\\tree\\" + name)});
        expect_files(files);
        EXPECT_EQ(list_files(target), names);
    }
}

TEST(EntryString, MeasuresWithinTheTableAndTheLimit)
{
    struct Row {
        const char *what;
        std::string bytes;
        size_t table_bytes;  // where the table ends, from the string's start
        size_t length;       // 0: invalid
    } rows[] = {
        {"one unit", utf16(L"a"), 4, 1},
        {"empty", utf16(L""), 2, 0},
        {"4095 units", utf16(std::wstring(4095, L'n')), 8192, 4095},
        {"4096 units, terminator after them", utf16(std::wstring(4096, L'n')), 8194, 0},
        {"terminator partly past the end", utf16(L"ab"), 5, 0},
        {"terminator wholly past the end", utf16(L"ab"), 4, 0},
        {"a unit partly past the end", utf16(L"ab"), 3, 0},
        {"nothing left", utf16(L"ab"), 0, 0},
    };
    for (const Row &row : rows) {
        const unsigned char *start = reinterpret_cast<const unsigned char *>(row.bytes.data());
        EXPECT_EQ(entry_string_length(start, start + row.table_bytes), row.length) << row.what;
    }
}

// Folders are made top-down, each relative to the one above; a folder met
// again in other letters is the same folder, opened (only a plain
// directory where it was opened counts). The DLL path is the full path.
TEST_F(Unpack, FoldersAreMadeRelativeToTheOneAbove)
{
    std::vector<File> files = {{L"a\\b\\c\\main.dll", "1"},
                               {L"a\\b\\c\\two", "2"},
                               {L"a\\b\\three", "3"},
                               {L"A\\x\\four", "4"},
                               {L"five", "5"}};
    unpack(attached_files(files));
    expect_files(files);
    EXPECT_EQ(application_dll_path, target + L"\\a\\b\\c\\main.dll");
    EXPECT_EQ(directory_names(target), (std::vector<std::wstring>{L"a", L"five"}));
    // Unpacking over, no folder inside stays held.
    EXPECT_EQ(held_folder_count, 0);
}

// More folders than the table holds: the later ones are made (or opened)
// for each file and closed again, and every file lands in its folder.
TEST_F(Unpack, MoreFoldersThanTheTableHolds)
{
    std::vector<File> files = {{L"main.dll", "1"}};
    for (int i = 0; i < HELD_FOLDERS_CAPACITY + 8; ++i)
        files.push_back({L"d\\f" + std::to_wstring(i) + L"\\a", std::to_string(i)});
    // A second file in a held folder and in one past the table.
    files.push_back({L"d\\f3\\b", "held"});
    files.push_back({L"d\\f" + std::to_wstring(HELD_FOLDERS_CAPACITY + 4) + L"\\b", "not held"});
    unpack(attached_files(files));
    expect_files(files);
    EXPECT_EQ(held_folder_count, 0);
}

}  // namespace
