/*
 * Checks where the packer is told to write, and sets a message and returns false for an output
 * that would harm the run. The checks go from cheap to costly: check_output_paths looks at
 * folders, check_distinct_files compares outputs with each other and with the named inputs, and
 * check_outputs_outside_tree needs the entries of APP_DIR. The later ones rely on the first having
 * found each output's folder, since an output not made yet is identified through it. An empty path
 * means the option wasn't given and is skipped throughout.
 */
#include "output_path_check.h"

#include <filesystem>

#include "file_id.h"
#include "platform.h"

namespace fs = std::filesystem;

// Whether path lies below dir. The folder path is in is resolved (links,
// "..") and each folder above it compared with dir as the same file, so
// letter case, links and "..", ways to spell one folder differently, don't
// matter.
static bool lies_inside(const fs::path &path, const fs::path &dir)
{
    std::error_code ec;
    // canonical needs a folder that exists, which check_one tests before it calls this. The last
    // name of path stays unresolved, so an output that is itself a link into APP_DIR isn't noticed
    // here; check_outputs_outside_tree finds that one.
    fs::path folder = fs::canonical(fs::absolute(path, ec).parent_path(), ec);
    if (ec)
        return false;
    for (fs::path up = folder; !up.empty(); up = up.parent_path()) {
        if (fs::equivalent(up, dir, ec))
            return true;
        // The root is its own parent, so without this stop the walk up would not end.
        if (up == up.parent_path())
            break;
    }
    return false;
}

static bool check_one(const std::string &what, const std::string &output, const PackOptions &options,
                      std::string &error)
{
    if (output.empty())
        return true;
    fs::path path = native_path(output);
    std::error_code ec;
    // Made absolute first, because a bare name such as "app.exe" has an empty parent path, which
    // is no directory.
    fs::path folder = fs::absolute(path, ec).parent_path();
    if (!ec && !fs::is_directory(folder, ec)) {
        error = "cannot write " + what + " " + output + ": the folder " + utf8_path(folder) + " does not exist";
        return false;
    }
    if (!options.app_dir.empty() && lies_inside(path, native_path(options.app_dir))) {
        error = what + " " + output + " lies inside APP_DIR " + options.app_dir +
                ", where the next run would pack it: write it elsewhere";
        return false;
    }
    return true;
}

bool check_output_paths(const PackOptions &options, std::string &error)
{
    // The first output refused ends the chain, so error holds the message for that one.
    return check_one("the executable", options.output, options, error) &&
           check_one("--data-out", options.data_out, options, error) &&
           check_one("--depfile", options.depfile, options, error);
}

namespace {
// What a path names: the file there, or, for a file not made yet, the name
// in its folder (which check_output_paths found to exist).
struct PathIdentity {
    bool exists = false;
    // The file's own id when exists is true, otherwise the id of the folder it would be made in;
    // two identities compare rightly only together with exists.
    FileId id;
    // Filled by identify just for a file not made yet, where the folder's id alone can't tell two
    // names apart.
    std::string leaf;
};

struct NamedPath {
    std::string what;  // the option, for messages
    std::string path;
};
}  // namespace

static bool identify(const std::string &path, PathIdentity &identity)
{
    identity.exists = file_id(path, identity.id);
    if (identity.exists)
        return true;
    std::error_code ec;
    fs::path absolute = fs::absolute(native_path(path), ec);
    identity.leaf = utf8_path(absolute.filename());
    return !ec && file_id(utf8_path(absolute.parent_path()), identity.id);
}

static bool same_file(const PathIdentity &a, const PathIdentity &b)
{
    // With differing exists the ids mean different things: an existing folder "out" and a new
    // "out/a.bin" both carry the id of "out" and still aren't one file.
    if (a.exists != b.exists || !(a.id == b.id))
        return false;
    return a.exists || same_name_in_folder(a.leaf, b.leaf);
}

bool check_distinct_files(const PackOptions &options, const std::string &template_path, std::string &error)
{
    const NamedPath outputs[] = {
        {"the executable", options.output}, {"--data-out", options.data_out}, {"--depfile", options.depfile}};
    const NamedPath inputs[] = {
        {"APP_DIR", options.app_dir},
        {options.template_path.empty() ? "the launcher template" : "--template", template_path},
        {"--icon", options.icon},
        {"--data-in", options.data_in}};
    // Points into the outputs array above, which lives as long as this vector. An output is added
    // after passing its checks, so the third is compared with both earlier ones and no pair is
    // tested twice.
    std::vector<std::pair<const NamedPath *, PathIdentity>> seen;
    for (const NamedPath &output : outputs) {
        PathIdentity identity;
        if (output.path.empty() || !identify(output.path, identity))
            continue;
        for (const auto &earlier : seen) {
            if (!same_file(earlier.second, identity))
                continue;
            error = earlier.first->what + " " + earlier.first->path + " and " + output.what + " " + output.path +
                    " are the same file: each output needs a file of its own";
            return false;
        }
        for (const NamedPath &input : inputs) {
            PathIdentity read;
            // An input without an id is passed over; reporting it is not this check's task.
            if (input.path.empty() || !file_id(input.path, read.id))
                continue;
            read.exists = true;
            if (!same_file(read, identity))
                continue;
            error = output.what + " " + output.path + " is the same file as " + input.what + " " + input.path +
                    ", an input it would overwrite: write it elsewhere";
            return false;
        }
        seen.emplace_back(&output, identity);
    }
    return true;
}

bool check_outputs_outside_tree(const PackOptions &options, const std::vector<PackEntry> &entries,
                                std::string &error)
{
    const NamedPath outputs[] = {
        {"the executable", options.output}, {"--data-out", options.data_out}, {"--depfile", options.depfile}};
    for (const NamedPath &output : outputs) {
        FileId id;
        // An output that doesn't exist yet can't be a link to a file of the tree, so the entries
        // are gone through just for those that do.
        if (output.path.empty() || !file_id(output.path, id))
            continue;
        for (const PackEntry &entry : entries) {
            FileId read;
            if (!file_id(entry.path, read) || !(read == id))
                continue;
            error = output.what + " " + output.path + " is the same file as '" + entry.shown +
                    "' of APP_DIR (a link), an input it would overwrite: write it elsewhere";
            return false;
        }
    }
    return true;
}
