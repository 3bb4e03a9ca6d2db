// The build settings as a whole, once the command line has been read and
// before anything is read or written: what the options alone can't say.
#pragma once
#include <string>

#include "options.h"

// The product name of a target path without --product: with {PRODUCT} in
// the target spec (--reuse puts it there) the output file's base name, so
// that two applications never share a product folder.
//
// Then refuses, with a message naming the option:
// - a --target-spec that does not start with {TEMP}, {HOME}, {CACHE_DIR}, a
//   drive root ("C:\") or a UNC path ("\\server\share"): the launcher would
//   unpack relative to whatever directory it was started in;
// - a setting that the spec puts into the path ({COMPANY}, {PRODUCT}) and
//   that is not one valid name of a folder (names.h: no \ / : and the other
//   reserved characters, no "." or "..", device names, trailing dot or
//   space, control characters, at most 255 units);
// - a spec whose expansion, at its longest, leaves too little of the
//   launcher's 4095-unit paths (see target_directory_reserve);
// - version strings too long for the version resource.
bool resolve_settings(PackOptions &options, std::string &error);

// What the pack-time length check takes a directory token ({TEMP}, {HOME},
// {CACHE_DIR}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}) to expand to at
// most: GetTempPathW gives at most MAX_PATH + 1 units, the launcher reads
// HOME and CACHE_DIR into MAX_PATH buffers, and a program path is taken to
// be no longer. A longer one fails at run time.
constexpr size_t directory_token_units = 261;
// What the launcher puts below or beside the target directory besides the
// packed names: a reusable tree's sibling ".<pid>.<random>" (at most 28
// units) and its marker "\.quelta-complete" (17).
constexpr size_t target_directory_reserve = 45;
// The launcher's paths: PATH_CAPACITY wide characters, terminator included.
constexpr size_t launcher_path_units = 4095;
