// The two resources every packed launcher carries: the version information
// (from the build settings) and the application manifest.
#pragma once
#include <string>

#include "settings.h"

// VS_VERSIONINFO: the fixed part (file and product version from
// settings.version, flags mask 0x3f, VOS__WINDOWS32, VFT_APP), one string
// table "000004b0" (CompanyName, ProductName, FileDescription,
// ProductVersion, FileVersion, OriginalFilename, InternalName, and
// LegalCopyright when settings.copyright is not empty) and the
// translation 0x0000/0x04b0. False when a setting is not valid UTF-8 or the
// version is not A.B.C.D.
bool version_info_resource(const BuildSettings &settings, std::string &out, std::string &error);

// The manifest (UTF-8 XML) asking for settings.execution_level.
std::string manifest_resource(const BuildSettings &settings);
