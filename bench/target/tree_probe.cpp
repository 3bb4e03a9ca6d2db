// Linked into a launcher image in place of its entry and packed with the
// many-file tree's attached data: splits a default-mode start of that tree
// into its parts, each timed with the launcher's own calls where it has one.
// Prints one line:
//   tree decode S walk S directories S files S removal S sweep S unpack S
//        variables S launch-start T child-created T launch-end T files N
// after the child's own line (the child is this image again):
//   tree-child entry T role T first T dll T
// S are durations, T readings of the performance counter (one clock for
// every process of the machine), so the host can split the child's start.
//   decode       libzstd decoding the frame into a 128 KiB buffer, nothing kept
//   walk         the table walk with the launcher's name rules and full
//                paths, no system call
//   directories  the launcher's make_target_tree for a new folder: TEMP
//                pinned, the private directory made and held
//   files        then every file made with the launcher's create_tree_file
//                (its folders made on the way, relative to held handles),
//                written in 32 KiB writes from the frame decoded into
//                memory beforehand (untimed), and closed: the file
//                system's work without the decoder
//   removal      the launcher's remove_tree on that tree
//   sweep        the launcher's sweep of TEMP, which launch_child makes
//                while its child runs
//   unpack       the parent's unpack phase (target directory and files)
//   variables    set_application_variables, as the parent before its child
//   launch-*     launch_child on the unpacked tree: the child created (its
//                first thread not resumed yet), then its run, the sweep of
//                TEMP beside it, the wait and the removal of the tree
// The child reads the counter at its entry, after detect_child_role, after
// the attached data's first entry, and after enter_application_dll
// (main.dll loaded, run_code returned).
//   tree-probe forward | reverse   the order of the measures
//   tree-probe child DIR           the child's part (started by launch_child)
#include <windows.h>

#include <wchar.h>
#include <zstd.h>

#include "child/cleanup.h"
#include "child/enter_dll.h"
#include "child/launch.h"
#include "child/remove_tree.h"
#include "child/sweep.h"
#include "launcher/application_variables.h"
#include "launcher/main.h"
#include "launcher/startup.h"
#include "payload/attached_data.h"
#include "payload/name_rules.h"
#include "payload/target_directory.h"
#include "payload/target_tree.h"
#include "payload/unpack.h"
#include "payload/unpack_pipeline.h"
#include "platform/bounded.h"
#include "platform/env.h"
#include "platform/run_state.h"

#include "clock.h"
#include "probe.h"

static const unsigned char *table, *table_end, *stream;
static uint64_t compressed_size, table_files, table_bytes;
static unsigned char *decoded;  // the whole frame, for the files measure

static wchar_t temp[MAX_PATH + 1];
static wchar_t tree_root[PATH_CAPACITY], entry_path[PATH_CAPACITY];
static double decode_seconds, walk_seconds, directories_seconds, files_seconds, removal_seconds, sweep_seconds;
static double unpack_seconds, variables_seconds, launch_start, child_created, launch_end;
static uint64_t files_made;

// The next entry's name into entry_path below root, checked by the
// launcher's rule, and its size; false after the last entry.
static const unsigned char *cursor;
static bool next_entry(const wchar_t *root, uint64_t &size)
{
    if (cursor == nullptr || table_end - cursor < ENTRY_FIXED_SIZE)
        return false;
    uint32_t flags = read_u32(cursor);
    size = read_u64(cursor + 4);
    const unsigned char *name = cursor + ENTRY_FIXED_SIZE;
    size_t length = entry_string_length(name, table_end);
    if (length == 0 || table_name_rule(name, length) != NAME_ACCEPTED)
        fail("a name of the table breaks the launcher's rules");
    copy_to_buffer(entry_path, root, PATH_CAPACITY);
    append_to_buffer(entry_path, L"\\", PATH_CAPACITY);
    size_t used = wcslen(entry_path);
    if (used + length >= PATH_CAPACITY)
        fail("path too long");
    for (size_t i = 0; i < length; ++i)
        entry_path[used + i] = static_cast<wchar_t>(read_u16(name + 2 * i));
    entry_path[used + length] = L'\0';
    cursor = name + 2 * (length + 1);
    if (flags & ENTRY_HAS_EXTRA)
        cursor += 2 * (entry_string_length(cursor, table_end) + 1);
    if (flags & ENTRY_IS_LAST)
        cursor = nullptr;
    return true;
}

// libzstd through one context into output_size bytes per call; with keep,
// every call's output lands at its place in decoded.
static double decode(bool keep)
{
    double t0 = now();
    static unsigned char buffer[DECODER_OUTPUT_SIZE];
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (context == nullptr)
        fail("out of memory");
    ZSTD_inBuffer input = {stream, static_cast<size_t>(compressed_size), 0};
    for (uint64_t done = 0;;) {
        ZSTD_outBuffer output = {keep ? decoded + done : buffer,
                                 keep ? static_cast<size_t>(table_bytes + 1 - done) : sizeof buffer, 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result))
            fail("the probe cannot decode the frame");
        done += output.pos;
        if (result == 0)
            break;
        if (input.pos == input.size && output.pos == 0)
            fail("the frame ends early");
    }
    ZSTD_freeDCtx(context);
    return now() - t0;
}

static void measure_decode()
{
    decode_seconds = decode(false);
}

static void measure_walk()
{
    double t0 = now();
    cursor = table;
    uint64_t size = 0, sum = 0;
    while (next_entry(L"C:\\quelta-bench", size))
        sum += wcslen(entry_path);
    walk_seconds = now() - t0;
    if (sum == 0)
        fail("the table has no names");
}

// Its folders, then its files, then the launcher's removal of it all.
static void measure_tree()
{
    swprintf(tree_root, PATH_CAPACITY, L"%lsquelta-bench-tree-%lu", temp, GetCurrentProcessId());
    double t0 = now();
    copy_to_buffer(target_directory, tree_root, PATH_CAPACITY);
    if (make_target_tree() != ERROR_SUCCESS)
        fail("cannot make the probe's tree folder");
    copy_to_buffer(tree_root, target_directory, PATH_CAPACITY);
    directories_seconds = now() - t0;

    t0 = now();
    cursor = table;
    uint64_t size = 0;
    const unsigned char *bytes = decoded;
    size_t root_length = wcslen(tree_root) + 1;
    while (next_entry(tree_root, size)) {
        int folder_slot = -1;
        HANDLE file =
            create_tree_file(entry_path + root_length, wcslen(entry_path + root_length), files_made, &folder_slot);
        if (file == INVALID_HANDLE_VALUE)
            fail("cannot make a file of the table");
        for (uint64_t left = size; left > 0;) {
            DWORD chunk = left < PIECE_SIZE ? static_cast<DWORD>(left) : DWORD(PIECE_SIZE);
            DWORD written = 0;
            if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk)
                fail("cannot write a file of the table");
            bytes += chunk;
            left -= chunk;
        }
        CloseHandle(file);
        ++files_made;
    }
    files_seconds = now() - t0;
    if (files_made != table_files || static_cast<uint64_t>(bytes - decoded) != table_bytes)
        fail("the probe wrote other files than the table holds");

    // The removal meets no handle of the run's own.
    close_target_handles();
    t0 = now();
    if (!remove_tree(tree_root))
        fail("remove_tree left the probe's tree behind");
    removal_seconds = now() - t0;
}

static void measure_sweep()
{
    double t0 = now();
    sweep_stale_directories();
    sweep_seconds = now() - t0;
}

static void note_child_created()
{
    child_created = now();
}

// The parent's unpack phase, then its start of the child on that tree,
// which ends with the tree's removal.
static void measure_run()
{
    swprintf(target_directory, PATH_CAPACITY, L"%lsquelta-bench-tree-unpack-%lu", temp, GetCurrentProcessId());
    double t0 = now();
    if (create_target_directory() != ERROR_SUCCESS)
        fail("cannot make the target directory");
    open_attached_data();
    unpack_files(false);
    close_attached_data();
    unpack_seconds = now() - t0;

    // The child is this image again, told where the tree is.
    static wchar_t child_argument[] = L"child";
    static wchar_t *child_argv[4];
    child_argv[0] = __wargv[0];
    child_argv[1] = child_argument;
    child_argv[2] = target_directory;
    saved_argc = 3;
    saved_argv = child_argv;
    parent_role = true;
    env_set_decimal("QUELTA_ONEFILE_PARENT", static_cast<long>(GetCurrentProcessId()));
    build_child_command_line();
    t0 = now();
    set_application_variables();
    variables_seconds = now() - t0;

    before_child_resume_call = note_child_created;
    launch_start = now();
    DWORD code = launch_child();
    launch_end = now();
    if (code != 0)
        fail("the child failed");
    if (GetFileAttributesW(target_directory) != INVALID_FILE_ATTRIBUTES)
        fail("the run left its tree behind");
}

// The child's part of a start, as launcher_main and its child role run it.
static int run_as_child()
{
    double entry = now();
    saved_argc = __argc;
    saved_argv = __wargv;
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    SetDllDirectoryW(L"");
    if (!detect_child_role())
        fail("the probe's child does not see its parent");
    double role = now();
    copy_to_buffer(target_directory, argument(2, L""), PATH_CAPACITY);
    open_attached_data();
    unpack_files(true);
    double first = now();
    int code = enter_application_dll();
    double dll = now();
    char line[256];
    snprintf(line, sizeof line, "tree-child entry %.6f role %.6f first %.6f dll %.6f\n", entry, role, first, dll);
    print(line);
    return code;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    const wchar_t *mode = argument(1, L"forward");
    if (wcscmp(mode, L"child") == 0)
        return run_as_child();

    const unsigned char *data = quelta_attached_data;
    uint64_t table_size = read_u64(data);
    compressed_size = read_u64(data + 8);
    if (table_size > quelta_attached_data_length - ATTACHED_HEADER_SIZE)
        fail("bad attached data header");
    table = data + ATTACHED_HEADER_SIZE;
    table_end = table + table_size;
    stream = table_end;
    cursor = table;
    uint64_t size = 0;
    while (next_entry(L"C:", size)) {
        ++table_files;
        table_bytes += size;
    }
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        fail("no temporary directory");
    // Untimed: the bytes the files measure writes, and every page of the
    // compressed stream touched once.
    decoded = static_cast<unsigned char *>(malloc(table_bytes + 1));
    if (decoded == nullptr)
        fail("out of memory");
    decode(true);

    // The tree's folders, files and removal stay together, as do the
    // unpack phase and the child that ends with the removal of its tree.
    void (*const measures[])() = {measure_decode, measure_walk, measure_tree, measure_sweep, measure_run};
    if (wcscmp(mode, L"forward") == 0) {
        for (auto measure : measures)
            measure();
    } else if (wcscmp(mode, L"reverse") == 0) {
        for (int i = 4; i >= 0; --i)
            measures[i]();
    } else {
        fail("unknown mode");
    }

    char line[512];
    snprintf(line, sizeof line,
             "tree decode %.6f walk %.6f directories %.6f files %.6f removal %.6f sweep %.6f unpack %.6f "
             "variables %.6f launch-start %.6f child-created %.6f launch-end %.6f files %llu\n",
             decode_seconds, walk_seconds, directories_seconds, files_seconds, removal_seconds, sweep_seconds,
             unpack_seconds, variables_seconds, launch_start, child_created, launch_end,
             static_cast<unsigned long long>(files_made));
    print(line);
    return 0;
}
