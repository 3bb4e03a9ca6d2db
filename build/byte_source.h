// Bytes at an offset of a file or a buffer, for the readers of packed
// executables (--list, the tests), which never load a whole image.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

// False when the bytes asked for are not all there.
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

// An open file; size is set by open_file_source.
struct FileSource : ByteSource {
    FILE *file = nullptr;
    bool read(uint64_t offset, size_t length, std::string &out) const override;
};

bool open_file_source(const std::string &path, FileSource &source);
