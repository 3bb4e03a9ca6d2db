// Linked into a packed launcher image in place of its entry: times the
// parent's unpack phase on the image's own attached data against reference
// loops in the same process that decode the same frame with libzstd into one
// file, and into the table's files. Prints one line:
//   probe folder-query S unpack S ref32k S decode S ref1m S files-alone S removal S
//         delete S split S split-delete S split-new S split-new-delete S
//         files N bytes N shell32 0|1
// ref32k decodes into a 131,072-byte output buffer and writes 32,768 bytes
// at a time, as the unpacker does; decode is the same loop writing nothing
// (the floor of a format with one frame: one thread decodes all of it);
// ref1m decodes into 1 MiB and writes it whole; files-alone makes the
// table's directories and empty files and nothing else. removal is the
// launcher's remove_tree on the unpacked tree, delete the deletion of
// ref32k's one file. split is the libzstd loop
// writing the table's files with CREATE_ALWAYS, split-new the same with
// CREATE_NEW (as the unpacker opens them); each with the deletion of its
// files. The unpack phase makes the target directory as the parent does
// (private, the first known directory) and then needs no profile folder:
// shell32 tells whether SHELL32 was loaded after it (it must not be).
// folder-query is the first query of the profile folder, which the phase
// made at its first directory before; it is timed after everything else.
// Everything else written is removed again, untimed. What is not measured
// is reported as 0.
//   unpack-probe [forward]       unpack, ref32k, decode
//   unpack-probe forward all     unpack, ref32k, decode, ref1m, files-alone,
//                                split, split-new, then folder-query
//   unpack-probe reverse [all]   the same in the reverse order (the
//                                folder query still last)
//   unpack-probe unpack          only the unpack phase (for a profiler)
//   ... workers=N                the unpacker's pool fixed to N workers
//   unpack-probe reference       only ref32k (for a profiler)
#include <windows.h>

#include <shlobj.h>
#include <wchar.h>
#include <zstd.h>

#include "child/cleanup.h"
#include "child/remove_tree.h"
#include "launcher/startup.h"
#include "payload/attached_data.h"
#include "payload/target_directory.h"
#include "payload/unpack.h"
#include "payload/unpack_pipeline.h"
#include "platform/bounded.h"
#include "platform/run_state.h"
#include "platform/shell32.h"

#include "clock.h"
#include "probe.h"

// Counts the files and bytes of a tree made here, and removes it when asked.
static void walk_tree(const wchar_t *path, bool remove, uint64_t &files, uint64_t &bytes)
{
    wchar_t pattern[PATH_CAPACITY], entry[PATH_CAPACITY];
    copy_to_buffer(pattern, path, PATH_CAPACITY);
    append_to_buffer(pattern, L"\\*", PATH_CAPACITY);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        fail("cannot list a tree made here");
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        copy_to_buffer(entry, path, PATH_CAPACITY);
        append_to_buffer(entry, L"\\", PATH_CAPACITY);
        append_to_buffer(entry, found.cFileName, PATH_CAPACITY);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            walk_tree(entry, remove, files, bytes);
        } else {
            ++files;
            bytes += static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
            if (remove && !DeleteFileW(entry))
                fail("cannot delete a file made here");
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (remove && !RemoveDirectoryW(path))
        fail("cannot remove a directory made here");
}

static wchar_t temp[MAX_PATH + 1];
static wchar_t reference_path[PATH_CAPACITY];
static const unsigned char *table, *stream;
static uint64_t table_size, compressed_size;
static double unpack_seconds, ref32k_seconds, decode_seconds, ref1m_seconds, files_seconds;
static double removal_seconds, delete_seconds;
static double folder_query_seconds;
static double split_seconds, split_delete_seconds, split_new_seconds, split_new_delete_seconds;
static uint64_t unpacked_files, unpacked_bytes;
static bool shell32_after_unpack;
static uint64_t table_files, table_bytes;  // what the table says

static unsigned char *reference_buffer;

// The reference: the whole frame through one decompression context into one
// file, output_size bytes per decompression call, write_size bytes per write.
static double reference(const wchar_t *path, const unsigned char *stream, uint64_t size, size_t output_size,
                        size_t write_size, double *delete_seconds = nullptr)
{
    double t0 = now();
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open the reference file");
    reference_buffer = static_cast<unsigned char *>(malloc(output_size));
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (reference_buffer == nullptr || context == nullptr)
        fail("out of memory");
    ZSTD_inBuffer input = {stream, static_cast<size_t>(size), 0};
    for (;;) {
        ZSTD_outBuffer output = {reference_buffer, output_size, 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result))
            fail("the reference cannot decode the frame");
        for (size_t done = 0; done < output.pos;) {
            DWORD chunk = static_cast<DWORD>(output.pos - done < write_size ? output.pos - done : write_size);
            DWORD written = 0;
            if (!WriteFile(file, reference_buffer + done, chunk, &written, nullptr))
                fail("cannot write the reference file");
            done += chunk;
        }
        // The frame is complete and everything it held has been handed out.
        if (result == 0 && output.pos < output.size)
            break;
        if (input.pos == input.size && output.pos == 0)
            fail("the frame ends early");
    }
    CloseHandle(file);
    ZSTD_freeDCtx(context);
    free(reference_buffer);
    double t1 = now();
    if (!DeleteFileW(path))
        fail("cannot delete the reference file");
    if (delete_seconds != nullptr)
        *delete_seconds = now() - t1;
    return t1 - t0;
}

// The reference without its file: the same decoding loop, its output
// dropped.
static double decode_alone(const unsigned char *stream, uint64_t size, size_t output_size)
{
    double t0 = now();
    unsigned char *buffer = static_cast<unsigned char *>(malloc(output_size));
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (buffer == nullptr || context == nullptr)
        fail("out of memory");
    ZSTD_inBuffer input = {stream, static_cast<size_t>(size), 0};
    for (;;) {
        ZSTD_outBuffer output = {buffer, output_size, 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result))
            fail("the decoding loop cannot decode the frame");
        if (result == 0 && output.pos < output.size)
            break;
        if (input.pos == input.size && output.pos == 0)
            fail("the frame ends early");
    }
    ZSTD_freeDCtx(context);
    free(buffer);
    return now() - t0;
}

// Walks the table below dir for the measures that make the table's files
// without the unpacker: builds each entry's path and makes its directories
// (each once, in table order). False after the last entry.
struct TableWalk {
    const unsigned char *p, *end;
    const wchar_t *dir;
    wchar_t made[64][PATH_CAPACITY];
    int made_count;
    bool done;
};

static void start_walk(TableWalk &walk, const wchar_t *dir)
{
    walk.p = table;
    walk.end = table + table_size;
    walk.dir = dir;
    walk.made_count = 0;
    walk.done = false;
    if (!CreateDirectoryW(dir, nullptr))
        fail("cannot make a directory for the table's files");
}

static bool next_entry(TableWalk &walk, wchar_t *path, uint64_t &size)
{
    if (walk.done || walk.end - walk.p < 12)
        return false;
    uint32_t flags = read_u32(walk.p);
    size = read_u64(walk.p + 4);
    walk.p += 12;
    copy_to_buffer(path, walk.dir, PATH_CAPACITY);
    size_t length = wcslen(path);
    path[length++] = L'\\';
    for (; walk.p + 1 < walk.end && (walk.p[0] | walk.p[1]) != 0; walk.p += 2) {
        wchar_t unit = static_cast<wchar_t>(walk.p[0] | walk.p[1] << 8);
        if (unit == L'\\') {
            path[length] = L'\0';
            bool known = false;
            for (int i = 0; i < walk.made_count && !known; ++i)
                known = wcscmp(walk.made[i], path) == 0;
            if (!known) {
                if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                    fail("cannot make a directory for the table's files");
                if (walk.made_count < 64)
                    copy_to_buffer(walk.made[walk.made_count++], path, PATH_CAPACITY);
            }
        }
        if (length + 1 >= PATH_CAPACITY)
            fail("path too long");
        path[length++] = unit;
    }
    path[length] = L'\0';
    walk.p += 2;
    walk.done = (flags & ENTRY_IS_LAST) != 0;
    return true;
}

static TableWalk walk;
static wchar_t entry_path[PATH_CAPACITY];

// The current entry's file, opened as the unpacker opens it but for the
// disposition.
static HANDLE create_entry_file(DWORD disposition)
{
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot open a file of the table's files");
    return file;
}

// What the files cost without their contents: every directory and every
// (empty) file of the table made below dir, opened as the unpacker opens
// them. Shows how much of the unpack
// phase the platform's per-file work takes, which no decoding loop into one
// file pays.
static double files_alone(const wchar_t *dir)
{
    double t0 = now();
    start_walk(walk, dir);
    uint64_t size = 0;
    while (next_entry(walk, entry_path, size))
        CloseHandle(create_entry_file(CREATE_NEW));
    return now() - t0;
}

// The libzstd loop with its output split into the table's files, written
// straight from the decoder's 128 KiB output in writes of at most 32 KiB (no
// copy into a write buffer, no checks): the files' own cost, with the given
// disposition. CREATE_NEW is the unpacker's; CREATE_ALWAYS shows what Wine
// adds by truncating every file it creates that way (on ext4 a truncated
// file's close starts its write-back, and deleting it later costs more).
static double reference_files(const wchar_t *dir, DWORD disposition)
{
    double t0 = now();
    reference_buffer = static_cast<unsigned char *>(malloc(DECODER_OUTPUT_SIZE));
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (reference_buffer == nullptr || context == nullptr)
        fail("out of memory");
    ZSTD_inBuffer input = {stream, static_cast<size_t>(compressed_size), 0};
    size_t valid = 0, handed_out = 0;
    start_walk(walk, dir);
    uint64_t size = 0;
    while (next_entry(walk, entry_path, size)) {
        HANDLE file = create_entry_file(disposition);
        while (size > 0) {
            if (handed_out == valid) {
                ZSTD_outBuffer output = {reference_buffer, DECODER_OUTPUT_SIZE, 0};
                if (ZSTD_isError(ZSTD_decompressStream(context, &output, &input)))
                    fail("the split reference cannot decode the frame");
                if (output.pos == 0 && input.pos == input.size)
                    fail("the frame ends early");
                valid = output.pos;
                handed_out = 0;
            }
            size_t chunk = valid - handed_out;
            if (chunk > PIECE_SIZE)
                chunk = PIECE_SIZE;
            if (chunk > size)
                chunk = static_cast<size_t>(size);
            DWORD written = 0;
            if (!WriteFile(file, reference_buffer + handed_out, static_cast<DWORD>(chunk), &written, nullptr))
                fail("cannot write a file of the split reference");
            handed_out += chunk;
            size -= chunk;
        }
        CloseHandle(file);
    }
    ZSTD_freeDCtx(context);
    free(reference_buffer);
    return now() - t0;
}

// A path of this process's own below the temporary directory:
// quelta-bench-WHAT-PID.
static void scratch_path(wchar_t *path, const wchar_t *what)
{
    wchar_t name[64];
    swprintf(name, 64, L"quelta-bench-%ls-%lu", what, GetCurrentProcessId());
    copy_to_buffer(path, temp, PATH_CAPACITY);
    append_to_buffer(path, name, PATH_CAPACITY);
}

// The parent's unpack phase, exactly as the launcher runs it: it makes its
// private target directory, then unpacks into it; removed again afterwards.
static void measure_unpack()
{
    scratch_path(target_directory, L"unpack");
    double t0 = now();
    if (create_target_directory() != ERROR_SUCCESS)
        fail("cannot make the target directory");
    open_attached_data();
    unpack_files(false);
    close_attached_data();
    unpack_seconds = now() - t0;
    shell32_after_unpack = GetModuleHandleW(L"shell32.dll") != nullptr;
    if (GetFileAttributesW(target_directory) == INVALID_FILE_ATTRIBUTES)
        return;
    walk_tree(target_directory, false, unpacked_files, unpacked_bytes);
    // The launcher's own clean-up of that tree, one attempt, after it lets
    // go of the directory it holds (as remove_target_directory does).
    close_target_handles();
    t0 = now();
    bool removed = remove_tree(target_directory);
    removal_seconds = now() - t0;
    if (!removed || GetFileAttributesW(target_directory) != INVALID_FILE_ATTRIBUTES)
        fail("remove_tree left the unpacked tree behind");
}

static void measure_ref32k()
{
    ref32k_seconds =
        reference(reference_path, stream, compressed_size, DECODER_OUTPUT_SIZE, PIECE_SIZE, &delete_seconds);
}

static void measure_decode()
{
    decode_seconds = decode_alone(stream, compressed_size, DECODER_OUTPUT_SIZE);
}

static void measure_ref1m()
{
    ref1m_seconds = reference(reference_path, stream, compressed_size, 1 << 20, 1 << 20);
}

static void measure_files()
{
    static wchar_t dir[PATH_CAPACITY];
    scratch_path(dir, L"files");
    files_seconds = files_alone(dir);
    uint64_t files = 0, bytes = 0;
    walk_tree(dir, true, files, bytes);
}

// The split reference, then the deletion of its files (the same walk as
// the check of the unpacked tree, deleting as it goes), timed apart.
static void measure_split(DWORD disposition, double &seconds, double &delete_seconds_out)
{
    static wchar_t dir[PATH_CAPACITY];
    scratch_path(dir, disposition == CREATE_NEW ? L"split-new" : L"split");
    seconds = reference_files(dir, disposition);
    uint64_t files = 0, bytes = 0;
    double t0 = now();
    walk_tree(dir, true, files, bytes);
    delete_seconds_out = now() - t0;
    if (files != table_files || bytes != table_bytes)
        fail("the split reference wrote other files than the table holds");
}

static void measure_split_always()
{
    measure_split(CREATE_ALWAYS, split_seconds, split_delete_seconds);
}

static void measure_split_new()
{
    measure_split(CREATE_NEW, split_new_seconds, split_new_delete_seconds);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    const wchar_t *mode = argument(1, L"forward");
    bool all = wcscmp(argument(2, L""), L"all") == 0;
    // "workers=N" anywhere after the mode fixes the unpacker's pool.
    for (int i = 2; i < __argc; ++i)
        if (wcsncmp(__wargv[i], L"workers=", 8) == 0)
            unpack_workers_override = wcstoul(__wargv[i] + 8, nullptr, 10);

    const unsigned char *data = quelta_attached_data;
    table_size = read_u64(data);
    compressed_size = read_u64(data + 8);
    if (table_size > quelta_attached_data_length - ATTACHED_HEADER_SIZE)
        fail("bad attached data header");
    table = data + ATTACHED_HEADER_SIZE;
    stream = table + table_size;
    // Entries: flags (4 bytes), size (8), name (UTF-16, NUL-terminated).
    for (const unsigned char *p = table, *end = table + table_size; end - p >= 12;) {
        ++table_files;
        table_bytes += read_u64(p + 4);
        p += 12;
        while (p + 1 < end && (p[0] | p[1]) != 0)
            p += 2;
        p += 2;
    }

    // Both sides read the compressed stream from memory that is already in
    // place: touch every page of it once, untimed.
    volatile unsigned sum = 0;
    for (uint64_t i = 0; i < compressed_size; i += 4096)
        sum = sum + stream[i];

    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        fail("no temporary directory");
    scratch_path(reference_path, L"reference");
    append_to_buffer(reference_path, L".bin", PATH_CAPACITY);

    // What runs first in a process meets other conditions (page cache,
    // write-back) than what follows, so the driver alternates the order.
    // The reverse order is the forward order mirrored, so that every measure
    // stands on average at the same place in its process.
    void (*const measures[])() = {measure_unpack, measure_ref32k,       measure_decode,   measure_ref1m,
                                  measure_files,  measure_split_always, measure_split_new};
    int count = all ? 7 : 3;
    if (wcscmp(mode, L"forward") == 0) {
        for (int i = 0; i < count; ++i)
            measures[i]();
    } else if (wcscmp(mode, L"reverse") == 0) {
        for (int i = count - 1; i >= 0; --i)
            measures[i]();
    } else if (wcscmp(mode, L"unpack") == 0) {
        measure_unpack();
    } else if (wcscmp(mode, L"reference") == 0) {
        measure_ref32k();
    } else {
        fail("unknown mode");
    }

    // The first profile-folder query, which loads SHELL32 (and USER32, GDI32,
    // OLE32): what the unpack phase no longer pays. Last, so that every
    // measure above meets the same libraries loaded.
    if (all) {
        wchar_t home[MAX_PATH];
        double t0 = now();
        if (shell_folder_path(CSIDL_PROFILE, home) != S_OK)
            fail("no profile folder");
        folder_query_seconds = now() - t0;
    }

    char line[512];
    snprintf(line, sizeof line,
             "probe folder-query %.6f unpack %.6f ref32k %.6f decode %.6f ref1m %.6f files-alone %.6f removal %.6f "
             "delete %.6f split %.6f split-delete %.6f split-new %.6f split-new-delete %.6f files %llu bytes %llu "
             "shell32 %d\n",
             folder_query_seconds, unpack_seconds, ref32k_seconds, decode_seconds, ref1m_seconds, files_seconds,
             removal_seconds, delete_seconds, split_seconds, split_delete_seconds, split_new_seconds,
             split_new_delete_seconds, static_cast<unsigned long long>(unpacked_files),
             static_cast<unsigned long long>(unpacked_bytes), shell32_after_unpack ? 1 : 0);
    print(line);
    return 0;
}
