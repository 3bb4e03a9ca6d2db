// The decompressed stream of the attached data: one zstd frame decoded in
// place from read-only data, straight into the buffers the caller gives.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Allocates the output buffer and the decompression context and points the
// input at the frame. Ends the run when either can't be had.
void open_stream(const unsigned char *source, uint64_t size);
void close_stream();
// The next count bytes of the stream into destination; false when the
// frame is damaged, ends or is cut short before it gives them all (then
// what destination holds means nothing).
bool decode_stream(void *destination, size_t count);
// The same, ending the run with the decode failure instead of false.
void read_stream(void *destination, size_t count);
// After the last file: the frame must have ended (for a frame with a
// checksum, the checksum verified) with no byte beyond the files, and only
// skippable frames may follow it to the end of the stream. False
// otherwise.
bool stream_ends_cleanly();
// The same, ending the run with the decode failure instead of false.
void finish_stream();
