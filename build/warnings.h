// Warnings: what the packer packs all the same but a person should know.
// With --strict they are errors, and nothing is written.
#pragma once
#include <string>
#include <vector>

// Prints each warning on standard error. With strict, any warning fails:
// false, with a message saying so (the warnings themselves are printed).
bool report_warnings(const std::vector<std::string> &warnings, bool strict, std::string &error);
