#include "reuse.h"

#include <stdio.h>

#include "byte_source.h"
#include "fail.h"
#include "payload/digest.h"

namespace {
constexpr size_t read_chunk = 1u << 20;
}  // namespace

// Hashes length bytes of source from offset on, a chunk at a time: a
// range is only a few kilobytes unless the data is hashed whole.
static bool digest_range(const FileSource &source, uint64_t offset, uint64_t length, uint64_t &hash)
{
    std::string chunk;
    while (length > 0) {
        size_t take = length < read_chunk ? static_cast<size_t>(length) : read_chunk;
        if (!source.read(offset, take, chunk))
            return false;
        hash = digest_bytes(hash, reinterpret_cast<const unsigned char *>(chunk.data()), take);
        offset += take;
        length -= take;
    }
    return true;
}

// The digest of the attached data in source, reading only the ranges it
// covers.
static bool file_digest(const FileSource &source, uint64_t &hash)
{
    std::string header;
    size_t header_length =
        source.size < ATTACHED_HEADER_SIZE ? static_cast<size_t>(source.size) : size_t(ATTACHED_HEADER_SIZE);
    if (!source.read(0, header_length, header))
        return false;
    DigestRanges ranges = digest_ranges(reinterpret_cast<const unsigned char *>(header.data()), source.size);
    hash = DIGEST_BASIS;
    return digest_range(source, 0, ranges.head_length, hash) &&
           digest_range(source, ranges.tail_offset, ranges.tail_length, hash);
}

bool apply_reuse_spec(ExeInputs &exe, std::string &error)
{
    RETURN_FAIL_IF(exe.settings.target_spec != BuildSettings().target_spec,
                   "--reuse names the target directory itself: give it without --target-spec");
    FileSource data;
    RETURN_FAIL_IF(!open_file_source(exe.data_path, data), "cannot read " + exe.data_path);
    uint64_t hash = 0;
    bool read = file_digest(data, hash);
    fclose(data.file);
    RETURN_FAIL_IF(!read, "cannot read " + exe.data_path);
    char text[DIGEST_TEXT_LENGTH + 1];
    format_digest(hash, text);
    exe.settings.target_spec = reuse_target_spec(text);
    return true;
}

std::string reuse_target_spec(const std::string &digest)
{
    return "{CACHE_DIR}\\Quelta\\{PRODUCT}\\" + digest;
}
