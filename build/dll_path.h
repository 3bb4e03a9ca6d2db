// --dll-path DIR: the DLLs that the import check finds missing, taken from
// the first DIR that holds them and packed where the loader finds them
// (beside their importer), each one's own imports followed in turn.
#pragma once
#include <string>
#include <vector>

#include "tree.h"

struct AddedDll {
    std::string shown;     // its path in the tree, as shown
    std::string source;    // where it was taken from
    std::string importer;  // the file that needed it first
};

// Adds entries to the tree (then in table order again, after the first
// `fixed` entries) until nothing missing is found in the directories.
bool gather_missing_dlls(PackTree &tree, size_t fixed, const std::vector<std::string> &directories,
                         std::vector<AddedDll> &added, std::string &error);
