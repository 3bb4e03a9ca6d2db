// Turning an application directory into attached data: the file table, one
// Zstandard frame of all contents, padding and the size trailer.
#pragma once
#include <string>
#include <vector>

#include "dll_path.h"
#include "options.h"
#include "payload/format.h"
#include "summary.h"

struct PackStats {
    size_t files = 0;
    unsigned long long content_size = 0;     // sum of the file sizes
    unsigned long long compressed_size = 0;  // the frame
    unsigned long long length = 0;           // the attached data, L
    std::vector<std::string> inputs;         // files and directories read
    std::vector<SizedName> largest;          // the three largest files
    std::vector<AddedDll> added;             // by --dll-path
};

// Appends one file entry: flags, size, the name and its terminator.
void append_entry(std::string &table, int flags, unsigned long long size, const std::u16string &name);

// Writes the attached data of options.app_dir to path. Refuses bad input with
// a message naming what is wrong; warnings go to standard error at once.
bool write_attached_data(const PackOptions &options, const std::string &path, PackStats &stats, std::string &error);
