// The resource section (.rsrc) the packer writes: a directory tree of
// type, id and language (always 0, neutral), then the data entries and the
// data, in the layout Windows reads from an image.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace resource_type {
constexpr uint32_t icon = 3, group_icon = 14, version = 16, manifest = 24;
}

struct ResourceItem {
    uint32_t type = 0;
    uint32_t id = 0;
    std::string data;
};

// The bytes of a resource section that the loader finds at address rva.
// Entries are sorted by type and id, as the loader's search expects.
std::string build_resource_section(std::vector<ResourceItem> resources, uint32_t rva);
