// The small inputs generated per packed launcher: an assembler file that
// places the attached data and the build settings in read-only data, and a
// resource script with the manifest and the version information.
#pragma once
#include <string>

#include "settings.h"

// Settings must be valid UTF-8 and the version valid; false with a message.
bool write_data_assembly(const std::string &path, const std::string &data_path,
                         unsigned long long data_length, const BuildSettings &settings,
                         std::string &error);
// icon_path: an .ico file for the icon resource, or empty for none.
bool write_resource_script(const std::string &path, const std::string &manifest_path,
                           const std::string &icon_path, const BuildSettings &settings, std::string &error);
bool write_manifest(const std::string &path, std::string &error);
