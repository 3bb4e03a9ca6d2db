#include "extract.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <map>

#include "attached_reader.h"
#include "fail.h"
#include "frame_check.h"
#include "list.h"
#include "names.h"
#include "packed_image.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

struct Target {
    fs::path path;  // below the directory
    uint64_t size = 0;
};

// Where each entry goes: its components below dir. The table's names were
// checked by the launcher's rules (no empty, "." or ".." component, no
// separator or drive inside one), so every path stays below dir. A folder
// is spelt as the first entry in it spells it (Windows keeps the case it
// was made with). Refused here as well: two names that Windows takes for
// one (the launcher's second create would fail), a file where a folder is
// and a name that has no UTF-8 form.
bool plan_targets(const AttachedListing &listing, const fs::path &dir, std::vector<Target> &targets,
                  std::string &error)
{
    std::map<std::u16string, size_t> files;      // upper-case name, entry number
    std::map<std::u16string, fs::path> folders;  // upper-case name, its path
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const ListedEntry &entry = listing.entries[i];
        std::string where = "entry " + std::to_string(i + 1) + " (" + printable_name(entry.name) + ")";
        Target target;
        target.path = dir;
        target.size = entry.size;
        for (size_t start = 0;;) {
            size_t end = entry.name.find(u'\\', start);
            std::u16string part = entry.name.substr(start, end == std::u16string::npos ? end : end - start);
            // printable_name writes an unpaired surrogate as \uXXXX; no
            // component the rules accept holds a backslash otherwise.
            std::string utf8 = printable_name(part);
            RETURN_FAIL_IF(utf8.find('\\') != std::string::npos,
                           where + ": the name holds an unpaired surrogate, which no file name here can");
            target.path /= path_component(utf8);
            if (end == std::u16string::npos)
                break;
            std::u16string folder = upcase(entry.name.substr(0, end));
            auto file = files.find(folder);
            RETURN_FAIL_IF(file != files.end(), where + " lies in a folder that entry " +
                                                    std::to_string(file->second) + " names as a file");
            target.path = folders.emplace(folder, target.path).first->second;
            start = end + 1;
        }
        std::u16string upper = upcase(entry.name);
        RETURN_FAIL_IF(folders.count(upper) > 0, where + " names as a file a folder of an earlier entry");
        auto known = files.emplace(upper, i + 1);
        RETURN_FAIL_IF(!known.second, where + " is, to Windows, the name of entry " +
                                          std::to_string(known.first->second) +
                                          ": the launcher could not unpack both");
        targets.push_back(target);
    }
    return true;
}

// The content, in table order, cut into the planned files.
struct Writer {
    const std::vector<Target> &targets;
    size_t next = 0;  // the target to open after the current one
    FILE *file = nullptr;
    uint64_t left = 0;  // bytes still owed to the open file

    // Opens the next target; ones of no bytes are made and closed at once.
    bool open_next(std::string &error)
    {
        while (file == nullptr && next < targets.size()) {
            const Target &target = targets[next++];
            std::error_code ec;
            fs::create_directories(target.path.parent_path(), ec);
            RETURN_FAIL_IF(ec, "cannot create " + utf8_path(target.path.parent_path()) + ": " + ec.message());
            std::string path = utf8_path(target.path);
            file = open_file(path, "wb");
            RETURN_FAIL_IF(file == nullptr, "cannot write " + path + ": " + strerror(errno));
            left = target.size;
            if (left == 0)
                RETURN_IF_FAILED(close_current(error));
        }
        return true;
    }

    bool close_current(std::string &error)
    {
        bool closed = fclose(file) == 0;
        file = nullptr;
        RETURN_FAIL_IF(!closed, "cannot write " + utf8_path(targets[next - 1].path) + ": " + strerror(errno));
        return true;
    }

    bool write(const char *bytes, size_t size, std::string &error)
    {
        while (size > 0) {
            RETURN_IF_FAILED(open_next(error));
            // The frame was checked to hold exactly the files' bytes.
            RETURN_FAIL_IF(file == nullptr, "the frame holds more than the files' bytes");
            size_t take = left < size ? static_cast<size_t>(left) : size;
            RETURN_FAIL_IF(fwrite(bytes, 1, take, file) != take,
                           "cannot write " + utf8_path(targets[next - 1].path) + ": " + strerror(errno));
            bytes += take;
            size -= take;
            left -= take;
            if (left == 0)
                RETURN_IF_FAILED(close_current(error));
        }
        return true;
    }

    // Every target after the content: what is left has no bytes.
    bool finish(std::string &error)
    {
        RETURN_IF_FAILED(open_next(error));
        RETURN_FAIL_IF(file != nullptr, "the frame ends before the files' bytes do");
        return true;
    }
};

// DIR must be empty or absent, and its parent there.
bool check_destination(const std::string &dir, bool &exists, std::string &error)
{
    std::error_code ec;
    fs::file_status status = fs::symlink_status(native_path(dir), ec);
    exists = status.type() != fs::file_type::not_found;
    if (!exists) {
        fs::path absolute = absolute_path(dir, ec);
        if (!absolute.has_filename())  // "new/": the folder is new, not its last name
            absolute = absolute.parent_path();
        fs::path parent = absolute.parent_path();
        RETURN_FAIL_IF(!fs::is_directory(parent, ec), "cannot extract into " + dir + ": its parent folder " +
                                                          utf8_path(parent) + " does not exist");
        return true;
    }
    RETURN_FAIL_IF(status.type() != fs::file_type::directory,
                   "cannot extract into " + dir + ": it is not a directory");
    RETURN_FAIL_IF(!fs::is_empty(native_path(dir), ec) || ec,
                   "cannot extract into " + dir +
                       ": it is not empty (an empty or new directory is written, never "
                       "one that holds files)");
    return true;
}

bool read_checked(const ByteSource &image, PackedSection &found, AttachedListing &listing, std::string &error)
{
    return locate_attached_data(image, found, error) &&
           read_attached_data(SliceSource(image, found.data_offset, found.data_length), listing, error);
}

// Everything written goes again: the directory's contents, and the
// directory itself when it was made here.
void remove_written(const std::string &dir, bool existed)
{
    std::error_code ec;
    fs::path path = native_path(dir);
    if (!existed) {
        fs::remove_all(path, ec);
        return;
    }
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path(), ec);
}

bool extract(const FileSource &image, const std::string &dir, bool existed, AttachedListing &listing,
             std::string &error)
{
    PackedSection found;
    RETURN_IF_FAILED(read_checked(image, found, listing, error));
    std::vector<Target> targets;
    RETURN_IF_FAILED(plan_targets(listing, native_path(dir), targets, error));

    std::error_code ec;
    fs::create_directory(native_path(dir), ec);
    RETURN_FAIL_IF(ec, "cannot create " + dir + ": " + ec.message());
    Writer writer{targets};
    SliceSource data(image, found.data_offset, found.data_length);
    bool written = check_frame_complete(data, listing, error,
                                        [&writer](const char *bytes, size_t size, std::string &why) {
                                            return writer.write(bytes, size, why);
                                        }) &&
                   writer.finish(error);
    if (writer.file != nullptr)
        fclose(writer.file);
    writer.file = nullptr;
    if (!written)
        remove_written(dir, existed);
    return written;
}

}  // namespace

int extract_packed_executable(const std::string &path, const std::string &dir, FILE *err)
{
    bool existed = false;
    std::string error;
    if (!check_destination(dir, existed, error)) {
        fprintf(err, "quelta-pack: %s\n", error.c_str());
        return 1;
    }
    FileSource image;
    if (!open_packed_executable(path, "extract", image, err))
        return 1;
    AttachedListing listing;
    bool ok = extract(image, dir, existed, listing, error);
    fclose(image.file);
    if (!ok) {
        fprintf(err, "quelta-pack: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    size_t files = listing.entries.size();
    fprintf(err, "quelta-pack: %s: %llu %s, %llu bytes, written into %s\n", path.c_str(),
            static_cast<unsigned long long>(files), files == 1 ? "file" : "files",
            static_cast<unsigned long long>(listing.total_size), dir.c_str());
    return 0;
}
