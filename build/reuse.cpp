/*
 * Hashes the attached data file chunk by chunk and builds the --reuse target directory from a
 * digest's text; tree_digest must be filled in before apply_reuse_spec runs, which puts it into
 * the spec as it is.
 */
#include "reuse.h"

#include <stdio.h>

#include "byte_source.h"
#include "fail.h"
#include "payload/digest.h"
#include "sha256.h"

namespace {
constexpr size_t read_chunk = 1u << 20;
}  // namespace

bool attached_data_digest(const std::string &data_path, std::string &text, std::string &error)
{
    FileSource data;
    RETURN_FAIL_IF(!open_file_source(data_path, data), "cannot read " + data_path);
    Sha256State state;
    sha256_begin(state);
    std::string chunk;
    bool read = true;
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB; an empty one skips the loop and gets the
    // digest of no bytes.
    for (uint64_t offset = 0; read && offset < data.size; offset += chunk.size()) {
        size_t take = data.size - offset < read_chunk ? static_cast<size_t>(data.size - offset) : read_chunk;
        read = data.read(offset, take, chunk);
        if (read)
            sha256_update(state, chunk.data(), chunk.size());
    }
    // Closed before the result is checked, so that a failed read doesn't leave the file open.
    fclose(data.file);
    RETURN_FAIL_IF(!read, "cannot read " + data_path);
    unsigned char digest[32];
    sha256_end(state, digest);
    char hex[DIGEST_TEXT_LENGTH + 1];
    format_digest(digest, hex);
    text = hex;
    return true;
}

bool apply_reuse_spec(ExeInputs &exe, std::string &error)
{
    RETURN_FAIL_IF(exe.settings.target_spec != BuildSettings().target_spec,
                   "--reuse names the target directory itself: give it without --target-spec");
    exe.settings.target_spec = reuse_target_spec(exe.settings.tree_digest);
    return true;
}

std::string reuse_target_spec(const std::string &digest)
{
    return "{CACHE_DIR}\\Quelta\\{PRODUCT}\\" + digest;
}
