// Where the installed packer finds the launcher template: the prefix holds
// bin/quelta-pack and lib/quelta/launcher.exe, and may be moved as a whole.
#pragma once
#include <string>

// PREFIX/lib/quelta/launcher.exe for the packer at PREFIX/bin.
std::string installed_template(const char *argv0);
