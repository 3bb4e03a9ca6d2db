// Which file a path names, as the file system tells files apart: device and
// inode on POSIX, volume serial number and file index on Windows. Two paths
// with the same id are one file, however differently they are spelled
// (letter case, "..", links, short names, hard links).
#pragma once
#include <stdint.h>

#include <string>

struct FileId {
    uint64_t volume = 0, index_high = 0, index = 0;
    bool operator==(const FileId &other) const
    {
        return volume == other.volume && index_high == other.index_high && index == other.index;
    }
};

// False when nothing is at path (links followed) or it can't be looked at.
bool file_id(const std::string &path, FileId &id);

// Whether two names of one folder are the same name to its file system
// (on Windows without regard to letter case or trailing dots and spaces).
bool same_name_in_folder(const std::string &a, const std::string &b);
