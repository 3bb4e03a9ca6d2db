#include "output_path_check.h"

#include <filesystem>

#include "platform.h"

namespace fs = std::filesystem;

// Whether the absolute path lies below dir. Each folder above it is compared
// with dir as the same file, so letter case, links and "..", ways to spell
// one folder differently, don't matter.
static bool lies_inside(const fs::path &absolute, const fs::path &dir)
{
    std::error_code ec;
    for (fs::path up = absolute.parent_path(); !up.empty(); up = up.parent_path()) {
        if (fs::equivalent(up, dir, ec))
            return true;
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
    std::error_code ec;
    fs::path path = absolute_path(output, ec);
    fs::path folder = path.parent_path();
    if (!ec && !fs::is_directory(folder, ec)) {
        error = "cannot write " + what + " " + output + ": the folder " + utf8_path(folder) + " does not exist";
        return false;
    }
    if (!ec && !options.app_dir.empty() && lies_inside(path, native_path(options.app_dir))) {
        error = what + " " + output + " lies inside APP_DIR " + options.app_dir +
                ", where the next run would pack it: write it elsewhere";
        return false;
    }
    return true;
}

bool check_output_paths(const PackOptions &options, std::string &error)
{
    return check_one("the executable", options.output, options, error) &&
           check_one("--data-out", options.data_out, options, error) &&
           check_one("--depfile", options.depfile, options, error);
}
