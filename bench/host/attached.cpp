/*
 * Reads a header, a table of names and sizes and the position of a frame from one file into an
 * AttachedData. The two writers work from that result, so read_attached_data must succeed first:
 * one copies the frame's byte range out, the other joins the listed files in table order and
 * hashes them. Failures come back as false with a message in error.
 */
#include "attached.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "payload/format.h"

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// One UTF-16 name from the table, as UTF-8 with '/' for '\'.
bool read_name(const unsigned char *&p, const unsigned char *end, std::string &name)
{
    name.clear();
    for (;;) {
        // A table that ends before the name's zero unit fails here instead of being read past its
        // end.
        if (end - p < 2)
            return false;
        unsigned unit = p[0] | p[1] << 8;
        p += 2;
        if (unit == 0)
            return !name.empty();
        uint32_t c = unit;
        if (unit >= 0xd800 && unit < 0xdc00) {
            if (end - p < 2)
                return false;
            unsigned low = p[0] | p[1] << 8;
            p += 2;
            // Joins a surrogate pair into one code point: 0xd83d and 0xde00 give 0x10000 + (0x3d
            // << 10) + 0x200 = 0x1f600, which takes the four-byte form below.
            c = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
        }
        if (c == '\\')
            c = '/';
        if (c < 0x80) {
            name += static_cast<char>(c);
        } else if (c < 0x800) {
            name += static_cast<char>(0xc0 | c >> 6);
            name += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            name += static_cast<char>(0xe0 | c >> 12);
            name += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            name += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            name += static_cast<char>(0xf0 | c >> 18);
            name += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            name += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            name += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
}

// Works in pieces of at most 1 MiB, so a large range need not fit in memory. A source that ends
// before size bytes is a failure. The digest continues from the value passed in, so the caller
// sets its start and can chain several files.
bool copy_range(FILE *from, uint64_t offset, uint64_t size, FILE *to, uint64_t *digest = nullptr)
{
    if (fseeko(from, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(1 << 20);
    while (size > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (fread(buffer.data(), 1, n, from) != n || fwrite(buffer.data(), 1, n, to) != n)
            return false;
        if (digest != nullptr)
            for (size_t i = 0; i < n; ++i)
                *digest = (*digest ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ull;
        size -= n;
    }
    return true;
}

}  // namespace

bool read_attached_data(const std::string &path, AttachedData &data, std::string &error)
{
    std::error_code ec;
    data = AttachedData();
    data.length = fs::file_size(path, ec);
    File file(fopen(path.c_str(), "rb"));
    unsigned char header[ATTACHED_HEADER_SIZE];
    if (ec || !file || fread(header, 1, ATTACHED_HEADER_SIZE, file.get()) != ATTACHED_HEADER_SIZE) {
        error = "cannot read attached data " + path;
        return false;
    }
    data.table_size = read_u64(header);
    data.frame_size = read_u64(header + 8);
    data.frame_offset = ATTACHED_HEADER_SIZE + data.table_size;
    // The header was read in full, so length is at least its size and the first subtraction cannot
    // wrap; the second runs only once the table is known to fit. Adding the two sizes instead
    // could overflow and let a bad header through.
    if (data.table_size > data.length - ATTACHED_HEADER_SIZE ||
        data.frame_size > data.length - ATTACHED_HEADER_SIZE - data.table_size) {
        error = "bad attached data header in " + path;
        return false;
    }
    std::vector<unsigned char> table(static_cast<size_t>(data.table_size));
    if (fread(table.data(), 1, table.size(), file.get()) != table.size()) {
        error = "cannot read the file table of " + path;
        return false;
    }
    const unsigned char *p = table.data(), *end = p + table.size();
    while (p < end) {
        if (end - p < 12) {
            error = "bad file table in " + path;
            return false;
        }
        uint32_t flags = read_u32(p);
        AttachedEntry entry;
        entry.size = read_u64(p + 4);
        p += 12;
        std::string extra;
        // Flag 2 marks a second name, which is read only to move p to the next entry.
        if (!read_name(p, end, entry.name) || ((flags & 2) && !read_name(p, end, extra))) {
            error = "bad name in the file table of " + path;
            return false;
        }
        data.entries.push_back(entry);
        if (flags & 4)
            break;
    }
    // An entry with flag 4 ends the table, so bytes left after it are an error.
    if (p != end) {
        error = "bad end of the file table in " + path;
        return false;
    }
    return true;
}

bool write_frame(const std::string &attached_path, const AttachedData &data, const std::string &out,
                 std::string &error)
{
    File from(fopen(attached_path.c_str(), "rb"));
    File to(fopen(out.c_str(), "wb"));
    bool ok = from && to && copy_range(from.get(), data.frame_offset, data.frame_size, to.get());
    // The close comes before ok so that it happens even after a failed copy. It also flushes, so
    // its result can reveal a late write error; release() keeps FileCloser from closing again.
    ok = to && fclose(to.release()) == 0 && ok;
    if (!ok)
        error = "cannot write " + out;
    return ok;
}

bool write_concatenation(const std::string &dir, const AttachedData &data, const std::string &out, uint64_t &digest,
                         std::string &error)
{
    // The FNV-1a starting value, which is also the result when there are no entries.
    digest = 0xcbf29ce484222325ull;
    File to(fopen(out.c_str(), "wb"));
    if (!to) {
        error = "cannot write " + out;
        return false;
    }
    for (const AttachedEntry &entry : data.entries) {
        std::string path = dir + "/" + entry.name;
        File from(fopen(path.c_str(), "rb"));
        if (!from || !copy_range(from.get(), 0, entry.size, to.get(), &digest)) {
            error = "cannot copy " + path + " into " + out;
            return false;
        }
    }
    if (fclose(to.release()) != 0) {
        error = "cannot write " + out;
        return false;
    }
    return true;
}
