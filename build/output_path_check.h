// Where the packer writes, checked before it reads anything: each output
// (the executable, --data-out, --depfile) in a folder that exists, and none
// inside APP_DIR, where the next run would pack it (and the run after that
// the executable holding it).
#pragma once
#include <string>

#include "options.h"

bool check_output_paths(const PackOptions &options, std::string &error);
