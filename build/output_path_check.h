// Where the packer writes, checked before it reads anything: each output
// (the executable, --data-out, --depfile) in a folder that exists, and none
// inside APP_DIR, where the next run would pack it (and the run after that
// the executable holding it).
#pragma once
#include <string>

#include <vector>

#include "options.h"
#include "tree.h"

bool check_output_paths(const PackOptions &options, std::string &error);

// After check_output_paths: false with a message naming both when two
// outputs are one file, or an output is one of the inputs named on the
// command line (APP_DIR itself, the template, --icon, --data-in). Paths are
// compared as files (file_id.h), also an output not made yet,
// through its folder.
bool check_distinct_files(const PackOptions &options, const std::string &template_path, std::string &error);

// Once APP_DIR has been walked: false with a message when an output that
// exists already is one of its files (a hard or symbolic link to it).
bool check_outputs_outside_tree(const PackOptions &options, const std::vector<PackEntry> &entries,
                                std::string &error);
