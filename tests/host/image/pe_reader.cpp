/*
 * Reads a PE32+ file into memory and picks its headers, imports, resources and version tree out of
 * the raw bytes. load_image has to succeed first, because the other image readers start from the
 * header offset it stores. Addresses in the tables are memory addresses, so they pass through
 * rva_to_offset before bytes are read. A number read past the end is 0, which the table walks
 * treat as absent or finished; load_image and parse_version_node report failure by returning
 * false.
 */
#include "pe_reader.h"

#include <fstream>
#include <iterator>

bool load_image(const std::string &path, PeImage &image)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        image.error = "cannot read " + path;
        return false;
    }
    image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // 0x40 bytes is the size of the DOS header, whose last field, at 0x3c, holds the offset of the
    // PE header.
    if (image.bytes.size() < 0x40 || image.bytes[0] != 'M' || image.bytes[1] != 'Z') {
        image.error = "no MZ header";
        return false;
    }
    image.pe = u32(image, 0x3c);
    // 24 covers the signature and the file header. The constant is "PE" and two zero bytes, read
    // lowest byte first.
    if (image.pe + 24 > image.bytes.size() || u32(image, image.pe) != 0x00004550) {
        image.error = "no PE signature";
        return false;
    }
    return true;
}

uint16_t u16(const PeImage &image, size_t at)
{
    if (at + 2 > image.bytes.size())
        return 0;
    return static_cast<uint16_t>(image.bytes[at] | image.bytes[at + 1] << 8);
}

uint32_t u32(const PeImage &image, size_t at)
{
    // Each half is bounds-checked by itself, so a value cut off by the end of the file keeps its
    // low half and gets a zero high half.
    return u16(image, at) | static_cast<uint32_t>(u16(image, at + 2)) << 16;
}

uint64_t u64(const PeImage &image, size_t at)
{
    return u32(image, at) | static_cast<uint64_t>(u32(image, at + 4)) << 32;
}

size_t optional_header(const PeImage &image)
{
    return image.pe + 24;
}

void data_directory(const PeImage &image, int index, uint32_t &rva, uint32_t &size)
{
    size_t dirs = optional_header(image) + 112;  // PE32+ layout
    rva = u32(image, dirs + 8 * index);
    size = u32(image, dirs + 8 * index + 4);
}

// Finds the section that holds the address and moves it by the section's file position: with va
// 0x2000 and raw 0x1000, 0x2010 gives 0x1010. 0 means that no section holds it, which includes
// addresses inside the headers.
size_t rva_to_offset(const PeImage &image, uint32_t rva)
{
    uint16_t sections = u16(image, image.pe + 6);
    size_t table = optional_header(image) + u16(image, image.pe + 20);
    for (uint16_t i = 0; i < sections; ++i) {
        size_t s = table + 40 * i;
        uint32_t va = u32(image, s + 12), vsize = u32(image, s + 8), raw = u32(image, s + 20);
        uint32_t rsize = u32(image, s + 16);
        uint32_t span = vsize > rsize ? vsize : rsize;
        if (rva >= va && rva < va + span)
            return raw + (rva - va);
    }
    return 0;
}

static std::string c_string(const PeImage &image, size_t at)
{
    std::string out;
    while (at < image.bytes.size() && image.bytes[at])
        out += static_cast<char>(image.bytes[at++]);
    return out;
}

std::vector<std::string> imported_dlls(const PeImage &image)
{
    std::vector<std::string> names;
    uint32_t rva, size;
    data_directory(image, 1, rva, size);
    size_t at = rva_to_offset(image, rva);
    // Import descriptors are 20 bytes with the address of the name at +12. A zero name ends the
    // list, as does the end of the file, since u32 yields 0 there.
    for (; at != 0 && u32(image, at + 12) != 0; at += 20)
        names.push_back(c_string(image, rva_to_offset(image, u32(image, at + 12))));
    return names;
}

std::vector<Resource> resources(const PeImage &image)
{
    std::vector<Resource> out;
    uint32_t rva, size;
    data_directory(image, 2, rva, size);
    size_t base = rva_to_offset(image, rva);
    if (base == 0)
        return out;
    // Three levels: type, name, language; only numeric identifiers are used.
    auto entries = [&](size_t dir, auto &&visit) {
        // Named entries and numbered ones share one array of 8-byte entries behind the 16-byte
        // directory header, so both counts are needed.
        uint16_t named = u16(image, dir + 12), ids = u16(image, dir + 14);
        for (int i = 0; i < named + ids; ++i) {
            size_t e = dir + 16 + 8 * i;
            visit(u32(image, e), u32(image, e + 4));
        }
    };
    entries(base, [&](uint32_t type, uint32_t to_names) {
        // The top bit marks a subdirectory and is masked off. What remains is an offset from the
        // start of the resource tree, not an address.
        entries(base + (to_names & 0x7fffffff), [&](uint32_t id, uint32_t to_langs) {
            entries(base + (to_langs & 0x7fffffff), [&](uint32_t language, uint32_t to_data) {
                size_t d = base + to_data;
                // Unlike the directory offsets, the data entry stores an image address, so it
                // needs the section lookup.
                size_t data = rva_to_offset(image, u32(image, d));
                uint32_t length = u32(image, d + 4);
                Resource r{type, id, language, {}};
                // A resource whose data lies outside the file is still listed, but with empty
                // data.
                if (data != 0 && data + length <= image.bytes.size())
                    r.data.assign(image.bytes.begin() + data, image.bytes.begin() + data + length);
                out.push_back(r);
            });
        });
    });
    return out;
}

static uint16_t word(const std::vector<uint8_t> &d, size_t at)
{
    return at + 2 <= d.size() ? static_cast<uint16_t>(d[at] | d[at + 1] << 8) : 0;
}

bool parse_version_node(const std::vector<uint8_t> &data, size_t at, size_t end, VersionNode &node, size_t &next)
{
    uint16_t length = word(data, at), value_length = word(data, at + 2);
    node.type = word(data, at + 4);
    // A node must fit inside its parent. The minimum of 6, the size of the three header words,
    // also makes each child advance the loop below.
    if (length < 6 || at + length > end)
        return false;
    size_t p = at + 6;
    node.key.clear();
    while (p + 2 <= at + length && word(data, p) != 0) {
        node.key += static_cast<char16_t>(word(data, p));
        p += 2;
    }
    p += 2;
    // Padding to 4 bytes is counted from the start of data. For the root key of 15 characters, p
    // goes from 6 to 36, then 38 past the terminator, then 40.
    p = (p + 3) & ~size_t(3);
    // Text values state their length in 16-bit units, binary values in bytes.
    size_t value_bytes = node.type == 1 ? value_length * 2u : value_length;
    if (p + value_bytes > at + length)
        return false;
    node.value.assign(data.begin() + p, data.begin() + p + value_bytes);
    p = (p + value_bytes + 3) & ~size_t(3);
    node.children.clear();
    while (p < at + length) {
        VersionNode child;
        size_t after;
        if (!parse_version_node(data, p, at + length, child, after))
            return false;
        node.children.push_back(child);
        // A child's length leaves out the padding behind it, so it is skipped here; after the last
        // child this may step past the end, which ends the loop.
        p = (after + 3) & ~size_t(3);
    }
    next = at + length;
    return true;
}

std::string ascii(const std::u16string &text)
{
    std::string out;
    // Characters outside ASCII become '?', so such a key cannot pass for one of the plain names it
    // is compared with.
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}
