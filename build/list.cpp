#include "list.h"

#include <errno.h>
#include <string.h>

#include <filesystem>

#include "attached_reader.h"
#include "packed_image.h"
#include "platform.h"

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

static bool read_listing(const ByteSource &image, AttachedListing &listing, std::string &error)
{
    PackedSection found;
    if (!locate_attached_data(image, found, error))
        return false;
    return read_attached_data(SliceSource(image, found.data_offset, found.data_length), listing, error);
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

int list_packed_executable(const std::string &path, FILE *out, FILE *err)
{
    std::error_code ec;
    if (std::filesystem::is_directory(native_path(path), ec)) {
        fprintf(err, "quelta-pack: cannot list %s: it is a directory\n", path.c_str());
        return 1;
    }
    FileSource image;
    if (!open_file_source(path, image)) {
        fprintf(err, "quelta-pack: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    AttachedListing listing;
    std::string error;
    bool ok = read_listing(image, listing, error);
    fclose(image.file);
    if (!ok) {
        fprintf(err, "quelta-pack: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    print_listing(listing, out);
    return 0;
}
