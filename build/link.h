// Linking a launcher: the generated inputs with the prebuilt launcher
// library, through the cross toolchain the library was built with.
#pragma once
#include <string>
#include <vector>

#include "settings.h"

struct Toolchain {
    std::string lib_dir;  // PREFIX/lib/quelta
    std::string cxx;      // the C++ driver that links
    std::string windres;  // the resource compiler
};

// Finds PREFIX/lib/quelta beside the packer (PREFIX/bin/quelta-pack) and
// reads the toolchain settings recorded there; checks that the tools run.
bool find_toolchain(const char *argv0, Toolchain &toolchain, std::string &error);

// The library files a launcher is linked from (for dependency lists).
std::vector<std::string> toolchain_inputs(const Toolchain &toolchain);

// Writes output from the attached data file; icon holds the bytes of a
// checked .ico file, or nothing for no icon. Nothing is left at output on
// failure.
bool link_launcher(const Toolchain &toolchain, const std::string &data_path,
                   unsigned long long data_length, const BuildSettings &settings, const std::string &icon,
                   const std::vector<std::string> &link_extra, const std::string &output,
                   std::string &error);
