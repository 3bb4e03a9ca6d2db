// Test-side builder of attached data, byte by byte: file entries (well formed
// or damaged), zstd frames of chosen kinds, and the header, padding and size
// trailer around them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// Little-endian pieces.
std::string le32(uint32_t value);
std::string le64(uint64_t value);
// UTF-16LE code units of text, with the terminator unless told otherwise.
std::string utf16(const std::wstring &text, bool terminated = true);

// One file entry; extra is written (after name) when flags has bit 1.
std::string entry(uint32_t flags, uint64_t size, const std::wstring &name,
                  const std::wstring &extra = std::wstring());

struct FrameKind {
    int level = 3;
    bool checksum = false;
    bool content_size = true;
    // 0: the library's choice for the content; otherwise this window, and
    // the frame is streamed without a content size (as a packer streaming
    // its files writes it).
    int window_log = 0;
};
std::string frame(const std::string &content, const FrameKind &kind = FrameKind());
// The kind of frame a packer writes: window 2^27, no content size, a
// content checksum (unless told otherwise).
FrameKind packer_kind(bool checksum = true);
// The frame a packer writes: window 2^27 (descriptor 0x88), no content size,
// a content checksum.
std::string packer_frame(const std::string &content);
// A skippable frame: magic 0x184D2A50 plus nibble (0 to 15), the payload's
// length, the payload.
std::string skippable_frame(const std::string &payload, uint32_t nibble);

struct Layout {
    // Header fields; by default the real lengths of table and stream.
    bool has_table_size = false;
    uint64_t table_size = 0;
    bool has_compressed_size = false;
    uint64_t compressed_size = 0;
    // Padding to a multiple of 8 and the size trailer.
    bool trailer = true;
};
std::string attached_data(const std::string &table, const std::string &stream, const Layout &layout = Layout());

// A file of the builder: name and contents.
struct File {
    std::wstring name;
    std::string contents;
};
// A well-formed table for the files (the last marked last) and a frame of
// their contents in the same order.
std::string table_of(const std::vector<File> &files);
std::string contents_of(const std::vector<File> &files);
std::string attached_files(const std::vector<File> &files, const FrameKind &kind = FrameKind());

// Deterministic bytes: half of them random, half runs, so that frames hold
// both raw and compressed blocks.
std::string test_bytes(size_t count, uint32_t seed);
