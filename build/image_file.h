// A PE image on disk, read only as far as its headers and the tables its
// data directories name: every offset is checked against the file.
#pragma once
#include <stdio.h>

#include <string>
#include <vector>

struct ImageSection {
    unsigned virtual_size, virtual_address, raw_size, raw_offset;
};

struct ImageFile {
    FILE *file = nullptr;
    unsigned long long size = 0;
    unsigned machine = 0, characteristics = 0;
    bool pe32_plus = false;
    std::vector<ImageSection> sections;
    // Address and size of each data directory the header holds.
    std::vector<unsigned> directory_rva, directory_size;
};

// Data directories used by the packer's checks.
constexpr unsigned directory_export = 0, directory_import = 1, directory_delay_import = 13;
constexpr unsigned machine_amd64 = 0x8664;
constexpr unsigned characteristic_dll = 0x2000;

enum class ImageStatus {
    ok,
    unreadable,        // the file can't be opened
    not_pe,            // no MZ header, or no PE signature where it points
    damaged_header,    // the optional header is cut short or of no known kind
    damaged_sections,  // the section table is cut short
};

// Opens the image at path. Anything but ok closes it again; the fields read
// by then stay (machine and characteristics from damaged_header on).
ImageStatus open_image(const std::string &path, ImageFile &image);
void close_image(ImageFile &image);
// Reads length bytes at an address of the loaded image that a section holds.
bool read_image(const ImageFile &image, unsigned rva, void *buffer, size_t length);
// Reads a NUL-terminated name of at most limit bytes at rva.
bool read_image_name(const ImageFile &image, unsigned rva, size_t limit, std::string &name);
