// The files of an application directory, checked and put in table order.
#pragma once
#include <string>
#include <vector>

#include "exclude.h"

struct PackEntry {
    std::string path;     // where to read it on this machine
    std::string shown;    // its relative path as spelled here, for messages
    std::u16string name;  // its name in the file table: UTF-16, backslashes
    unsigned long long size = 0;
    // Made by the packer (the run record): packed from these bytes, not
    // from a file at path.
    bool generated = false;
    std::string contents;
};

struct PackTree {
    // main.dll first, then every other regular file by name, compared as
    // UTF-16 code units (so the order is the same on every machine).
    std::vector<PackEntry> entries;
    unsigned long long total_size = 0;
    std::vector<std::string> warnings;
    // Every directory walked, app_dir first (for dependency lists: a file
    // added or removed changes its directory).
    std::vector<std::string> directories;
};

// A target directory path of fewer units than this left beside a name draws
// a warning: the launcher fails at run time when the target directory, a
// backslash and the name don't fit in max_name_units. The target directory
// is the temporary directory plus about 40 units, often 80 to 120 in all.
constexpr size_t target_directory_allowance = 200;

// Walks app_dir without following links and refuses, with a message naming
// the file: a missing or non-directory app_dir, no main.dll at its top, a
// name Windows can't store (see names.h) or longer than the table holds, two
// names that differ only in letter case, a name that could be the generated
// short name of an entry made before it in its directory (names.h), a link
// or special file, anything that can't be read. Directories without files
// are left out with a warning. What exclude matches is left out unread (see
// exclude.h), unless it is main.dll: that is refused. With application_dll
// false (--run) no main.dll is looked for: every file is ordered by name,
// and the caller puts the program-starting DLL first.
bool scan_app_dir(const std::string &app_dir, const std::vector<ExcludePattern> &exclude, PackTree &tree,
                  std::string &error, bool application_dll = true);
