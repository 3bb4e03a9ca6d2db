// The DLLs that the DLLs and programs of an application import, checked
// against the tree and against what Windows provides: an import found in
// neither stops the application at its start ("module not found").
#pragma once
#include <string>
#include <vector>

#include "tree.h"

// Whether Windows itself provides the DLL of this name (any letter case):
// a DLL of its system directory or an API set (api-ms-win-*, ext-ms-win-*).
// The MinGW and Visual C++ runtime DLLs are not among them.
bool is_system_dll(const std::string &name);

// One warning for each DLL that a .dll or .exe of the tree imports (at load
// time or delay-loaded) and that is neither a system DLL nor a file of the
// tree where the loader looks: beside the importer, and for a DLL also at the
// tree's top (main.dll's directory, which the launcher adds to the search; a
// program started from the tree does not get it). Files that are not PE
// images are passed over.
std::vector<std::string> missing_import_warnings(const PackTree &tree);

// The same findings as data, for --dll-path: which DLL, who imports it, and
// the directory of the tree (a table name, "" for the top) where the
// loader would find it: beside the importer.
struct MissingImport {
    std::string name;           // as the import table spells it
    std::string importer;       // the importer's relative path, as shown
    std::u16string directory;   // where it belongs in the tree
    bool from_program = false;  // the importer is an .exe
};
std::vector<MissingImport> missing_imports(const PackTree &tree, std::vector<std::string> &unreadable);
