#include "list.h"

#include <errno.h>
#include <string.h>

#include <filesystem>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "archive.h"
#include "platform.h"

namespace {
// The launcher's decoder takes windows up to 2^27 + 1 bytes (its default
// limit); the largest a frame header can declare within it is 2^27.
constexpr unsigned long long largest_window = 1ull << 27;
constexpr size_t largest_name_units = 4096;  // with the terminator
constexpr int entry_has_extra = 2;
constexpr size_t entry_fixed_size = 12;      // flags and size
const char section_name[8] = {'.', 'q', 'u', 'e', 'l', 't', 'a', '\0'};

struct FileSource : ByteSource {
    FILE *file = nullptr;
    bool read(uint64_t offset, size_t length, std::string &out) const override
    {
        if (offset > size || length > size - offset)
            return false;
        out.resize(length);
        return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
               fread(&out[0], 1, length, file) == length;
    }
};

uint64_t le(const std::string &bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string number(unsigned long long value)
{
    return std::to_string(value);
}
}  // namespace

bool StringSource::read(uint64_t offset, size_t length, std::string &out) const
{
    if (offset > size || length > size - offset)
        return false;
    out.assign(bytes, static_cast<size_t>(offset), length);
    return true;
}

bool SliceSource::read(uint64_t offset, size_t length, std::string &out) const
{
    if (offset > size || length > size - offset)
        return false;
    return whole.read(start + offset, length, out);
}

// The last 8-aligned word of the section that is not zero must be the size
// trailer, which holds its own offset; the zeros after it are padding of
// the section, not of the attached data.
static bool find_trailer(const ByteSource &section, uint64_t &length, std::string &error)
{
    const std::string missing = "no size trailer at the end of its .quelta section: the attached data is damaged";
    if (section.size < 8) {
        error = missing;
        return false;
    }
    uint64_t end = section.size;
    uint64_t word = (end - 8) / 8 * 8;
    std::string bytes;
    if (!section.read(word + 8, static_cast<size_t>(end - word - 8), bytes))
        return false;
    for (char c : bytes) {
        if (c != 0) {
            error = missing;
            return false;
        }
    }
    constexpr size_t chunk_words = 8192;
    for (;;) {
        uint64_t words = word / 8 + 1;
        size_t take = words < chunk_words ? static_cast<size_t>(words) : chunk_words;
        uint64_t first = word + 8 - 8 * take;
        if (!section.read(first, 8 * take, bytes)) {
            error = "cannot read its .quelta section";
            return false;
        }
        for (size_t i = take; i-- > 0;) {
            uint64_t at = first + 8 * i;
            uint64_t value = le(bytes, 8 * i, 8);
            if (value == 0)
                continue;
            if (value != at || at < attached_header_size) {
                error = missing;
                return false;
            }
            length = at + 8;
            return true;
        }
        if (first == 0)
            break;
        word = first - 8;
    }
    error = missing;
    return false;
}

bool locate_attached_data(const ByteSource &image, uint64_t &offset, uint64_t &length, std::string &error)
{
    const std::string not_pe = "not a Windows executable (no PE header)";
    std::string dos;
    if (!image.read(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') {
        error = not_pe;
        return false;
    }
    uint64_t pe = le(dos, 0x3c, 4);
    std::string header;
    if (!image.read(pe, 24, header) || memcmp(header.data(), "PE\0\0", 4) != 0) {
        error = not_pe;
        return false;
    }
    uint64_t sections = le(header, 6, 2);
    uint64_t table = pe + 24 + le(header, 20, 2);
    std::string entry;
    for (uint64_t i = 0; i < sections; ++i) {
        if (!image.read(table + 40 * i, 40, entry)) {
            error = "damaged executable: its section table is cut short";
            return false;
        }
        if (memcmp(entry.data(), section_name, sizeof section_name) != 0)
            continue;
        uint64_t virtual_size = le(entry, 8, 4), raw_size = le(entry, 16, 4);
        offset = le(entry, 20, 4);
        uint64_t extent = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
        if (offset > image.size || extent > image.size - offset) {
            error = "damaged executable: its .quelta section reaches past the end of the file";
            return false;
        }
        return find_trailer(SliceSource(image, offset, extent), length, error);
    }
    error = "not packed by quelta-pack (the executable has no .quelta section)";
    return false;
}

// One NUL-terminated string of the table at at, as the launcher walks it: at
// least one unit, its terminator among the first 4096 units and inside the
// table. Gives the units and moves at past the terminator.
static bool walk_string(const std::string &table, size_t &at, std::u16string &units, const std::string &what,
                        std::string &error)
{
    units.clear();
    for (size_t i = 0; i < largest_name_units; ++i) {
        if (table.size() - at < 2) {
            error = what + " runs past the end of the table";
            return false;
        }
        char16_t unit = static_cast<char16_t>(le(table, at, 2));
        at += 2;
        if (unit == 0) {
            if (units.empty()) {
                error = what + " is empty";
                return false;
            }
            return true;
        }
        units.push_back(unit);
    }
    error = what + " has no terminator within " + number(largest_name_units) + " code units";
    return false;
}

static bool walk_table(const std::string &table, std::vector<ListedEntry> &entries, std::string &error)
{
    size_t at = 0;
    while (at < table.size() || !entries.empty()) {
        std::string where = "entry " + number(entries.size() + 1) + " (table offset " + number(at) + ")";
        size_t left = table.size() - at;
        if (left < entry_fixed_size) {
            error = left == 0 ? "the table ends without an entry marked last"
                              : where + " is cut short: " + number(left) + " bytes of the table are left, an entry "
                                "needs at least " + number(entry_fixed_size);
            return false;
        }
        ListedEntry entry;
        entry.flags = static_cast<uint32_t>(le(table, at, 4));
        entry.size = le(table, at + 4, 8);
        if (entry.flags > 7) {
            char text[64];
            snprintf(text, sizeof text, "has flags 0x%x; only 0 to 7 are valid", entry.flags);
            error = where + " " + text;
            return false;
        }
        at += entry_fixed_size;
        if (!walk_string(table, at, entry.name, where + ": the name", error))
            return false;
        if ((entry.flags & entry_has_extra) != 0) {
            std::u16string extra;
            if (!walk_string(table, at, extra, where + " (" + printable_name(entry.name) + "): the extra data",
                             error))
                return false;
        }
        entries.push_back(entry);
        if ((entry.flags & entry_is_last) != 0) {
            if (at != table.size()) {
                error = number(table.size() - at) + " bytes of the table follow " + where + " (" +
                        printable_name(entry.name) + "), which is marked last";
                return false;
            }
            return true;
        }
    }
    return true;  // a table of length 0 holds no entry
}

// What the launcher's decoder needs of the frame: the standard format, a
// window it takes, no dictionary, and, when the frame says how much it
// holds, enough bytes for every file.
static bool check_frame(const ByteSource &data, const AttachedListing &listing, std::string &error)
{
    uint64_t stream_at = attached_header_size + listing.table_size;
    if (listing.compressed_size == 0) {
        if (listing.total_size == 0)
            return true;
        error = "the compressed stream is empty, but the files hold " + number(listing.total_size) + " bytes";
        return false;
    }
    size_t take = listing.compressed_size < ZSTD_FRAMEHEADERSIZE_MAX ? static_cast<size_t>(listing.compressed_size)
                                                                     : ZSTD_FRAMEHEADERSIZE_MAX;
    std::string head;
    if (!data.read(stream_at, take, head)) {
        error = "cannot read the compressed stream";
        return false;
    }
    ZSTD_frameHeader frame;
    size_t result = ZSTD_getFrameHeader(&frame, head.data(), head.size());
    if (ZSTD_isError(result) || (result == 0 && frame.frameType != ZSTD_frame)) {
        error = "the compressed stream is not a Zstandard frame";
        return false;
    }
    if (result != 0) {
        error = "the compressed stream ends inside its frame header";
        return false;
    }
    if (frame.windowSize > largest_window) {
        error = "the frame declares a window of " + number(frame.windowSize) + " bytes; the launcher decodes at most " +
                number(largest_window);
        return false;
    }
    if (frame.dictID != 0) {
        error = "the frame needs dictionary " + number(frame.dictID) + ", which the launcher does not have";
        return false;
    }
    if (frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && frame.frameContentSize < listing.total_size) {
        error = "the frame holds " + number(frame.frameContentSize) + " bytes, but the files need " +
                number(listing.total_size);
        return false;
    }
    return true;
}

bool read_attached_data(const ByteSource &data, AttachedListing &listing, std::string &error)
{
    listing = AttachedListing();
    listing.length = data.size;
    std::string header;
    if (!data.read(0, attached_header_size, header)) {
        error = "the attached data is shorter than its header";
        return false;
    }
    listing.table_size = le(header, 0, 8);
    listing.compressed_size = le(header, 8, 8);
    uint64_t after_header = data.size - attached_header_size;
    if (listing.table_size > after_header) {
        error = "the header's table size (" + number(listing.table_size) + " bytes) is larger than the " +
                number(after_header) + " bytes after the header";
        return false;
    }
    if (listing.compressed_size > after_header - listing.table_size) {
        error = "the header's compressed size (" + number(listing.compressed_size) + " bytes) is larger than the " +
                number(after_header - listing.table_size) + " bytes after the table";
        return false;
    }
    std::string table;
    if (!data.read(attached_header_size, static_cast<size_t>(listing.table_size), table)) {
        error = "cannot read the file table";
        return false;
    }
    if (!walk_table(table, listing.entries, error))
        return false;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const ListedEntry &entry = listing.entries[i];
        if ((entry.flags & entry_has_extra) != 0) {
            error = "entry " + number(i + 1) + " (" + printable_name(entry.name) +
                    ") carries extra data, which the launcher refuses to unpack";
            return false;
        }
        if (entry.size > UINT64_MAX - listing.total_size) {
            error = "the files' sizes add up to more than 2^64 bytes";
            return false;
        }
        listing.total_size += entry.size;
    }
    return check_frame(data, listing, error);
}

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
            point = 0x10000 + ((point - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if ((point >= 0xD800 && point <= 0xDFFF) || point < 0x20 || point == 0x7F) {
            escape(static_cast<unsigned>(point));
            continue;
        }
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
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

int list_packed_executable(const std::string &path, FILE *out, FILE *err)
{
    std::error_code ec;
    if (std::filesystem::is_directory(native_path(path), ec)) {
        fprintf(err, "quelta-pack: cannot list %s: it is a directory\n", path.c_str());
        return 1;
    }
    FileSource image;
    image.file = open_file(path, "rb");
    if (image.file == nullptr) {
        fprintf(err, "quelta-pack: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    if (fseeko(image.file, 0, SEEK_END) == 0) {
        off_t end = ftello(image.file);
        image.size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    uint64_t offset = 0, length = 0;
    AttachedListing listing;
    std::string error;
    bool ok = locate_attached_data(image, offset, length, error) &&
              read_attached_data(SliceSource(image, offset, length), listing, error);
    fclose(image.file);
    if (!ok) {
        fprintf(err, "quelta-pack: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    fprintf(out, "%12s  %s\n", "Size", "Name");
    for (const ListedEntry &entry : listing.entries)
        fprintf(out, "%12llu  %s\n", static_cast<unsigned long long>(entry.size), printable_name(entry.name).c_str());
    size_t files = listing.entries.size();
    fprintf(out, "%12llu  total: %llu %s, %llu bytes compressed, attached data %llu bytes\n",
            static_cast<unsigned long long>(listing.total_size), static_cast<unsigned long long>(files), files == 1 ? "file" : "files",
            static_cast<unsigned long long>(listing.compressed_size), static_cast<unsigned long long>(listing.length));
    return 0;
}
