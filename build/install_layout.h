// Where the installed packer finds the launcher template and the
// program-starting DLL: the prefix holds bin/quelta-pack,
// lib/quelta/launcher.exe and lib/quelta/run.dll, and may be moved as a
// whole.
#pragma once
#include <string>

// PREFIX/lib/quelta/launcher.exe for the packer at PREFIX/bin.
std::string installed_template(const char *argv0);
// PREFIX/lib/quelta/run.dll, which --run packs as main.dll.
std::string installed_run_dll(const char *argv0);
