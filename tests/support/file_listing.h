// The files of a directory tree, as an unpacking left them or a test made
// them.
#pragma once
#include <string>
#include <vector>

// Every regular file below root, as sorted relative names with backslashes.
std::vector<std::wstring> list_files(const std::wstring &root);
