/*
 * Turns a list of resources into a section by computing where each level of the tree starts, then
 * appending the levels in that same order. The offsets in directory entries are written before
 * their targets exist, so the sizing and the writing loops must agree on sizes and order. Data
 * gathers in a second string while the data entries are written, and is joined on at the end.
 */
#include "resources.h"

#include <algorithm>

#include "byte_writers.h"
#include "pe_layout.h"

namespace {
constexpr size_t directory_size = 16, entry_size = 8, data_entry_size = 16;
// Set in an entry's offset when it leads to another directory; without it the offset leads to a
// data entry.
constexpr uint32_t subdirectory = 0x80000000u;

// A directory with count id entries; the entries follow it.
void append_directory(std::string &out, size_t count)
{
    size_t at = out.size();
    out.append(directory_size, '\0');
    put_u16(out, at + 14, static_cast<uint32_t>(count));
}

void append_entry(std::string &out, uint32_t id, uint32_t offset)
{
    size_t at = out.size();
    out.append(entry_size, '\0');
    put_u32(out, at, id);
    put_u32(out, at + 4, offset);
}
}  // namespace

std::string build_resource_section(std::vector<ResourceItem> resources, uint32_t rva)
{
    // Resources of one type must be neighbours: the list of types and the grouping below both rely
    // on it.
    std::stable_sort(resources.begin(), resources.end(), [](const ResourceItem &a, const ResourceItem &b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    });
    std::vector<uint32_t> types;
    for (const ResourceItem &r : resources)
        if (types.empty() || types.back() != r.type)
            types.push_back(r.type);

    // Sizes first: the root, one directory per type, one per resource (its
    // languages), then the data entries; the data after them.
    size_t n = resources.size();
    // One icon and one manifest make 2 types: type directories start at 16 + 2 * 8 = 32, language
    // directories at 32 + 2 * 24 = 80, data entries at 80 + 2 * 24 = 128 and data at 128 + 2 * 16
    // = 160.
    size_t type_dirs_at = directory_size + entry_size * types.size();
    size_t id_dirs_size = 0;
    for (uint32_t type : types) {
        size_t ids = static_cast<size_t>(std::count_if(resources.begin(), resources.end(),
                                                       [type](const ResourceItem &r) { return r.type == type; }));
        id_dirs_size += directory_size + entry_size * ids;
    }
    size_t language_dirs_at = type_dirs_at + id_dirs_size;
    size_t data_entries_at = language_dirs_at + (directory_size + entry_size) * n;
    size_t data_at = data_entries_at + data_entry_size * n;

    std::string out;
    append_directory(out, types.size());
    size_t next_type_dir = type_dirs_at;
    for (uint32_t type : types) {
        append_entry(out, type, subdirectory | static_cast<uint32_t>(next_type_dir));
        size_t ids = static_cast<size_t>(std::count_if(resources.begin(), resources.end(),
                                                       [type](const ResourceItem &r) { return r.type == type; }));
        next_type_dir += directory_size + entry_size * ids;
    }
    size_t index = 0;
    for (uint32_t type : types) {
        size_t first = index;
        while (index < n && resources[index].type == type)
            ++index;
        append_directory(out, index - first);
        for (size_t i = first; i < index; ++i)
            append_entry(out, resources[i].id,
                         subdirectory | static_cast<uint32_t>(language_dirs_at + (directory_size + entry_size) * i));
    }
    for (size_t i = 0; i < n; ++i) {
        append_directory(out, 1);
        append_entry(out, 0, static_cast<uint32_t>(data_entries_at + data_entry_size * i));
    }
    // Each resource's data starts 8-aligned.
    size_t offset = align_up(data_at, 8);
    std::string data(offset - data_at, '\0');
    for (const ResourceItem &r : resources) {
        size_t at = out.size();
        out.append(data_entry_size, '\0');
        // An address in the image, hence the added rva; the offsets in the directories count from
        // the section's start.
        put_u32(out, at, rva + static_cast<uint32_t>(offset));
        put_u32(out, at + 4, static_cast<uint32_t>(r.data.size()));
        // Five bytes at offset 160 give an end of 168, so three zeros follow; the recorded size
        // stays 5.
        size_t end = align_up(offset + r.data.size(), 8);
        data += r.data;
        data.append(end - offset - r.data.size(), '\0');
        offset = end;
    }
    return out + data;
}
