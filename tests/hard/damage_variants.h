// Damaged variants of small valid attached data, made deterministically from
// a seed: entries with mutated flags, sizes and names, tables with bytes
// flipped, cut or added, frames cut or corrupted, header lengths moved
// around their boundaries, and bits flipped anywhere. Variant n of a seed is
// always the same bytes, whatever else is asked for.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/payload/attached_builder.h"

// One file entry as the mutations see it: its fields and UTF-16 units.
struct EntryParts {
    uint32_t flags = 0;
    uint64_t size = 0;
    std::vector<uint16_t> name;
    bool name_terminated = true;
    std::vector<uint16_t> extra;  // written when flags has bit 1
    bool extra_terminated = true;
};

// Valid attached data taken apart: its entries and its stream.
struct BaseData {
    const char *what;
    int weight;  // how often variants start from it, relative to the others
    std::vector<EntryParts> entries;
    std::string stream;
};

BaseData base_from_files(const char *what, int weight, const std::vector<File> &files, const std::string &stream);
std::string table_bytes(const std::vector<EntryParts> &entries);

struct Variant {
    uint32_t index = 0;
    std::string data;
    std::string what;  // the mutations applied, for the failure report
};

// The bases: the given application DLL with a few small files, under frames
// with and without checksum, one whose contents straddle the decoder's and
// the writer's buffers, a lone empty file and an empty table.
std::vector<BaseData> damage_bases(const std::string &dll);
// Those bases whose frames carry a checksum (and the two without contents):
// a launcher built from one of their variants loads an application DLL only
// as the packer wrote it, or cut short or extended by a size field.
std::vector<BaseData> checked_bases(const std::string &dll);

Variant make_variant(const std::vector<BaseData> &bases, uint64_t seed, uint32_t index);
