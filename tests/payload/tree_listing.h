// Reading back what an unpacking left on disk.
#pragma once
#include <string>
#include <vector>

// Every regular file below root, as sorted relative names with backslashes.
std::vector<std::wstring> list_files(const std::wstring &root);
