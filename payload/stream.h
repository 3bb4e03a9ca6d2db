// The decompressed stream of the attached data: one zstd frame decoded in
// place from read-only data into a fixed output buffer.
#pragma once
#include <stdint.h>

// Allocates the output buffer and the decompression context and points the
// input at the frame. Ends the run when either can't be had.
void open_stream(const unsigned char *source, uint64_t size);
void close_stream();
// After the last file: the frame must have ended (for a frame with a
// checksum, the checksum verified) with no byte beyond the files, and only
// skippable frames may follow it to the end of the stream. Ends the run
// with the decode failure otherwise.
void finish_stream();
