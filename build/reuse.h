// The attached data's digest, and --reuse: the target spec of a reusable
// tree named by it (payload/digest.h).
#pragma once
#include <string>

#include "write_exe.h"

// The digest's text (payload/format.h: the first half of the SHA-256 of the
// whole file at data_path, in hex). False with a message when the file
// can't be read.
bool attached_data_digest(const std::string &data_path, std::string &text, std::string &error);

// Sets the target spec to {CACHE_DIR}\Quelta\{PRODUCT}\<digest>, the digest
// being exe.settings.tree_digest. False with a message when a --target-spec
// was given as well.
bool apply_reuse_spec(ExeInputs &exe, std::string &error);

// {CACHE_DIR}\Quelta\{PRODUCT}\<digest>.
std::string reuse_target_spec(const std::string &digest);
