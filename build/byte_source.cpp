/*
 * Reads ranges of bytes behind one interface, from a string, a window of another source or an open
 * file, each refusing a range that does not fit its own size.
 */
#include "byte_source.h"
#include "platform.h"

bool StringSource::read(uint64_t offset, size_t length, std::string &out) const
{
    // Written as a subtraction because offset + length could wrap; with size 10 and offset 8, a
    // length of 2 fits and 3 does not.
    if (offset > size || length > size - offset)
        return false;
    out.assign(bytes, static_cast<size_t>(offset), length);
    return true;
}

bool SliceSource::read(uint64_t offset, size_t length, std::string &out) const
{
    if (offset > size || length > size - offset)
        return false;
    return whole.read(start + offset, length, out);
}

bool FileSource::read(uint64_t offset, size_t length, std::string &out) const
{
    if (offset > size || length > size - offset)
        return false;
    out.resize(length);
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(&out[0], 1, length, file) == length;
}

// On success the file stays open; FileSource has no destructor that closes it.
bool open_file_source(const std::string &path, FileSource &source)
{
    source.file = open_file(path, "rb");
    if (source.file == nullptr)
        return false;
    if (fseeko(source.file, 0, SEEK_END) == 0) {
        off_t end = ftello(source.file);
        source.size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    return true;
}
