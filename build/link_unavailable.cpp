// The Windows packer's stand-in for link.cpp, which runs the mingw-w64
// toolchain: that toolchain is not there on Windows. This build writes the
// attached data (--data-out) but no executable, and says so. It goes once
// the packer writes the executable from a launcher template itself.
#include <stdio.h>

#include "link.h"

bool find_toolchain(const char *, Toolchain &, std::string &)
{
    return true;
}

std::vector<std::string> toolchain_inputs(const Toolchain &)
{
    return {};
}

bool link_launcher(const Toolchain &, const std::string &, unsigned long long, const BuildSettings &,
                   const std::string &, const std::vector<std::string> &link_extra, const std::string &output,
                   std::string &error)
{
    if (!link_extra.empty()) {
        error = "--link-extra needs the mingw-w64 toolchain, which this build of the packer does not run";
        return false;
    }
    fprintf(stderr, "quelta-pack: warning: this build writes only the attached data (--data-out), not %s\n",
            output.c_str());
    return true;
}
