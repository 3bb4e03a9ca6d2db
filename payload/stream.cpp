#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "payload/format.h"
#include "payload/unpack.h"
#include "platform/fail.h"

// Decoder state, carried from one read to the next and from one file to the
// next: the decoder keeps what it has decoded beyond the bytes asked for
// and gives it with the next read.
static ZSTD_DCtx *decoder;
static ZSTD_inBuffer stream_input;
// Scratch output for the check that nothing follows the last file.
static unsigned char *decoder_output;
// The last call filled its whole output: the decoder may hold more even
// when it has taken all input.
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

// One call of the decoder into output. The stream starts with its one
// frame: a skippable frame, which the decoder would step over, is no start.
static bool decode_call(ZSTD_outBuffer *output)
{
    if (stream_input.pos == 0 && (stream_input.size < 4 || read_u32(stream_at()) != ZSTD_MAGICNUMBER))
        return false;
    size_t result = ZSTD_decompressStream(decoder, output, &stream_input);
    if (ZSTD_isError(result))
        return false;
    decoder_output_full = output->pos == output->size;
    frame_ended = result == 0;
    return true;
}

bool decode_stream(void *destination, size_t count)
{
    // Straight into the destination: the decoder copies out of its window
    // once, and nothing copies again.
    ZSTD_outBuffer output = {destination, count, 0};
    while (output.pos < output.size) {
        // The frame has ended, or is cut short, while bytes are still
        // wanted. A call that yields no byte leads to the next pass.
        if (!decoder_has_more() || !decode_call(&output))
            return false;
    }
    return true;
}

void read_stream(void *destination, size_t count)
{
    if (!decode_stream(destination, count))
        fail_decode_attached_data();
}

bool stream_ends_cleanly()
{
    // Decoded bytes that no file takes: the frame holds more than the
    // table says.
    while (decoder_has_more()) {
        ZSTD_outBuffer output = {decoder_output, DECODER_OUTPUT_SIZE, 0};
        if (!decode_call(&output) || output.pos != 0)
            return false;
    }
    // Cut short: the decoder wants input that is not there.
    if (!frame_ended)
        return false;
    // After the frame, only skippable frames up to the end of the stream.
    while (stream_input.pos < stream_input.size) {
        size_t left = stream_input.size - stream_input.pos;
        if (left < SKIPPABLE_HEADER_SIZE ||
            (read_u32(stream_at()) & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START)
            return false;
        uint32_t length = read_u32(stream_at() + 4);
        if (length > left - SKIPPABLE_HEADER_SIZE)
            return false;
        stream_input.pos += SKIPPABLE_HEADER_SIZE + length;
    }
    return true;
}

void finish_stream()
{
    if (!stream_ends_cleanly())
        fail_decode_attached_data();
}
