// The parent's unpacking of a whole table. The table is read before the
// first byte is decoded, so every folder and file to make is known ahead:
// a small pool of worker threads makes them (relative to their folders'
// held handles) ahead of the decoder, and writes and closes them, while
// this thread only decodes; the writes read the decoded bytes where the
// decoder put them, a bounded number of pieces at a time.
//
// The result is the one a walk of the table in order would give: the first
// entry in table order that fails (its name can't be made, a write fails,
// the stream can't give its bytes) decides the message and the exit code;
// everything before it is complete on disk and anything made ahead for the
// entries after it is taken back before the run ends. Names that might meet
// another one on disk are made alone, in table order, so that the same
// entry is the one that fails.
#pragma once
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "payload/stream.h"

// One valid entry of the table, for the parent.
struct unpack_entry {
    const wchar_t *name;  // below the target directory, NUL-terminated
    size_t name_length;
    uint64_t size;
    // May meet another entry's name on disk (letter case, a short name, a
    // file where a folder goes): made alone, after all before it.
    bool made_alone;
};

enum {
    // Each write is one piece of a file of at most this many bytes;
    // PIECES_IN_FLIGHT of them bound what is decoded ahead of the writes.
    PIECE_SIZE = STREAM_TAKE_LIMIT,
    PIECES_IN_FLIGHT = 256,
    // Files open at once, made ahead or being written.
    OPEN_FILES_LIMIT = 64,
};

// What ends the table after the count valid entries.
enum table_ending { TABLE_ENDS_CLEANLY, TABLE_BREAKS_A_RULE };

// Makes, writes and closes the count entries, then checks the stream's end
// (when the table ends cleanly). Returns when all of it succeeded; otherwise
// ends the run with the failure of the first entry that failed (a broken
// table counts after the last valid entry, the stream's end after that).
void unpack_entries_in_parallel(const unpack_entry *entries, size_t count, table_ending end);

// Worker threads for the next unpacking: 0 (the default) sizes the pool
// from the processors, and starts none for a small table; tests and
// benchmarks may fix it (1: one worker), for any table of two files or more.
extern unsigned unpack_workers_override;
