// Reading attached data back: the header, every rule of the file table and
// what the launcher's decoder needs of the frame header, checked as the
// launcher checks them, then the padding and the size trailer.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "byte_source.h"

struct ListedEntry {
    uint32_t flags = 0;
    uint64_t size = 0;
    std::u16string name;
};

struct AttachedListing {
    uint64_t length = 0;  // L
    uint64_t table_size = 0, compressed_size = 0;
    uint64_t total_size = 0;  // sum of the entries' sizes
    std::vector<ListedEntry> entries;
};

// Checks the attached data of length data.size and lists the entries.
// False with what is wrong and where.
bool read_attached_data(const ByteSource &data, AttachedListing &listing, std::string &error);
