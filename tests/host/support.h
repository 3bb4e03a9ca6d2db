// Host test support: running the packer, making trees of files, and reading
// attached data back with a reader of the tests' own.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct PackRun {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

// Runs program (default: the packer under test) with args; prefix goes in
// front (for instance a wrapper that drops privileges).
PackRun run_pack(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {},
                 const std::string &program = QUELTA_PACK);

// A fresh directory, removed with its contents when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string &relative) const { return path + "/" + relative; }
};

// Writes bytes to path, creating the parent directories.
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
std::string fixture(const std::string &name);  // a built PE fixture's path
// Every path below dir, relative, sorted ("" for none).
std::vector<std::string> list_tree(const std::string &dir);
// Makes levels of nested directories below root, each named by 250 copies
// of one letter, and gives their relative path (251 units a level, less one).
std::string make_deep_directory(const std::string &root, int levels);
bool contains(const std::string &text, const std::string &part);

// A little-endian field of an image read into a string (a failure, and 0,
// past its end).
uint16_t image_u16(const std::string &image, size_t at);
uint32_t image_u32(const std::string &image, size_t at);
// Where a PE image's headers lie: the PE signature (at e_lfanew), the
// optional header after the file header, the section table after the
// optional header; and the number of sections.
struct PeHeaders {
    size_t pe = 0, optional = 0, sections = 0, count = 0;
};
PeHeaders pe_headers(const std::string &image);

// Deterministic bytes of mixed kinds: text-like runs, noise and zeros.
std::string mixed_bytes(size_t size, uint64_t seed);

// UTF-8 to UTF-16, for the expected names.
std::u16string to_u16(const std::string &utf8);

struct TableEntry {
    uint32_t flags = 0;
    uint64_t size = 0;
    std::u16string name;
};

struct Attached {
    uint64_t table_size = 0, compressed_size = 0;
    std::vector<TableEntry> entries;
    uint64_t stream_at = 0;   // offset of the frame in the attached data
    uint64_t trailer_at = 0;  // offset of the size trailer
};

// Reads the header and table; false with why when they break the layout:
// header fields, entries back to back up to the one marked last, zero
// padding to a multiple of 8, a trailer holding its own offset, nothing after.
bool parse_attached(const std::string &data, Attached &attached, std::string &why);

// Decompresses the frame of data with a default decoder (window limit
// 2^27 + 1, as the launcher's), handing each piece to sink.
template <typename Sink>
bool decompress_stream(const std::string &data, const Attached &attached, Sink sink, std::string &why);
bool decompress_stream_to(const std::string &data, const Attached &attached,
                          void (*sink)(void *context, const char *bytes, size_t size), void *context,
                          std::string &why);
template <typename Sink>
bool decompress_stream(const std::string &data, const Attached &attached, Sink sink, std::string &why)
{
    return decompress_stream_to(
        data, attached,
        [](void *context, const char *bytes, size_t size) { (*static_cast<Sink *>(context))(bytes, size); }, &sink,
        why);
}
