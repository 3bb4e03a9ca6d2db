// Reading back the attached data that quelta-pack wrote (--data-out): the
// file table and where the compressed frame lies.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct AttachedEntry {
    std::string name;  // relative path, '/' separated
    uint64_t size = 0;
};

struct AttachedData {
    std::vector<AttachedEntry> entries;
    uint64_t table_size = 0;
    uint64_t frame_offset = 0;
    uint64_t frame_size = 0;
    uint64_t length = 0;
};

bool read_attached_data(const std::string &path, AttachedData &data, std::string &error);
// Copies the compressed frame out of the attached data file.
bool write_frame(const std::string &attached_path, const AttachedData &data, const std::string &out,
                 std::string &error);
// Concatenates the files of dir in table order (what the frame holds) and
// gives a digest of those bytes (64-bit FNV-1a), the payload's fingerprint.
bool write_concatenation(const std::string &dir, const AttachedData &data, const std::string &out, uint64_t &digest,
                         std::string &error);
