// --reuse: the target spec of a reusable tree, named by the attached data's
// digest (payload/digest.h).
#pragma once
#include <string>

#include "write_exe.h"

// Reads the attached data at exe.data_path and sets the target spec to
// {CACHE_DIR}\Quelta\{PRODUCT}\<digest>. False with a message when the data
// can't be read or a --target-spec was given as well.
bool apply_reuse_spec(ExeInputs &exe, std::string &error);

// {CACHE_DIR}\Quelta\{PRODUCT}\<digest>.
std::string reuse_target_spec(const std::string &digest);
