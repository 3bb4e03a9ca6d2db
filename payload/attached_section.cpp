// Finds this executable's ".quelta" section (appended by the packer to the
// launcher template) through the loaded image's own headers, checks its
// settings block (payload/format.h) and points the build settings and the
// attached data into it. Nothing in the image is trusted: every header
// field is checked against what the headers and the section really span.
#include <windows.h>

#include <string.h>

#include "payload/attached_section.h"

#include "payload/attached_data.h"
#include "payload/unpack.h"
#include "platform/fail.h"
#include "platform/settings.h"

extern "C" {
const wchar_t *quelta_setting_company = L"";
const wchar_t *quelta_setting_product = L"";
const wchar_t *quelta_setting_description = L"";
const wchar_t *quelta_setting_version = L"";
const wchar_t *quelta_setting_file_version = L"";
const wchar_t *quelta_setting_product_version = L"";
const wchar_t *quelta_setting_target_spec = L"";
const wchar_t *quelta_setting_tree_digest = L"";
const unsigned char *quelta_attached_data = nullptr;
uint64_t quelta_attached_data_length = 0;
}

// The first page of the image is always mapped: the DOS header's pointer
// to the NT headers must leave them inside it.
enum {
    HEADER_PAGE = 4096,
    SECTION_READ_ONLY_DATA = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ,
    SECTION_FORBIDDEN = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE
};

// The section's first byte and the number of its bytes that the file
// provides, or null.
static const unsigned char *locate_section(const unsigned char *image, uint64_t &size)
{
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < static_cast<LONG>(sizeof *dos) ||
        dos->e_lfanew > static_cast<LONG>(HEADER_PAGE - sizeof(IMAGE_NT_HEADERS64)))
        return nullptr;
    const IMAGE_NT_HEADERS64 *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return nullptr;
    uint64_t table = static_cast<uint64_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                     nt->FileHeader.SizeOfOptionalHeader;
    uint64_t count = nt->FileHeader.NumberOfSections;
    if (table + count * sizeof(IMAGE_SECTION_HEADER) > nt->OptionalHeader.SizeOfHeaders)
        return nullptr;
    const IMAGE_SECTION_HEADER *sections = reinterpret_cast<const IMAGE_SECTION_HEADER *>(image + table);
    for (uint64_t i = 0; i < count; ++i) {
        const IMAGE_SECTION_HEADER &s = sections[i];
        if (memcmp(s.Name, QUELTA_SECTION_NAME, sizeof s.Name) != 0)
            continue;
        if ((s.Characteristics & SECTION_READ_ONLY_DATA) != SECTION_READ_ONLY_DATA ||
            (s.Characteristics & SECTION_FORBIDDEN) != 0)
            return nullptr;
        size = s.Misc.VirtualSize < s.SizeOfRawData ? s.Misc.VirtualSize : s.SizeOfRawData;
        if (static_cast<uint64_t>(s.VirtualAddress) + size > nt->OptionalHeader.SizeOfImage)
            return nullptr;
        return image + s.VirtualAddress;
    }
    return nullptr;
}

static bool find_attached_section()
{
    uint64_t size = 0, offset = 0, length = 0;
    const unsigned char *section =
        locate_section(reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr)), size);
    if (section == nullptr || check_settings_block(section, size, offset, length) != SETTINGS_OK)
        return false;
    // String offsets are even and the section is page-aligned in memory, so
    // the strings are aligned wide strings.
    const wchar_t **settings[SETTING_COUNT] = {&quelta_setting_company,      &quelta_setting_product,
                                               &quelta_setting_description,  &quelta_setting_version,
                                               &quelta_setting_file_version, &quelta_setting_product_version,
                                               &quelta_setting_target_spec,  &quelta_setting_tree_digest};
    for (int i = 0; i < SETTING_COUNT; ++i)
        *settings[i] = reinterpret_cast<const wchar_t *>(settings_string(section, i));
    quelta_attached_data = section + offset;
    quelta_attached_data_length = length;
    return true;
}

// Before the entry function, so that every program built on the launcher
// code (probes included) sees the settings from its first line.
static const bool section_found = find_attached_section();

void require_build_settings()
{
    if (!section_found)
        fail_attached_data_header();
}

void open_attached_data()
{
    require_build_settings();
    open_attached_data_at(quelta_attached_data, quelta_attached_data_length);
}
