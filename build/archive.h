// Turning an application directory into attached data: the file table, one
// Zstandard frame of all contents, padding and the size trailer.
#pragma once
#include <string>

#include "options.h"

// Writes the attached data of options.app_dir to path and gives its length.
// Refuses bad input with a message naming what is wrong.
bool write_attached_data(const PackOptions &options, const std::string &path,
                         unsigned long long &length, std::string &error);
