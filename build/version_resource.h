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
// translation 0x0000/0x04b0. False when a setting is not valid UTF-8, the
// version is not A.B.C.D or the resource is longer than its 16-bit length
// field can say (out then holds it all the same).
bool version_info_resource(const BuildSettings &settings, std::string &out, std::string &error);

// The largest version resource: every node's wLength is 16 bits, the
// outermost counting all the others.
constexpr size_t version_resource_limit = 0xFFFF;

// Before anything is written: false with a message when the version
// resource can't be made; for one too long, the message names the option
// that takes the most room and the length that would fit.
bool check_version_strings(const BuildSettings &settings, std::string &error);

// The manifest (UTF-8 XML) asking for settings.execution_level.
std::string manifest_resource(const BuildSettings &settings);
