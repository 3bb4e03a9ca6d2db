// The decompressed stream of the attached data: one zstd frame decoded in
// place from read-only data, block by block, into a ring of decoded bytes
// that the writes of the files read from directly.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    // The most bytes one take hands out: one write of a file.
    STREAM_TAKE_LIMIT = 32768,
};

// Points the input at the frame and creates the decompression context;
// ends the run when the context can't be had. The ring is allocated at
// the first block, once the frame's header tells its window.
void open_stream(const unsigned char *source, uint64_t size);
void close_stream();

// The next count (at most STREAM_TAKE_LIMIT) bytes of the stream, in one
// piece at *data: in the ring, or where they wrap around its end in a
// buffer of their own. They stay there until the decoder needs the place
// again, which it asks for first (see stream_place_wanted). False when the
// frame is damaged, ends or is cut short before it gives them all.
bool take_stream_bytes(size_t count, const unsigned char **data);
// The same, copied into destination, ending the run with the decode
// failure when the stream can't give them.
void read_stream(void *destination, size_t count);

// Called before the decoder writes [start, start + size): returns once
// nothing still reads bytes handed out there. No call by default (readers
// that copy at once).
typedef void (*place_wanted_function)(const unsigned char *start, size_t size);
extern place_wanted_function stream_place_wanted;

// The ring's pages may be touched ahead of the decoder on another thread,
// which then takes their page faults in its place. prepare_stream_ring,
// on the decoder's thread before its first take, reads the frame's header
// and makes the ring at once (what fails there fails that take) for
// content of about expected bytes. Then, from any thread but one at a
// time, touch_ring_ahead touches the next chunk of the ring ahead of the
// decoder, never a page the decoder may have written; ring_touch_due says
// whether that is worth doing now (from any thread). Until the stream is
// closed the decoder keeps clear of what is being touched.
void prepare_stream_ring(uint64_t expected);
bool ring_touch_due();
void touch_ring_ahead();

// A frame's content checksum is verified by the take that ends the frame,
// over every byte handed out. The stream hashes the bytes it hands out
// itself, unless a caller takes that on (stream_hashes_wanted set before
// the first take): the caller then hashes every byte it was handed, in the
// order handed out, one piece at a time on any thread, with
// stream_hash_bytes, and stream_hashes_wanted returns once every piece
// handed out so far is hashed (the take that ends the frame calls it).
typedef void (*hashes_wanted_function)();
extern hashes_wanted_function stream_hashes_wanted;
// After the first take: whether the caller's pieces are to be hashed.
bool stream_needs_hashes();
void stream_hash_bytes(const unsigned char *data, size_t size);

// After the last file: the frame must have ended (for a frame with a
// checksum, the checksum verified) with no byte beyond the files, and only
// skippable frames may follow it to the end of the stream. False
// otherwise.
bool stream_ends_cleanly();
// The same, ending the run with the decode failure instead of false.
void finish_stream();
