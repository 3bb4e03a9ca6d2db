#include "image_file.h"

#include <string.h>

#include "platform.h"

static unsigned u16_at(const unsigned char *bytes)
{
    return bytes[0] | (bytes[1] << 8);
}

static unsigned u32_at(const unsigned char *bytes)
{
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<unsigned>(bytes[3]) << 24);
}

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
    unsigned long long pe_at = u32_at(dos + 0x3c);
    if (!read_at(image, pe_at, header, sizeof header) || memcmp(header, "PE\0\0", 4) != 0)
        return ImageStatus::not_pe;
    image.machine = u16_at(header + 4);
    image.characteristics = u16_at(header + 22);
    unsigned section_count = u16_at(header + 6), optional_size = u16_at(header + 20);
    std::vector<unsigned char> optional(optional_size);
    if (optional_size < 2 || !read_at(image, pe_at + 24, optional.data(), optional_size))
        return ImageStatus::damaged_header;
    unsigned magic = u16_at(optional.data());
    image.pe32_plus = magic == 0x20b;
    size_t directories_at = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
    if (directories_at == 0 || optional_size < directories_at)
        return ImageStatus::damaged_header;
    unsigned count = u32_at(optional.data() + directories_at - 4);
    for (unsigned i = 0; i < count && directories_at + 8 * (i + 1) <= optional_size; ++i) {
        image.directory_rva.push_back(u32_at(optional.data() + directories_at + 8 * i));
        image.directory_size.push_back(u32_at(optional.data() + directories_at + 8 * i + 4));
    }
    for (unsigned i = 0; i < section_count; ++i) {
        unsigned char raw[40];
        if (!read_at(image, pe_at + 24 + optional_size + 40ull * i, raw, sizeof raw))
            return ImageStatus::damaged_sections;
        image.sections.push_back({u32_at(raw + 8), u32_at(raw + 12), u32_at(raw + 16), u32_at(raw + 20)});
    }
    return ImageStatus::ok;
}

ImageStatus open_image(const std::string &path, ImageFile &image)
{
    image = ImageFile();
    image.file = open_file(path, "rb");
    if (image.file == nullptr)
        return ImageStatus::unreadable;
    if (fseeko(image.file, 0, SEEK_END) == 0) {
        off_t end = ftello(image.file);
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
        if (delta + length > section.raw_size)
            return false;
        return read_at(image, section.raw_offset + delta, buffer, length);
    }
    return false;
}

bool read_image_name(const ImageFile &image, unsigned rva, size_t limit, std::string &name)
{
    name.clear();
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
