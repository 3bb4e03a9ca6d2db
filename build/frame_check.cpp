/*
 * Decodes the whole compressed stream to prove that it holds one intact frame with exactly as many
 * bytes as the files need, followed by skippable frames or nothing. check_frame_complete cuts the
 * stream out of the attached data and checks its magic number; decode_frame then counts the
 * content, passes it to the sink and reports where the frame ended, which is where the walk over
 * skippable frames starts. The sink gets content before the end of the frame is verified, so its
 * results count only once the whole check returns true.
 */
#include "frame_check.h"

#include <vector>

#include <zstd.h>

#include "payload/format.h"

namespace {
constexpr size_t input_chunk = 1u << 20;

std::string number(unsigned long long value)
{
    return std::to_string(value);
}

// Decodes the frame at the start of stream, counting its content; gives the
// frame's length. Content goes to sink, if there is one.
bool decode_frame(const ByteSource &stream, uint64_t files_size, const ContentSink &sink, uint64_t &frame_size,
                  std::string &error)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (context == nullptr) {
        error = "out of memory for the decompressor";
        return false;
    }
    std::vector<char> output(ZSTD_DStreamOutSize());
    std::string input;
    uint64_t read = 0, content = 0;
    // Nonzero until the decoder reports the frame finished and flushed, so a frame without content
    // is still read.
    size_t result = 1;
    bool ok = true;
    while (ok && result != 0) {
        if (read == stream.size) {
            error = "the frame is cut short: the compressed stream ends inside it, after " + number(content) +
                    " bytes of content";
            ok = false;
            break;
        }
        size_t take = stream.size - read < input_chunk ? static_cast<size_t>(stream.size - read) : input_chunk;
        if (!stream.read(read, take, input)) {
            error = "cannot read the compressed stream";
            ok = false;
            break;
        }
        // This piece of input, until the frame ends or the decoder has
        // used it and given all it can.
        ZSTD_inBuffer in = {input.data(), input.size(), 0};
        for (;;) {
            ZSTD_outBuffer out = {output.data(), output.size(), 0};
            result = ZSTD_decompressStream(context, &out, &in);
            if (ZSTD_isError(result)) {
                error = std::string("the frame is damaged (") + ZSTD_getErrorName(result) + ") after " +
                        number(content) + " bytes of content";
                ok = false;
                break;
            }
            content += out.pos;
            // Tested before the sink sees this piece, so it never gets bytes beyond files_size.
            if (content > files_size) {
                error = "the frame holds more than the " + number(files_size) + " bytes of the files";
                ok = false;
                break;
            }
            if (sink && out.pos > 0 && !sink(output.data(), out.pos, error)) {
                ok = false;
                break;
            }
            // A full output buffer may leave decoded bytes inside the decoder, so used-up input
            // alone doesn't end the loop.
            if (result == 0 || (in.pos == in.size && out.pos < out.size))
                break;
        }
        // Advances by in.pos, not take: if the frame ends 700 bytes into a chunk, read stops there
        // and what follows is left for the caller.
        read += in.pos;
    }
    // Failures in the loop break instead of returning so that the context is freed here.
    ZSTD_freeDCtx(context);
    if (!ok)
        return false;
    if (content < files_size) {
        error = "the frame ends after " + number(content) + " bytes of content, but the files need " +
                number(files_size);
        return false;
    }
    frame_size = read;
    return true;
}
}  // namespace

bool check_frame_complete(const ByteSource &data, const AttachedListing &listing, std::string &error,
                          const ContentSink &sink)
{
    SliceSource stream(data, ATTACHED_HEADER_SIZE + listing.table_size, listing.compressed_size);
    uint64_t at = 0;
    std::string magic;
    if (!stream.read(0, 4, magic) || read_u32(magic.data()) != ZSTD_MAGICNUMBER) {
        error = "the compressed stream does not start with a Zstandard frame";
        return false;
    }
    if (!decode_frame(stream, listing.total_size, sink, at, error))
        return false;
    // The launcher steps over skippable frames after the frame, and over
    // nothing else.
    while (at < stream.size) {
        std::string header;
        if (!stream.read(at, 8, header) ||
            (read_u32(header.data() + 0) & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START) {
            error = number(stream.size - at) + " bytes after the frame are not a skippable frame";
            return false;
        }
        uint64_t length = read_u32(header.data() + 4);
        // With 100 bytes in the stream and a header at 80, a length of 12 just fits and 13 is
        // refused.
        if (length > stream.size - at - 8) {
            error = "the skippable frame at offset " + number(at) + " of the compressed stream is cut short";
            return false;
        }
        at += 8 + length;
    }
    return true;
}
