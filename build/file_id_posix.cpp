/*
 * Tells files apart with stat, which follows links, and compares names byte for byte, so letter
 * case counts.
 */
#include <sys/stat.h>

#include "file_id.h"

bool file_id(const std::string &path, FileId &id)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return false;
    id.volume = static_cast<uint64_t>(status.st_dev);
    id.index_high = 0;
    id.index = static_cast<uint64_t>(status.st_ino);
    return true;
}

bool same_name_in_folder(const std::string &a, const std::string &b)
{
    return a == b;
}
