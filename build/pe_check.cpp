#include "pe_check.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform.h"

namespace {
constexpr unsigned machine_amd64 = 0x8664;
constexpr unsigned file_dll = 0x2000;
constexpr unsigned magic_pe32 = 0x10b;
constexpr unsigned magic_pe32_plus = 0x20b;

struct Image {
    FILE *file = nullptr;
    long long size = 0;
};

struct Section {
    unsigned virtual_size, virtual_address, raw_size, raw_offset;
};
}  // namespace

static bool read_at(const Image &image, unsigned long long offset, void *buffer, size_t length)
{
    if (offset > static_cast<unsigned long long>(image.size) ||
        length > static_cast<unsigned long long>(image.size) - offset)
        return false;
    return fseeko(image.file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(buffer, 1, length, image.file) == length;
}

static unsigned u16_at(const unsigned char *bytes)
{
    return bytes[0] | (bytes[1] << 8);
}

static unsigned u32_at(const unsigned char *bytes)
{
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<unsigned>(bytes[3]) << 24);
}

// The file offset of an address of the loaded image, if a section holds it.
static bool file_offset(const std::vector<Section> &sections, unsigned rva, unsigned long long &offset)
{
    for (const Section &section : sections) {
        unsigned long long extent = section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
        if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
            unsigned delta = rva - section.virtual_address;
            if (delta >= section.raw_size)
                return false;
            offset = static_cast<unsigned long long>(section.raw_offset) + delta;
            return true;
        }
    }
    return false;
}

// Whether the export name table holds "run_code"; false with damaged when
// the table can't be read.
static bool exports_run_code(const Image &image, const std::vector<Section> &sections, unsigned export_rva,
                             bool &damaged)
{
    unsigned char directory[40];
    unsigned long long at = 0;
    if (!file_offset(sections, export_rva, at) || !read_at(image, at, directory, sizeof directory)) {
        damaged = true;
        return false;
    }
    unsigned count = u32_at(directory + 24);
    unsigned names_rva = u32_at(directory + 32);
    static const char wanted[] = "run_code";
    for (unsigned i = 0; i < count; ++i) {
        unsigned char entry[4];
        unsigned long long name_at = 0;
        if (!file_offset(sections, names_rva + 4 * i, at) || !read_at(image, at, entry, 4) ||
            !file_offset(sections, u32_at(entry), name_at)) {
            damaged = true;
            return false;
        }
        char name[sizeof wanted];
        size_t length = sizeof name;
        if (name_at + length > static_cast<unsigned long long>(image.size))
            length = static_cast<size_t>(image.size - name_at);
        if (read_at(image, name_at, name, length) && length == sizeof name && memcmp(name, wanted, sizeof wanted) == 0)
            return true;
    }
    return false;
}

static void inspect(const Image &image, std::vector<std::string> &problems)
{
    const std::string not_pe = "main.dll is not a Windows DLL (no PE image header)";
    unsigned char dos[64];
    if (!read_at(image, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
        problems.push_back(not_pe);
        return;
    }
    unsigned long long pe_at = u32_at(dos + 0x3c);
    unsigned char header[24];
    if (!read_at(image, pe_at, header, sizeof header) || memcmp(header, "PE\0\0", 4) != 0) {
        problems.push_back(not_pe);
        return;
    }
    unsigned machine = u16_at(header + 4);
    unsigned section_count = u16_at(header + 6);
    unsigned optional_size = u16_at(header + 20);
    unsigned characteristics = u16_at(header + 22);
    if (machine != machine_amd64) {
        char text[160];
        snprintf(text, sizeof text,
                 "main.dll is not a 64-bit x86 image (machine 0x%04x, expected 0x8664); the launcher can't load it",
                 machine);
        problems.push_back(text);
    }
    if ((characteristics & file_dll) == 0)
        problems.push_back("main.dll is not a DLL (its image header lacks the DLL flag); the launcher can't load it");

    std::vector<unsigned char> optional(optional_size);
    if (optional_size < 2 || !read_at(image, pe_at + 24, optional.data(), optional_size)) {
        problems.push_back("main.dll has a damaged image header");
        return;
    }
    unsigned magic = u16_at(optional.data());
    size_t directories_at = magic == magic_pe32_plus ? 112 : magic == magic_pe32 ? 96 : 0;
    if (directories_at == 0 || optional_size < directories_at) {
        problems.push_back("main.dll has a damaged image header");
        return;
    }
    unsigned directory_count = u32_at(optional.data() + directories_at - 4);
    unsigned export_rva = 0;
    if (directory_count >= 1 && optional_size >= directories_at + 8 && u32_at(optional.data() + directories_at + 4) != 0)
        export_rva = u32_at(optional.data() + directories_at);

    std::vector<Section> sections;
    for (unsigned i = 0; i < section_count; ++i) {
        unsigned char raw[40];
        if (!read_at(image, pe_at + 24 + optional_size + 40ull * i, raw, sizeof raw)) {
            problems.push_back("main.dll has a damaged section table");
            return;
        }
        sections.push_back({u32_at(raw + 8), u32_at(raw + 12), u32_at(raw + 16), u32_at(raw + 20)});
    }
    bool damaged = false;
    if (export_rva == 0 || !exports_run_code(image, sections, export_rva, damaged))
        problems.push_back(damaged ? "main.dll has a damaged export table; run_code can't be found in it"
                                   : "main.dll does not export a function named run_code, which the launcher calls");
}

std::vector<std::string> application_dll_problems(const std::string &path)
{
    std::vector<std::string> problems;
    Image image;
    image.file = open_file(path, "rb");
    if (image.file == nullptr) {
        problems.push_back("main.dll can't be read");
        return problems;
    }
    if (fseeko(image.file, 0, SEEK_END) == 0)
        image.size = ftello(image.file);
    if (image.size < 0)
        image.size = 0;
    inspect(image, problems);
    fclose(image.file);
    return problems;
}
