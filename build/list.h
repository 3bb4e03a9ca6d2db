// Reading a packed executable back: its attached data, found in the image's
// ".quelta" section, with the header, the file table and the frame checked
// as the launcher will check them.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// Bytes at an offset of some file or buffer; false when they are not all there.
struct ByteSource {
    uint64_t size = 0;
    virtual bool read(uint64_t offset, size_t length, std::string &out) const = 0;
    virtual ~ByteSource() = default;
};

struct StringSource : ByteSource {
    const std::string &bytes;
    explicit StringSource(const std::string &bytes_in) : bytes(bytes_in) { size = bytes.size(); }
    bool read(uint64_t offset, size_t length, std::string &out) const override;
};

// A window of another source: offsets count from start.
struct SliceSource : ByteSource {
    const ByteSource &whole;
    uint64_t start;
    SliceSource(const ByteSource &whole_in, uint64_t start_in, uint64_t size_in) : whole(whole_in), start(start_in)
    {
        size = size_in;
    }
    bool read(uint64_t offset, size_t length, std::string &out) const override;
};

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

// Finds the ".quelta" section of a PE image and gives its file offset and
// the attached data's length L, read from the size trailer at its end (the
// section may be padded with zeros behind it). False with a message when
// the image is no PE file, has no such section, or the trailer is missing.
bool locate_attached_data(const ByteSource &image, uint64_t &offset, uint64_t &length, std::string &error);

// Checks the attached data of length data.size the way the launcher walks
// it (header, every table rule, the names, what the decoder needs of the
// frame header, then the whole frame and its end) and lists the entries.
// False with what is wrong and where.
bool read_attached_data(const ByteSource &data, AttachedListing &listing, std::string &error);

// A name from the table for a terminator: UTF-8, with control characters and
// unpaired surrogates written as \uXXXX.
std::string printable_name(const std::u16string &name);

// quelta-pack --list: prints the table of the executable at path to out.
// Returns the exit status; problems go to err.
int list_packed_executable(const std::string &path, FILE *out, FILE *err);
