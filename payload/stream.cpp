#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "payload/format.h"
#include "payload/unpack.h"
#include "platform/fail.h"

// Decoder state, carried from one read to the next and from one file to the
// next: bytes decoded beyond the current file belong to the following one.
static ZSTD_DCtx *decoder;
static ZSTD_inBuffer stream_input;
static unsigned char *decoder_output;
static size_t decoder_valid;
static size_t decoder_handed_out;
// The last call filled the whole output buffer: the decoder may hold more
// even when it has taken all input.
static bool decoder_output_full;
// The decoder's last result was 0: the frame has ended, checksum verified.
static bool frame_ended;

void open_stream(const unsigned char *source, uint64_t size)
{
    decoder_output = static_cast<unsigned char *>(malloc(DECODER_OUTPUT_SIZE));
    if (decoder_output == nullptr)
        fail_allocate_memory();
    // Library defaults: window limit 2^27 + 1, checksums verified, no
    // dictionary.
    decoder = ZSTD_createDCtx();
    if (decoder == nullptr)
        fail_allocate_memory();
    stream_input.src = source;
    stream_input.size = static_cast<size_t>(size);
    stream_input.pos = 0;
    decoder_valid = 0;
    decoder_handed_out = 0;
    decoder_output_full = false;
    frame_ended = false;
}

void close_stream()
{
    ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    free(decoder_output);
    decoder_output = nullptr;
}

// A skippable frame: one of 16 magic numbers, a 32-bit length, that many
// bytes.
enum { SKIPPABLE_HEADER_SIZE = 8 };

static const unsigned char *stream_at()
{
    return static_cast<const unsigned char *>(stream_input.src) + stream_input.pos;
}

// Whether the decoder can give more: input left, or a full output buffer
// that it may not have been able to empty into.
static bool decoder_has_more()
{
    return !frame_ended && (stream_input.pos < stream_input.size || decoder_output_full);
}

// One call of the decoder into the whole output buffer. The stream starts
// with its one frame: a skippable frame, which the decoder would step over,
// is no start.
static void decode_next()
{
    if (stream_input.pos == 0 && (stream_input.size < 4 || read_u32(stream_at()) != ZSTD_MAGICNUMBER))
        fail_decode_attached_data();
    ZSTD_outBuffer output = {decoder_output, DECODER_OUTPUT_SIZE, 0};
    size_t result = ZSTD_decompressStream(decoder, &output, &stream_input);
    if (ZSTD_isError(result))
        fail_decode_attached_data();
    decoder_valid = output.pos;
    decoder_handed_out = 0;
    decoder_output_full = output.pos == output.size;
    frame_ended = result == 0;
}

void read_stream(void *destination, size_t count)
{
    unsigned char *out = static_cast<unsigned char *>(destination);
    size_t copied = 0;
    while (copied < count) {
        if (decoder_handed_out < decoder_valid) {
            size_t take = decoder_valid - decoder_handed_out;
            if (take > count - copied)
                take = count - copied;
            memcpy(out + copied, decoder_output + decoder_handed_out, take);
            decoder_handed_out += take;
            copied += take;
        } else if (decoder_has_more()) {
            // A call that yields no byte leads to the next pass.
            decode_next();
        } else {
            // The frame has ended, or is cut short, while the file still
            // needs bytes.
            fail_decode_attached_data();
        }
    }
}

void finish_stream()
{
    // Decoded bytes that no file takes: the frame holds more than the
    // table says.
    if (decoder_handed_out < decoder_valid)
        fail_decode_attached_data();
    while (decoder_has_more()) {
        decode_next();
        if (decoder_valid != 0)
            fail_decode_attached_data();
    }
    // Cut short: the decoder wants input that is not there.
    if (!frame_ended)
        fail_decode_attached_data();
    // After the frame, only skippable frames up to the end of the stream.
    while (stream_input.pos < stream_input.size) {
        size_t left = stream_input.size - stream_input.pos;
        if (left < SKIPPABLE_HEADER_SIZE ||
            (read_u32(stream_at()) & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START)
            fail_decode_attached_data();
        uint32_t length = read_u32(stream_at() + 4);
        if (length > left - SKIPPABLE_HEADER_SIZE)
            fail_decode_attached_data();
        stream_input.pos += SKIPPABLE_HEADER_SIZE + length;
    }
}
