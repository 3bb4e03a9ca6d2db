// The build settings of a packed launcher and their defaults: the one place
// they come from. They feed the version resource, the manifest and the
// settings block of the .quelta section alike.
#pragma once
#include <string>

struct BuildSettings {
    std::string company = "Quelta";
    std::string product = "QueltaApp";
    std::string description = "Application packed by Quelta";
    std::string version = "1.2.0.0";
    // LegalCopyright of the version resource; none when empty.
    std::string copyright;
    // Expanded at run time by the launcher, in the parent and in the child.
    std::string target_spec = "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    // The manifest's requestedExecutionLevel.
    std::string execution_level = "requireAdministrator";
};

// "A.B.C.D", each part a decimal number from 0 to 65535.
bool parse_version(const std::string &text, unsigned parts[4]);
