// The compression's progress on a terminal: one line, rewritten in place
// with a carriage return and padded with spaces over the last one (no
// escape sequences: a Windows console prints them as they are), cut to
// the terminal's width so that it never wraps.
#pragma once
#include <stdio.h>

#include <chrono>
#include <string>

struct Progress {
    FILE *stream = nullptr;  // null: show nothing
    std::chrono::steady_clock::time_point start, last;
    bool shown = false;
    size_t columns = 0;     // of the terminal
    size_t last_width = 0;  // columns the last line took
    std::string current;    // the file being read, as shown in messages
};

// Shows progress on stream only when it is a terminal and wanted.
void progress_begin(Progress &progress, FILE *stream, bool wanted);
// At most a few times a second, and always when force is set: bytes done
// of total, the rate, the time left at that rate and progress.current.
void progress_update(Progress &progress, unsigned long long done, unsigned long long total, bool force = false);
// Clears the line, so that what follows starts on a clean line.
void progress_end(Progress &progress);

// The line progress_update shows, at most width - 1 columns (the last
// column would make some terminals wrap); seconds is the time so far.
std::string progress_line(unsigned long long done, unsigned long long total, double seconds,
                          const std::string &current, size_t width);
// Columns a UTF-8 text takes: two for each wide (East Asian) character.
size_t text_columns(const std::string &utf8);
