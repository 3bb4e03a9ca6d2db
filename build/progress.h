// The compression's progress on a terminal: one line, rewritten in place.
#pragma once
#include <stdio.h>

#include <chrono>

struct Progress {
    FILE *stream = nullptr;  // null: show nothing
    std::chrono::steady_clock::time_point start, last;
    bool shown = false;
};

// Shows progress on stream only when it is a terminal and wanted.
void progress_begin(Progress &progress, FILE *stream, bool wanted);
// At most a few times a second, and always when force is set.
void progress_update(Progress &progress, unsigned long long done, unsigned long long total, bool force = false);
// Clears the line, so that what follows starts on a clean line.
void progress_end(Progress &progress);
