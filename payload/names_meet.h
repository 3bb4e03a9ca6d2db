// Which names of a table may meet on disk. Files are made on several
// threads at once; where two entries' names may land on the same place
// (letters that differ only in case, a folder where an earlier entry made a
// file), whichever thread came first would decide which one fails. Such an
// entry is made alone, after every entry before it, as a walk in table
// order would make it.
#pragma once
#include <stddef.h>

#include "payload/unpack_pipeline.h"

// Sets made_alone on each of the count entries whose name, or a folder on
// its way, may be the same on disk as an earlier entry's name or folder:
// the same text in other ASCII letter cases, a file name used as a folder
// or the other way round, and every name with a character outside ASCII or
// a "~" (other case rules and short names, which only the file system
// knows).
void mark_names_made_alone(unpack_entry *entries, size_t count);
