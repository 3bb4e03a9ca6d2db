// Finding the attached data in a packed executable, as the launcher does:
// the ".quelta" section through the section table, with the launcher's own
// checks of the headers (payload/image_headers.h), then its settings block
// (payload/format.h).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "byte_source.h"

struct PackedSection {
    uint64_t data_offset = 0;              // file offset of the attached data
    uint64_t data_length = 0;              // L
    std::vector<std::u16string> settings;  // in the block's order (SETTING_...)
};

// False with a message when the image is no PE file, has no such section,
// or its headers, the section or its settings block break a rule the
// launcher checks; also when the section reaches past the end of the file.
bool locate_attached_data(const ByteSource &image, PackedSection &found, std::string &error);
