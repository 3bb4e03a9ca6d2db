/*
 * Gathers an application's files into a tree and writes them out as attached data.
 * write_attached_data puts the tree through its checks before the output is opened, so input
 * refused there never touches the output file. It then encodes the table with append_entry, and
 * write_layout writes header, table, compressed frame and tail in file order, going back at the
 * end for one header field. Each step reports failure through the shared error string, and the
 * first failure ends the work.
 */
#include "archive.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "byte_writers.h"
#include "compress.h"
#include "dll_path.h"
#include "fail.h"
#include "import_check.h"
#include "output_path_check.h"
#include "payload/format.h"
#include "pe_check.h"
#include "run_option.h"
#include "platform.h"
#include "tree.h"
#include "utf16.h"
#include "warnings.h"

// Grows the table by the fixed part first, because the put functions write only into bytes that
// already exist. Flags take bytes 0 to 3 of the entry and the size bytes 4 to 11; the name and two
// zero bytes follow.
void append_entry(std::string &table, int flags, unsigned long long size, const std::u16string &name)
{
    size_t at = table.size();
    table.resize(at + ENTRY_FIXED_SIZE);
    put_u32(table, at, static_cast<uint32_t>(flags));
    put_u64(table, at + 4, size);
    append_utf16le(table, name);
    table.append(2, '\0');
}

// A count of 0 becomes 1 thread, and 300 processors still give 256.
static int default_threads()
{
    unsigned cores = processor_count();
    return cores == 0 ? 1 : cores > 256 ? 256 : static_cast<int>(cores);
}

static bool write_bytes(FILE *out, const std::string &bytes, const std::string &path, std::string &error)
{
    RETURN_FAIL_IF(fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size(),
                   "cannot write " + path + ": " + strerror(errno));
    return true;
}

// Header, table, frame, padding and trailer into out; the compressed size
// in the header is filled in once the frame is written.
static bool write_layout(FILE *out, const std::string &path, const std::string &table, const PackTree &tree,
                         const CompressSettings &settings, unsigned long long &compressed, std::string &error)
{
    std::string header(ATTACHED_HEADER_SIZE, '\0');
    put_u64(header, 0, table.size());
    RETURN_IF_FAILED(write_bytes(out, header, path, error));
    RETURN_IF_FAILED(write_bytes(out, table, path, error));
    RETURN_IF_FAILED(compress_entries(tree.entries, tree.total_size, settings, out, compressed, error));
    unsigned long long end = ATTACHED_HEADER_SIZE + table.size() + compressed;
    unsigned long long trailer_at = attached_trailer_offset(end);
    // For example, a frame ending at offset 1003 puts the trailer at 1008, so the tail is 13
    // bytes: 5 of zero padding and the 8 that hold the value 1008.
    std::string tail(trailer_at - end + 8, '\0');
    put_u64(tail, trailer_at - end, trailer_at);
    RETURN_IF_FAILED(write_bytes(out, tail, path, error));
    std::string size_field(8, '\0');
    put_u64(size_field, 0, compressed);
    // Only now is the frame's length known, so the zeros left at header offset 8 are overwritten;
    // out must therefore be seekable.
    RETURN_FAIL_IF(fseeko(out, 8, SEEK_SET) != 0, "cannot write " + path + ": " + strerror(errno));
    RETURN_IF_FAILED(write_bytes(out, size_field, path, error));
    return true;
}

bool write_attached_data(const PackOptions &options, const std::string &path, PackStats &stats, std::string &error)
{
    PackTree tree;
    bool run = !options.run.empty();
    RETURN_IF_FAILED(scan_app_dir(options.app_dir, options.exclude, tree, error, !run));
    if (run)
        RETURN_IF_FAILED(add_program_starter(tree, options.run_dll, options.run, options.run_args, error));
    if (!options.dll_paths.empty())
        RETURN_IF_FAILED(gather_missing_dlls(tree, run ? 2 : 1, options.dll_paths, stats.added, error));
    RETURN_IF_FAILED(check_outputs_outside_tree(options, tree.entries, error));
    std::vector<std::string> problems = application_dll_problems(tree.entries.front().path);
    // With allow_bad_main set, the same problems go on into the warnings below instead of
    // returning here.
    if (!problems.empty() && !options.allow_bad_main) {
        for (const std::string &problem : problems)
            error += (error.empty() ? "" : "; ") + problem;
        error += " (--allow-bad-main packs it all the same)";
        return false;
    }
    std::vector<std::string> warnings = tree.warnings;
    warnings.insert(warnings.end(), problems.begin(), problems.end());
    std::vector<std::string> imports = missing_import_warnings(tree);
    warnings.insert(warnings.end(), imports.begin(), imports.end());
    RETURN_IF_FAILED(report_warnings(warnings, options.strict, error));

    std::string table;
    // Only the final entry is marked; of three, the flags are 0, 0 and ENTRY_IS_LAST.
    for (size_t i = 0; i < tree.entries.size(); ++i)
        append_entry(table, i + 1 == tree.entries.size() ? ENTRY_IS_LAST : 0, tree.entries[i].size,
                     tree.entries[i].name);
    CompressSettings settings;
    settings.level = options.level;
    settings.threads = options.threads > 0 ? options.threads : default_threads();
    settings.progress = !options.quiet;

    FILE *out = open_file(path, "wb");
    RETURN_FAIL_IF(out == nullptr, "cannot write " + path + ": " + strerror(errno));
    unsigned long long compressed = 0;
    // Both results are kept so that the file is closed even after a failed write, while the
    // write's own error is the one reported. Closing flushes buffered data, so it can fail on its
    // own.
    bool written = write_layout(out, path, table, tree, settings, compressed, error);
    bool closed = fclose(out) == 0;
    RETURN_IF_FAILED(written);
    RETURN_FAIL_IF(!closed, "cannot write " + path + ": " + strerror(errno));
    stats.files = tree.entries.size();
    stats.content_size = tree.total_size;
    stats.compressed_size = compressed;
    stats.length = attached_trailer_offset(ATTACHED_HEADER_SIZE + table.size() + compressed) + 8;
    stats.largest = largest_entries(tree.entries, 3);
    stats.inputs = tree.directories;
    for (const PackEntry &entry : tree.entries)
        if (!entry.generated)
            stats.inputs.push_back(entry.path);
    return true;
}
