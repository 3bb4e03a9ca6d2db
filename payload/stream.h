// The decompressed stream of the attached data: one zstd frame decoded in
// place from read-only data into a fixed output buffer.
#pragma once
#include <stdint.h>

// Allocates the output buffer and the decompression context and points the
// input at the frame. Ends the run when either can't be had.
void open_stream(const unsigned char *source, uint64_t size);
void close_stream();
