#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "launcher/fail.h"
#include "payload/unpack.h"

// Decoder state, carried from one read to the next and from one file to the
// next: bytes decoded beyond the current file belong to the following one.
static ZSTD_DCtx *decoder;
static ZSTD_inBuffer stream_input;
static unsigned char *decoder_output;
static size_t decoder_valid;
static size_t decoder_handed_out;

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
}

void close_stream()
{
    ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    free(decoder_output);
    decoder_output = nullptr;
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
        } else if (stream_input.pos < stream_input.size) {
            // The decoder holds back one input byte while it still has
            // decoded bytes to deliver, so consumed input means an empty
            // decoder. Its result serves only the error test: the end of
            // the frame ends nothing here.
            ZSTD_outBuffer output = {decoder_output, DECODER_OUTPUT_SIZE, 0};
            size_t result = ZSTD_decompressStream(decoder, &output, &stream_input);
            if (ZSTD_isError(result))
                fail_decode_attached_data();
            decoder_valid = output.pos;
            decoder_handed_out = 0;
        } else {
            // Input used up while the file still needs bytes.
            fail_decode_attached_data();
        }
    }
}
