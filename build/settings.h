// The build settings of a packed launcher and their defaults: the one place
// they come from. They feed the version resource, the manifest and the
// settings block of the .quelta section alike.
#pragma once
#include <string>

struct BuildSettings {
    std::string company = "Quelta";
    std::string product = "QueltaApp";
    // Set by --product; without it {PRODUCT} in a target path is the output
    // file's base name (settings_check.h).
    bool product_given = false;
    std::string description = "Application packed by Quelta";
    std::string version = "1.2.0.0";
    // LegalCopyright of the version resource; none when empty.
    std::string copyright;
    // Expanded at run time by the launcher, in the parent and in the child.
    std::string target_spec = "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    // The manifest's requestedExecutionLevel.
    std::string execution_level = "requireAdministrator";
    // The attached data's digest (payload/format.h), set by the packer once
    // the data is written.
    std::string tree_digest;
};

// "A.B.C.D", each part a decimal number from 0 to 65535.
bool parse_version(const std::string &text, unsigned parts[4]);
