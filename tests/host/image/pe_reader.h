// A small, independent reader of the parts of a PE image that the launcher's
// properties live in: headers, imports and resources.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct PeImage {
    std::vector<uint8_t> bytes;
    uint32_t pe = 0;  // offset of "PE\0\0"
    std::string error;
};

bool load_image(const std::string &path, PeImage &image);
uint16_t u16(const PeImage &image, size_t at);
uint32_t u32(const PeImage &image, size_t at);
uint64_t u64(const PeImage &image, size_t at);

// Offset of the optional header, and a data directory's RVA and size.
size_t optional_header(const PeImage &image);
void data_directory(const PeImage &image, int index, uint32_t &rva, uint32_t &size);
// File offset of an RVA, or 0 when no section holds it.
size_t rva_to_offset(const PeImage &image, uint32_t rva);

std::vector<std::string> imported_dlls(const PeImage &image);

struct Resource {
    uint32_t type, id, language;
    std::vector<uint8_t> data;
};
std::vector<Resource> resources(const PeImage &image);

// One node of a version-information block tree.
struct VersionNode {
    std::u16string key;
    uint16_t type = 0;  // 1: text value
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;
};
bool parse_version_node(const std::vector<uint8_t> &data, size_t at, size_t end, VersionNode &node, size_t &next);
std::string ascii(const std::u16string &text);
