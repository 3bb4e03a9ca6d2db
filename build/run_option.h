// --run PROGRAM: an application directory of an ordinary program. The
// launcher's program-starting DLL goes first as main.dll, the run record
// (payload/format.h) second, then APP_DIR's files by name.
#pragma once
#include <string>
#include <vector>

#include "tree.h"

// Refuses, with nothing changed: an APP_DIR with a main.dll or a run record
// of its own, a PROGRAM that is not an .exe file of APP_DIR, a record too
// long for a command line. run_dll is the program-starting DLL's path.
bool add_program_starter(PackTree &tree, const std::string &run_dll, const std::string &program,
                         const std::vector<std::string> &arguments, std::string &error);

// The record's strings (PROGRAM, then the fixed arguments) from its bytes;
// false when they are no valid record.
bool decode_run_record(const std::string &bytes, std::vector<std::u16string> &strings);
