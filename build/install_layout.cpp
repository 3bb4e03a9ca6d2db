/*
 * Finds installed files from the place of the running executable, going up from
 * PREFIX/bin/quelta-pack to PREFIX and adding a fixed relative path, without testing that the file
 * exists.
 */
#include "install_layout.h"

#include <filesystem>

#include "platform.h"

namespace fs = std::filesystem;

static fs::path own_executable(const char *argv0)
{
    std::string self = own_executable_path();
    std::error_code ec;
    // argv0 counts only when the executable's own path comes back empty.
    return self.empty() ? absolute_path(argv0, ec) : native_path(self);
}

// Joined as text: a relative path would stand for itself in native_path.
static std::string installed_file(const char *argv0, const char *relative)
{
    std::string prefix = utf8_path(own_executable(argv0).parent_path().parent_path());
    return utf8_path(native_path(prefix + "/" + relative));
}

std::string installed_template(const char *argv0)
{
    return installed_file(argv0, "lib/quelta/launcher.exe");
}

std::string installed_run_dll(const char *argv0)
{
    return installed_file(argv0, "lib/quelta/run.dll");
}
