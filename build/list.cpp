/*
 * Prints the file table of a packed executable and, when there is one, the command in its run
 * record. list_packed_executable drives the work: it opens the file, has read_listing find the
 * attached data and parse its table, and prints from the result. The PackedSection and
 * AttachedListing go on to print_run_record together, since the record's place in the file is
 * worked out from both. stream_prefix stops decompressing once the record is covered.
 */
#include "list.h"

#include <errno.h>
#include <string.h>

#include <filesystem>

#include <vector>

#include <zstd.h>

#include "attached_reader.h"
#include "packed_image.h"
#include "payload/format.h"
#include "platform.h"
#include "run_option.h"

// Escaping keeps a control character in a name from moving the cursor or breaking a line of the
// listing.
std::string printable_name(const std::u16string &name)
{
    std::string out;
    auto escape = [&out](unsigned unit) {
        char text[8];
        snprintf(text, sizeof text, "\\u%04X", unit);
        out += text;
    };
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned long point = name[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step skips the
            // low half, which would otherwise be escaped as unpaired.
            point = 0x10000 + ((point - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if ((point >= 0xD800 && point <= 0xDFFF) || point < 0x20 || point == 0x7F) {
            escape(static_cast<unsigned>(point));
            continue;
        }
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

static bool read_listing(const ByteSource &image, AttachedListing &listing, PackedSection &found,
                         std::string &error)
{
    if (!locate_attached_data(image, found, error))
        return false;
    // The slice makes offsets count from the start of the attached data, not of the executable.
    return read_attached_data(SliceSource(image, found.data_offset, found.data_length), listing, error);
}

// The first `want` bytes of the stream's content (the data is checked).
static bool stream_prefix(const ByteSource &stream, uint64_t want, std::string &content)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (context == nullptr)
        return false;
    std::vector<char> output(ZSTD_DStreamOutSize());
    std::string input;
    uint64_t read = 0;
    bool ok = true;
    while (ok && content.size() < want && read < stream.size) {
        // Reads go in pieces of at most 1 MiB: a stream of 1,500,000 bytes is read as 1,048,576
        // and then 451,424.
        size_t take = stream.size - read < (1u << 20) ? static_cast<size_t>(stream.size - read) : (1u << 20);
        ok = stream.read(read, take, input);
        ZSTD_inBuffer in = {input.data(), input.size(), 0};
        while (ok && content.size() < want && in.pos < in.size) {
            ZSTD_outBuffer out = {output.data(), output.size(), 0};
            ok = !ZSTD_isError(ZSTD_decompressStream(context, &out, &in));
            content.append(output.data(), out.pos);
        }
        read += take;
    }
    ZSTD_freeDCtx(context);
    // content may run past want, by up to one output buffer, so callers cut out what they need. A
    // stream that ends early gives false.
    return ok && content.size() >= want;
}

static std::string shown_argument(const std::u16string &argument)
{
    std::string text = printable_name(argument);
    // An empty argument is shown as "" so that it stays visible in the line. A quote inside the
    // text is not escaped: the result is for reading, not for a shell.
    return text.empty() || text.find_first_of(" \t\"") != std::string::npos ? "\"" + text + "\"" : text;
}

// A launcher packed with --run: the run record, second in the table, names
// the program and its fixed arguments.
static void print_run_record(const ByteSource &image, const PackedSection &found, const AttachedListing &listing,
                             FILE *out)
{
    std::u16string record_name;
    for (const char *c = RUN_RECORD_NAME; *c != '\0'; ++c)
        record_name += static_cast<char16_t>(*c);
    if (listing.entries.size() < 2 || listing.entries[1].name != record_name)
        return;
    // File contents follow each other in table order, so the record starts where the first entry
    // ends. With sizes 100 and 40, 140 bytes are decompressed and bytes 100 to 139 are the record.
    uint64_t first = listing.entries[0].size, size = listing.entries[1].size;
    uint64_t stream_at = found.data_offset + ATTACHED_HEADER_SIZE + listing.table_size;
    std::string content;
    std::vector<std::u16string> strings;
    // The order matters: the size limit comes before any decompression, and substr runs only once
    // content holds first + size bytes, since it throws when the start lies past the end.
    if (size > 2 * RUN_RECORD_UNITS ||
        !stream_prefix(SliceSource(image, stream_at, listing.compressed_size), first + size, content) ||
        !decode_run_record(content.substr(first, size), strings)) {
        // An unreadable record costs only this line; the table is already printed and the exit
        // status stays 0.
        fprintf(out, "Runs: (the run record can't be read)\n");
        return;
    }
    std::string line = "Runs: " + printable_name(strings[0]);
    for (size_t i = 1; i < strings.size(); ++i)
        line += " " + shown_argument(strings[i]);
    fprintf(out, "%s (then the launcher's own arguments)\n", line.c_str());
}

static void print_listing(const AttachedListing &listing, FILE *out)
{
    fprintf(out, "%12s  %s\n", "Size", "Name");
    for (const ListedEntry &entry : listing.entries)
        fprintf(out, "%12llu  %s\n", static_cast<unsigned long long>(entry.size),
                printable_name(entry.name).c_str());
    size_t files = listing.entries.size();
    fprintf(out, "%12llu  total: %llu %s, %llu bytes compressed, attached data %llu bytes\n",
            static_cast<unsigned long long>(listing.total_size), static_cast<unsigned long long>(files),
            files == 1 ? "file" : "files", static_cast<unsigned long long>(listing.compressed_size),
            static_cast<unsigned long long>(listing.length));
}

bool open_packed_executable(const std::string &path, const char *what, FileSource &image, FILE *err)
{
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the first read, so it is
    // caught here with a clearer message.
    if (std::filesystem::is_directory(native_path(path), ec)) {
        fprintf(err, "quelta-pack: cannot %s %s: it is a directory\n", what, path.c_str());
        return false;
    }
    if (!open_file_source(path, image)) {
        fprintf(err, "quelta-pack: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

int list_packed_executable(const std::string &path, FILE *out, FILE *err)
{
    FileSource image;
    if (!open_packed_executable(path, "list", image, err))
        return 1;
    AttachedListing listing;
    PackedSection found;
    std::string error;
    bool ok = read_listing(image, listing, found, error);
    // Nothing has gone to out yet, so a failed read leaves no half listing there.
    if (!ok) {
        fclose(image.file);
        fprintf(err, "quelta-pack: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    print_listing(listing, out);
    print_run_record(image, found, listing, out);
    fclose(image.file);
    return 0;
}
