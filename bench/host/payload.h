// A synthetic packaged application, generated deterministically from a seed:
// main.dll first, then PE-like binaries, text and source files, structured
// data and already-compressed blobs, a few large files and many small ones,
// up to four directory levels deep.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum class ContentKind { binary, text, data, compressed };

struct PayloadFile {
    std::string path;  // relative, '/' separated
    uint64_t size = 0;
    ContentKind kind = ContentKind::binary;
    uint64_t seed = 0;
    uint32_t family = 0;  // binaries of one family share their code idioms
};

struct PayloadPlan {
    std::vector<PayloadFile> files;  // main.dll not included
    uint64_t seed = 0;
};

// About file_count files (main.dll included) of about total_bytes in all.
PayloadPlan plan_payload(uint64_t seed, uint64_t total_bytes, int file_count);

// A tree of about file_count small files (main.dll included) of about
// total_bytes in all, shaped like a source distribution: folders nested up
// to four levels below the top, sources, headers, text, data, a few small
// binaries and images, sizes spread around a few tens of kilobytes.
PayloadPlan plan_tree(uint64_t seed, uint64_t total_bytes, int file_count);

// Writes main.dll (a copy of main_dll) and every planned file below dir,
// which must not exist yet or be empty.
bool write_payload(const PayloadPlan &plan, const std::string &dir, const std::string &main_dll, std::string &error);
