#include "install_layout.h"

#include <filesystem>

namespace fs = std::filesystem;

static fs::path own_executable(const char *argv0)
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = fs::absolute(argv0, ec);
    return self;
}

std::string installed_template(const char *argv0)
{
    return (own_executable(argv0).parent_path().parent_path() / "lib" / "quelta" / "launcher.exe").string();
}
