// The headers of a launcher template: where the PE header, the optional
// header and the section table are, and what the writer needs of them.
// Field offsets are those of the PE32+ image format.
#pragma once
#include <stdint.h>

#include <string>

namespace pe {
constexpr size_t dos_lfanew = 0x3c;
constexpr size_t coff_size = 24;  // "PE\0\0" and the COFF file header
constexpr size_t file_machine = 4, file_sections = 6, file_timestamp = 8, file_optional_size = 20,
                 file_characteristics = 22;
constexpr size_t opt_magic = 0, opt_initialized_data = 8, opt_section_alignment = 32, opt_file_alignment = 36,
                 opt_size_of_image = 56, opt_size_of_headers = 60, opt_checksum = 64, opt_subsystem = 68,
                 opt_directory_count = 108, opt_directories = 112;
constexpr size_t section_header_size = 40;
constexpr size_t sec_virtual_size = 8, sec_virtual_address = 12, sec_raw_size = 16, sec_raw_offset = 20,
                 sec_characteristics = 36;
constexpr unsigned machine_amd64 = 0x8664, magic_pe32_plus = 0x20b;
constexpr unsigned characteristic_dll = 0x2000;
// The smallest section alignment of a launcher: its sections start on pages.
constexpr uint32_t page_size = 4096;
constexpr unsigned subsystem_gui = 2, subsystem_console = 3;
constexpr unsigned directory_resource = 2, directory_security = 4;
// Read-only initialized data.
constexpr uint32_t read_only_data = 0x40000040;
}  // namespace pe

struct PeLayout {
    size_t pe = 0;             // "PE\0\0"
    size_t optional = 0;       // the optional header
    size_t section_table = 0;  // the first section header
    unsigned sections = 0;
    uint32_t section_alignment = 0, file_alignment = 0, size_of_headers = 0;
    uint64_t raw_end = 0;      // end of the last section's raw data
    uint64_t virtual_end = 0;  // end of the last section in memory
};

// Reads the layout of a template image; refuses, with a message naming the
// problem, anything but a 64-bit x86 PE program (not a DLL) whose sections
// are page-aligned, with room in its headers for two more section headers,
// without resources, signature or .quelta section.
bool read_template_layout(const std::string &image, PeLayout &layout, std::string &error);

uint32_t get_u32(const std::string &bytes, size_t at);
uint16_t get_u16(const std::string &bytes, size_t at);
uint64_t align_up(uint64_t value, uint64_t alignment);
