// Finds this executable's ".quelta" section (appended by the packer to the
// launcher template) through the loaded image's own headers, checks its
// settings block (payload/format.h) and points the build settings and the
// attached data into it. Nothing in the image is trusted: every header
// field is checked against what the headers and the section really span
// (payload/image_headers.h, shared with --list).
#include <windows.h>

#include <string.h>

#include "payload/attached_section.h"

#include "payload/attached_data.h"
#include "payload/image_headers.h"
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

// The section's first byte in the loaded image and the number of its bytes
// that the file provides, or null; the checks are those --list makes.
static const unsigned char *locate_section(const unsigned char *image, uint64_t &size)
{
    ImageSectionPlace place;
    if (find_quelta_section(image, UINT64_MAX, place) != IMAGE_SECTION_FOUND)
        return nullptr;
    size = place.size;
    return image + place.virtual_address;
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
