#include "compress.h"

#include <errno.h>
#include <string.h>

// ZSTD_getFrameProgression: how much input the workers have compressed.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "platform.h"
#include "progress.h"

namespace {
struct Stream {
    ZSTD_CCtx *context = nullptr;
    FILE *out = nullptr;
    std::vector<char> buffer;
    unsigned long long written = 0;
    Progress progress;
    unsigned long long total = 0;
    std::string &error;
    explicit Stream(std::string &error_text) : error(error_text) {}
};
}  // namespace

static std::string system_message()
{
    return strerror(errno);
}

static void show_progress(Stream &stream, bool force = false)
{
    if (stream.progress.stream == nullptr)
        return;
    ZSTD_frameProgression done = ZSTD_getFrameProgression(stream.context);
    progress_update(stream.progress, done.consumed, stream.total, force);
}

// Hands input to the compressor (all of it, or with end the rest of the
// frame) and writes what comes out.
static bool push(Stream &stream, const char *data, size_t size, ZSTD_EndDirective mode)
{
    ZSTD_inBuffer input = {data, size, 0};
    for (;;) {
        ZSTD_outBuffer output = {stream.buffer.data(), stream.buffer.size(), 0};
        size_t left = ZSTD_compressStream2(stream.context, &output, &input, mode);
        if (ZSTD_isError(left)) {
            stream.error = std::string("compression failed: ") + ZSTD_getErrorName(left);
            return false;
        }
        if (output.pos > 0 && fwrite(stream.buffer.data(), 1, output.pos, stream.out) != output.pos) {
            stream.error = "cannot write the attached data: " + system_message();
            return false;
        }
        stream.written += output.pos;
        show_progress(stream);
        bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
        if (done)
            return true;
    }
}

static bool set(Stream &stream, ZSTD_cParameter parameter, int value)
{
    size_t result = ZSTD_CCtx_setParameter(stream.context, parameter, value);
    if (ZSTD_isError(result)) {
        stream.error = std::string("cannot set up the compressor: ") + ZSTD_getErrorName(result);
        return false;
    }
    return true;
}

// The search tables the level would get for an input of this size: the
// size itself can't be told to the compressor (it would shrink the declared
// window), so tables sized for the whole window would be made and cleared
// for a small application, which costs more than compressing it.
static bool size_tables(Stream &stream, int level, unsigned long long total)
{
    ZSTD_compressionParameters sized = ZSTD_getCParams(level, total, 0);
    ZSTD_compressionParameters window = ZSTD_getCParams(level, 0, 0);
    if (sized.chainLog >= window.chainLog && sized.hashLog >= window.hashLog)
        return true;
    return set(stream, ZSTD_c_chainLog, static_cast<int>(sized.chainLog)) &&
           set(stream, ZSTD_c_hashLog, static_cast<int>(sized.hashLog));
}

static bool configure(Stream &stream, const CompressSettings &settings)
{
    if (!set(stream, ZSTD_c_compressionLevel, settings.level) || !set(stream, ZSTD_c_windowLog, FRAME_WINDOW_LOG) ||
        !set(stream, ZSTD_c_contentSizeFlag, 0) || !set(stream, ZSTD_c_checksumFlag, 1) ||
        !set(stream, ZSTD_c_dictIDFlag, 0) || !size_tables(stream, settings.level, stream.total))
        return false;
    // A zstd library built without threads compresses in this thread (one
    // job: the same frame format, only slower).
    if (ZSTD_isError(ZSTD_CCtx_setParameter(stream.context, ZSTD_c_nbWorkers, settings.threads)))
        return true;
    if (!set(stream, ZSTD_c_jobSize, static_cast<int>(frame_job_size)))
        return false;
    // The strongest levels reload the whole window before each job by
    // default, which costs most of the gain of running jobs side by side;
    // half a window loses well under one percent of the size.
    if (settings.level >= 19 && !set(stream, ZSTD_c_overlapLog, 8))
        return false;
    return true;
}

// Feeds one file; its length must still be the one the table gives.
static bool feed_file(Stream &stream, const PackEntry &entry, std::vector<char> &chunk)
{
    stream.progress.current = entry.shown;
    if (entry.generated)
        return push(stream, entry.contents.data(), entry.contents.size(), ZSTD_e_continue);
    FILE *file = open_file(entry.path, "rb");
    if (file == nullptr) {
        stream.error = "cannot read '" + entry.shown + "': " + system_message();
        return false;
    }
    unsigned long long seen = 0;
    bool ok = true;
    for (;;) {
        size_t got = fread(chunk.data(), 1, chunk.size(), file);
        if (got == 0) {
            if (ferror(file)) {
                stream.error = "cannot read '" + entry.shown + "': " + system_message();
                ok = false;
            }
            break;
        }
        seen += got;
        if (seen > entry.size)
            break;
        if (!push(stream, chunk.data(), got, ZSTD_e_continue)) {
            ok = false;
            break;
        }
    }
    fclose(file);
    if (ok && seen != entry.size) {
        stream.error = "'" + entry.shown + "' changed while it was packed (its size is no longer " +
                       std::to_string(entry.size) + " bytes)";
        ok = false;
    }
    return ok;
}

bool compress_entries(const std::vector<PackEntry> &entries, unsigned long long total,
                      const CompressSettings &settings, FILE *out, unsigned long long &compressed_size,
                      std::string &error)
{
    Stream stream(error);
    stream.context = ZSTD_createCCtx();
    if (stream.context == nullptr) {
        error = "out of memory for the compressor";
        return false;
    }
    stream.out = out;
    stream.total = total;
    stream.buffer.resize(ZSTD_CStreamOutSize());
    std::vector<char> chunk(1u << 20);
    progress_begin(stream.progress, stderr, settings.progress);
    // The first call starts the frame without telling the size of the whole
    // input, even when there is none: given a known size, the compressor
    // shrinks the window below the declared 2^27 bytes.
    bool ok = configure(stream, settings) && push(stream, nullptr, 0, ZSTD_e_continue);
    for (size_t i = 0; ok && i < entries.size(); ++i)
        ok = entries[i].size == 0 || feed_file(stream, entries[i], chunk);
    ok = ok && push(stream, nullptr, 0, ZSTD_e_end);
    if (ok)
        show_progress(stream, true);
    progress_end(stream.progress);
    ZSTD_freeCCtx(stream.context);
    compressed_size = stream.written;
    return ok;
}
