// A look at the file packed as the application DLL: the launcher loads it
// with LoadLibrary in a 64-bit x86 process and calls its export run_code.
#pragma once
#include <string>
#include <vector>

// What makes the file at path unfit as the application DLL, one message per
// problem; none when it is a 64-bit x86 DLL that exports "run_code". Only
// headers and the export table are read.
std::vector<std::string> application_dll_problems(const std::string &path);
