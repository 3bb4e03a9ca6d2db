// The compressed stream of the attached data: the contents of every entry,
// in table order, as one Zstandard frame.
#pragma once
#include <stdio.h>

#include <string>
#include <vector>

#include "payload/format.h"
#include "tree.h"

struct CompressSettings {
    int level = 19;
    int threads = 1;        // worker threads, at least 1
    bool progress = false;  // show progress on a terminal's standard error
};

// Frame parameters: a window of 2^FRAME_WINDOW_LOG bytes (the largest the
// launcher's decoder takes), no content size, a content checksum (the
// launcher verifies it and refuses a frame that does not end), no
// dictionary. Work is cut into jobs of this size, independent of the thread
// count, so the same files give the same bytes on every machine.
constexpr size_t frame_job_size = 16u << 20;

// Reads the entries' files in chunks and appends the frame to out; gives the
// frame's length. Fails when a file can't be read or has changed its size.
bool compress_entries(const std::vector<PackEntry> &entries, unsigned long long total,
                      const CompressSettings &settings, FILE *out, unsigned long long &compressed_size,
                      std::string &error);
