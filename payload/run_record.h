// Reading the run record (payload/format.h) from the unpacked tree: which
// program the program-starting DLL starts, and with which fixed arguments.
#pragma once
#include "payload/format.h"

// Each fixed argument takes at least its terminator in the record.
enum { RUN_ARGUMENTS_LIMIT = RUN_RECORD_UNITS };

struct run_record {
    const wchar_t *program;  // the path inside the tree
    int argument_count;
    const wchar_t *arguments[RUN_ARGUMENTS_LIMIT];
};

// Reads tree\.quelta-run into a process-wide buffer that the record points
// into. Ends the process with a failure line when it is missing or damaged.
void read_run_record(const wchar_t *tree, run_record *record);
