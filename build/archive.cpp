#include "archive.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "compress.h"
#include "import_check.h"
#include "pe_check.h"
#include "platform.h"
#include "tree.h"

static void append_u32(std::string &out, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

static void append_u64(std::string &out, unsigned long long value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void append_entry(std::string &table, int flags, unsigned long long size, const std::u16string &name)
{
    append_u32(table, static_cast<unsigned>(flags));
    append_u64(table, size);
    for (char16_t unit : name) {
        table.push_back(static_cast<char>(unit & 0xff));
        table.push_back(static_cast<char>(unit >> 8));
    }
    table.append(2, '\0');
}

static int default_threads()
{
    unsigned cores = processor_count();
    return cores == 0 ? 1 : cores > 256 ? 256 : static_cast<int>(cores);
}

static void warn(const std::string &message)
{
    fprintf(stderr, "quelta-pack: warning: %s\n", message.c_str());
}

static bool write_bytes(FILE *out, const std::string &bytes, const std::string &path, std::string &error)
{
    if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool write_attached_data(const PackOptions &options, const std::string &path, PackStats &stats,
                         std::string &error)
{
    PackTree tree;
    if (!scan_app_dir(options.app_dir, tree, error))
        return false;
    for (const std::string &warning : tree.warnings)
        warn(warning);
    std::vector<std::string> problems = application_dll_problems(tree.entries.front().path);
    if (!problems.empty() && !options.allow_bad_main) {
        for (const std::string &problem : problems)
            error += (error.empty() ? "" : "; ") + problem;
        error += " (--allow-bad-main packs it all the same)";
        return false;
    }
    for (const std::string &problem : problems)
        warn(problem);
    for (const std::string &warning : missing_import_warnings(tree))
        warn(warning);

    std::string table;
    for (size_t i = 0; i < tree.entries.size(); ++i)
        append_entry(table, i + 1 == tree.entries.size() ? entry_is_last : 0, tree.entries[i].size,
                     tree.entries[i].name);

    FILE *out = open_file(path, "wb");
    if (out == nullptr) {
        error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    std::string header;
    append_u64(header, table.size());
    append_u64(header, 0);  // the compressed size, filled in below
    CompressSettings settings;
    settings.level = options.level;
    settings.threads = options.threads > 0 ? options.threads : default_threads();
    settings.progress = !options.quiet;
    unsigned long long compressed = 0;
    bool ok = write_bytes(out, header, path, error) && write_bytes(out, table, path, error) &&
              compress_entries(tree.entries, tree.total_size, settings, out, compressed, error);
    unsigned long long end = attached_header_size + table.size() + compressed;
    unsigned long long trailer_at = (end + 7) / 8 * 8;
    if (ok) {
        std::string tail(trailer_at - end, '\0');
        append_u64(tail, trailer_at);
        std::string size_field;
        append_u64(size_field, compressed);
        ok = write_bytes(out, tail, path, error);
        if (ok && fseeko(out, 8, SEEK_SET) != 0) {
            error = "cannot write " + path + ": " + strerror(errno);
            ok = false;
        }
        ok = ok && write_bytes(out, size_field, path, error);
    }
    if (fclose(out) != 0 && ok) {
        error = "cannot write " + path + ": " + strerror(errno);
        ok = false;
    }
    if (!ok)
        return false;
    stats.files = tree.entries.size();
    stats.content_size = tree.total_size;
    stats.compressed_size = compressed;
    stats.length = trailer_at + 8;
    stats.inputs = tree.directories;
    for (const PackEntry &entry : tree.entries)
        stats.inputs.push_back(entry.path);
    return true;
}
