/*
 * Opens a PE file, keeps its section table and data directories in an ImageFile, and then reads
 * bytes by the address they have in the loaded image. open_image has to succeed first; read_image
 * turns an address into a file offset through the sections, and read_image_name calls it byte by
 * byte. File reads go through read_at, which checks the range against the size taken at opening.
 * The struct holds the open FILE and copies share it, so just one of them may be passed to
 * close_image.
 */
#include "image_file.h"

#include <string.h>

#include "payload/format.h"
#include "platform.h"

static bool read_at(const ImageFile &image, unsigned long long offset, void *buffer, size_t length)
{
    if (offset > image.size || length > image.size - offset)
        return false;
    return fseeko(image.file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(buffer, 1, length, image.file) == length;
}

static ImageStatus read_headers(ImageFile &image)
{
    unsigned char dos[64], header[24];
    if (!read_at(image, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return ImageStatus::not_pe;
    unsigned long long pe_at = read_u32(dos + 0x3c);
    if (!read_at(image, pe_at, header, sizeof header) || memcmp(header, "PE\0\0", 4) != 0)
        return ImageStatus::not_pe;
    image.machine = read_u16(header + 4);
    image.characteristics = read_u16(header + 22);
    unsigned section_count = read_u16(header + 6), optional_size = read_u16(header + 20);
    std::vector<unsigned char> optional(optional_size);
    if (optional_size < 2 || !read_at(image, pe_at + 24, optional.data(), optional_size))
        return ImageStatus::damaged_header;
    unsigned magic = read_u16(optional.data());
    image.pe32_plus = magic == 0x20b;
    // The directories start at byte 112 of a PE32+ optional header and at 96 of a PE32 one; 0
    // marks any other kind. Their count is in the 4 bytes just before.
    size_t directories_at = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
    if (directories_at == 0 || optional_size < directories_at)
        return ImageStatus::damaged_header;
    unsigned count = read_u32(optional.data() + directories_at - 4);
    // The count comes from the file, so the header's size limits the loop as well: a PE32+ header
    // of 240 bytes has room for (240 - 112) / 8 = 16 directories, whatever count says.
    for (unsigned i = 0; i < count && directories_at + 8 * (i + 1) <= optional_size; ++i) {
        image.directory_rva.push_back(read_u32(optional.data() + directories_at + 8 * i));
        image.directory_size.push_back(read_u32(optional.data() + directories_at + 8 * i + 4));
    }
    for (unsigned i = 0; i < section_count; ++i) {
        unsigned char raw[40];
        if (!read_at(image, pe_at + 24 + optional_size + 40ull * i, raw, sizeof raw))
            return ImageStatus::damaged_sections;
        image.sections.push_back({read_u32(raw + 8), read_u32(raw + 12), read_u32(raw + 16), read_u32(raw + 20)});
    }
    return ImageStatus::ok;
}

ImageStatus open_image(const std::string &path, ImageFile &image)
{
    // This drops the old state without closing a file it may hold, so an image in use must be
    // closed before it is opened again.
    image = ImageFile();
    image.file = open_file(path, "rb");
    if (image.file == nullptr)
        return ImageStatus::unreadable;
    if (fseeko(image.file, 0, SEEK_END) == 0) {
        off_t end = ftello(image.file);
        // If the size can't be found it stays 0; read_at then refuses the first header and the
        // result is not_pe.
        image.size = end > 0 ? static_cast<unsigned long long>(end) : 0;
    }
    ImageStatus status = read_headers(image);
    if (status != ImageStatus::ok)
        close_image(image);
    return status;
}

void close_image(ImageFile &image)
{
    if (image.file != nullptr)
        fclose(image.file);
    image.file = nullptr;
}

bool read_image(const ImageFile &image, unsigned rva, void *buffer, size_t length)
{
    for (const ImageSection &section : image.sections) {
        unsigned long long extent =
            section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
        if (rva < section.virtual_address || rva - section.virtual_address >= extent)
            continue;
        unsigned long long delta = rva - section.virtual_address;
        // Bytes beyond the raw data exist only in memory, so there is nothing in the file to read.
        // With a raw_size of 0x200, a read at delta 0x1f0 can have 16 bytes but not 17.
        if (delta + length > section.raw_size)
            return false;
        return read_at(image, section.raw_offset + delta, buffer, length);
    }
    return false;
}

bool read_image_name(const ImageFile &image, unsigned rva, size_t limit, std::string &name)
{
    name.clear();
    // The limit includes the NUL, so 260 allows 259 characters. An empty name or a missing NUL
    // also gives false, and name may then hold the part read so far.
    for (size_t i = 0; i < limit; ++i) {
        char c = 0;
        if (!read_image(image, rva + static_cast<unsigned>(i), &c, 1))
            return false;
        if (c == '\0')
            return !name.empty();
        name += c;
    }
    return false;
}
