// quelta-pack --extract: the files of a packed executable written into a
// directory, after the checks of --list (the launcher's own), so that what
// is shipped can be inspected and compared with the tree it came from.
#pragma once
#include <stdio.h>

#include <string>

// Writes the files of the executable at path below dir, which must be an
// empty directory or not exist yet (its parent must). Nothing is written
// unless every check passes; a failure while writing removes what was
// written. Returns the exit status; the summary and problems go to err.
int extract_packed_executable(const std::string &path, const std::string &dir, FILE *err);
