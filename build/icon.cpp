/*
 * Checks the bytes of an ICO file and then splits them into resources. read_icon_file loads the
 * file and hands the bytes to check_icon, which goes through the header, the directory and the
 * start of each image and stops at the first problem. icon_resources walks the same directory
 * again without bounds checks of its own, so it must be given only bytes that check_icon has
 * accepted.
 */
#include "icon.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "payload/format.h"
#include "platform.h"

namespace {
constexpr size_t header_size = 6;  // reserved, type, count
constexpr size_t entry_size = 16;  // one directory entry
constexpr unsigned type_icon = 1, type_cursor = 2;
// Images are PNG files or device-independent bitmaps (their header begins
// with its own size: 40 for BITMAPINFOHEADER, 108 and 124 for the later ones).
const char png_signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
}  // namespace

bool check_icon(const std::string &bytes, std::string &error)
{
    if (bytes.size() < header_size) {
        error = "not an icon file: " + std::to_string(bytes.size()) + " bytes, shorter than the ICO header";
        return false;
    }
    unsigned long reserved = read_u16(bytes.data()), type = read_u16(bytes.data() + 2),
                  count = read_u16(bytes.data() + 4);
    // Cursor files share the layout of icon files and differ in the type field, so they get a
    // message of their own before the general test.
    if (reserved == 0 && type == type_cursor) {
        error = "a cursor file (.cur), not an icon";
        return false;
    }
    if (reserved != 0 || type != type_icon) {
        error = "not an icon file (its header is not that of an ICO file)";
        return false;
    }
    if (count == 0) {
        error = "the icon file holds no images";
        return false;
    }
    // The count is at most 65535, so this stays near one megabyte and can't overflow. Three images
    // end the directory at 6 + 16 * 3 = 54, the lowest offset an image may have.
    size_t directory_end = header_size + entry_size * count;
    if (directory_end > bytes.size()) {
        error = "the icon file is cut short: its directory of " + std::to_string(count) + " images needs " +
                std::to_string(directory_end) + " bytes, the file has " + std::to_string(bytes.size());
        return false;
    }
    for (unsigned long i = 0; i < count; ++i) {
        size_t entry = header_size + entry_size * i;
        unsigned long size = read_u32(bytes.data() + entry + 8), offset = read_u32(bytes.data() + entry + 12);
        std::string which = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        // The size is compared with what is left after offset, because offset + size could wrap
        // where unsigned long has 32 bits. The test of offset before it keeps that subtraction
        // from going below zero. In a file of 1000 bytes, an image at offset 900 may have 100
        // bytes at most.
        if (size == 0 || offset < directory_end || offset > bytes.size() || size > bytes.size() - offset) {
            error = which + " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                    ") does not lie inside the icon file of " + std::to_string(bytes.size()) +
                    " bytes after its directory";
            return false;
        }
        bool png =
            size >= sizeof png_signature && memcmp(bytes.data() + offset, png_signature, sizeof png_signature) == 0;
        // An image of fewer than 4 bytes counts as header size 0, which matches none of the known
        // sizes, so nothing is read past its end.
        unsigned long dib_header = size >= 4 ? read_u32(bytes.data() + offset) : 0;
        bool dib = (dib_header == 40 || dib_header == 108 || dib_header == 124) && dib_header <= size;
        if (!png && !dib) {
            error = which + " is neither a PNG image nor a bitmap";
            return false;
        }
    }
    return true;
}

bool read_icon_file(const std::string &path, std::string &bytes, std::string &error)
{
    if (read_whole_file(path, bytes) != ReadStatus::ok) {
        error = "cannot read icon " + path + ": " + strerror(errno);
        return false;
    }
    if (!check_icon(bytes, error)) {
        error = "icon " + path + " refused: " + error;
        return false;
    }
    return true;
}

void icon_resources(const std::string &bytes, std::vector<ResourceItem> &out)
{
    // The group repeats each directory entry's first 12 bytes (size, colours,
    // planes, bit count, byte count) with the image's resource id in place
    // of its file offset; images are numbered from 1.
    unsigned long count = read_u16(bytes.data() + 4);
    ResourceItem group;
    group.type = resource_type::group_icon;
    group.id = 1;
    group.data = bytes.substr(0, header_size);
    for (unsigned long i = 0; i < count; ++i) {
        size_t entry = header_size + entry_size * i;
        unsigned long size = read_u32(bytes.data() + entry + 8), offset = read_u32(bytes.data() + entry + 12);
        ResourceItem image;
        image.type = resource_type::icon;
        image.id = static_cast<uint32_t>(i + 1);
        image.data = bytes.substr(offset, size);
        out.push_back(image);
        group.data += bytes.substr(entry, 12);
        // The id is stored low byte first in two bytes, where the file has a four-byte offset, so
        // a group entry takes 14 bytes instead of 16. Image 258 gives the bytes 2 and 1.
        group.data += static_cast<char>((i + 1) & 0xff);
        group.data += static_cast<char>(((i + 1) >> 8) & 0xff);
    }
    // The group goes in after its images. Its id 1 doesn't clash with that of the first image,
    // since the types differ.
    out.push_back(group);
}
