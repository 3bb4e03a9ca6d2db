#include "payload/stream.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "payload/format.h"
#include "payload/xxh64.h"
#include "platform/fail.h"

// The decoder takes the frame a block at a time straight from the read-only
// data and decodes each block into the ring, right after the one before
// until there is no room left for a whole block, and then from the ring's
// start again: the ring holds the window the blocks refer back to. The
// bytes handed out are read where they lie, so nothing is copied after the
// decoder, except the few takes that wrap around the ring's end.
static ZSTD_DCtx *decoder;
static const unsigned char *input;
static size_t input_size, input_at;
static unsigned char *ring;
static size_t ring_capacity;
static size_t ring_write;  // where the next block goes
// A ring smaller than the frame's content goes round; one that holds all of
// it (a frame that says its size) never does.
static bool ring_wraps;
static size_t block_size_max;
// What the frame says it holds (ZSTD_CONTENTSIZE_UNKNOWN when it doesn't),
// and what it has given so far.
static unsigned long long content_size, decoded_total;
// Decoded, not yet handed out: ring[held_at, held_at + held_length).
static size_t held_at, held_length;
// Where a take that wraps around the ring's end is gathered.
static unsigned char gather[STREAM_TAKE_LIMIT];
static bool frame_started, frame_ended, frame_failed;
// The content checksum: whether the frame has one, its value (the low 32
// bits of the XXH64 of the content), the hash of what has been handed out
// and, once the frame's end has been reached, whether it matched.
static bool has_checksum, checksum_checked, checksum_matched;
static uint32_t frame_checksum;
static xxh64_state content_hash;

// The ring is new memory: the first write to each of its pages is a page
// fault, which costs the decoder a good part of its time if it takes them
// all itself. Another thread may touch the pages first, ahead of the
// decoder, in chunks it claims one at a time. The decoder publishes how far
// its next block may write (decoder_reach) before it writes and then looks
// at the claim; the touching thread publishes its claim before it touches
// and then looks at the reach: one of them sees the other, so no page is
// touched once the decoder may have written to it. Offsets into the ring;
// a claim is [touch_claim_start, touch_claim_end), none while the end is 0.
static bool touching_ahead;       // the decoder checks the claims
static size_t decoder_reach;      // only grows; SIZE_MAX once the ring goes round
static size_t touch_claim_start, touch_claim_end;
static size_t touched_end;        // the next claim's start
static size_t touch_limit;        // how far touching is worth it
// Touched at a time; how far ahead of a decoder that got past the touched
// pages touching starts again (several blocks); and how far ahead of the
// decoder touching is worth it (the thread then does other work).
enum { TOUCH_CHUNK = 256 << 10, TOUCH_LEAD = 1 << 20, TOUCH_AHEAD = 16 << 20, RING_PAGE = 4096 };

place_wanted_function stream_place_wanted = nullptr;
hashes_wanted_function stream_hashes_wanted = nullptr;

// The library's limits for a frame it streams: a window of 1 KiB at least,
// at most 2^27 + 1 bytes.
static const unsigned long long WINDOW_FLOOR = 1ull << ZSTD_WINDOWLOG_MIN;
static const unsigned long long WINDOW_LIMIT = (1ull << ZSTD_WINDOWLOG_LIMIT_DEFAULT) + 1;
// Room given to the decoder beyond a whole block: it writes nowhere else.
enum { BLOCK_SLACK = 4096 };
// A skippable frame: one of 16 magic numbers, a 32-bit length, that many
// bytes.
enum { SKIPPABLE_HEADER_SIZE = 8 };

void open_stream(const unsigned char *source, uint64_t size)
{
    // Library defaults: checksums verified, no dictionary.
    decoder = ZSTD_createDCtx();
    if (decoder == nullptr)
        fail_allocate_memory();
    input = source;
    input_size = static_cast<size_t>(size);
    input_at = 0;
    ring = nullptr;
    ring_capacity = ring_write = held_at = held_length = 0;
    frame_started = frame_ended = frame_failed = false;
    has_checksum = checksum_checked = checksum_matched = false;
    xxh64_start(&content_hash);
    touching_ahead = false;
    decoder_reach = touch_claim_start = touch_claim_end = touched_end = touch_limit = 0;
}

void close_stream()
{
    ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    free(ring);
    ring = nullptr;
}

// The frame's header, read before its first block: the stream starts with
// its one frame (a skippable frame, which the decoder would step over, is
// no start), whose window must be within the limit. A ring that can't be
// had is the decoder's failure, as its own working buffer would be.
static bool start_frame()
{
    frame_started = true;
    if (input_size < 4 || read_u32(input) != ZSTD_MAGICNUMBER)
        return false;
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, input, input_size) != 0)
        return false;
    unsigned long long window = header.windowSize < WINDOW_FLOOR ? WINDOW_FLOOR : header.windowSize;
    if (window > WINDOW_LIMIT)
        return false;
    size_t size = ZSTD_decodingBufferSize_min(window, header.frameContentSize);
    if (ZSTD_isError(size))
        return false;
    ring = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (ring == nullptr)
        return false;
    ring_capacity = size;
    ring_wraps = size < header.frameContentSize;
    block_size_max = header.blockSizeMax;
    content_size = header.frameContentSize;
    decoded_total = 0;
    // The checksum is verified here, over the bytes handed out, which may
    // be hashed on another thread than the decoder's.
    has_checksum = header.checksumFlag != 0;
    return !ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum)) &&
           !ZSTD_isError(ZSTD_decompressBegin(decoder));
}

static bool claim_meets(size_t start, size_t end)
{
    size_t claim_end = __atomic_load_n(&touch_claim_end, __ATOMIC_SEQ_CST);
    return claim_end != 0 && start < claim_end && __atomic_load_n(&touch_claim_start, __ATOMIC_SEQ_CST) < end;
}

// Before the decoder writes ring[start, end): no page there is touched
// from now on, and a claim being touched there is let end first (it is
// one chunk, and the touching thread stops at the next).
static void keep_clear_of_touching(size_t start, size_t end)
{
    if (end > __atomic_load_n(&decoder_reach, __ATOMIC_RELAXED))
        __atomic_store_n(&decoder_reach, end, __ATOMIC_SEQ_CST);
    while (claim_meets(start, end))
        SwitchToThread();
}

// Decodes input up to the next block that yields bytes, into the ring at
// *at. False when the frame has ended (frame_ended), is damaged or is cut
// short.
static bool decode_block(size_t *at, size_t *produced)
{
    if (!frame_started && !start_frame())
        frame_failed = true;
    while (!frame_failed && !frame_ended) {
        size_t wanted = ZSTD_nextSrcSizeToDecompress(decoder);
        // The end of the frame. One that says what it holds must have given
        // exactly that (the decoder checks it at a last block that holds
        // bytes, not at an empty one).
        if (wanted == 0) {
            frame_ended = content_size == ZSTD_CONTENTSIZE_UNKNOWN || decoded_total == content_size;
            frame_failed = !frame_ended;
            break;
        }
        ZSTD_nextInputType_e type = ZSTD_nextInputType(decoder);
        bool block = type == ZSTDnit_block || type == ZSTDnit_lastBlock;
        // Cut short: the decoder waits for input that is not there. Only a
        // raw block may be taken in part, as far as the input goes (the
        // decoder refuses a part of any other block without a change).
        size_t left = input_size - input_at;
        if (left == 0 || (left < wanted && !block))
            break;
        size_t given = left < wanted ? left : wanted;
        if (type == ZSTDnit_checksum)
            frame_checksum = read_u32(input + input_at);
        if (ring_wraps && ring_capacity - ring_write < block_size_max) {
            ring_write = 0;
            if (__atomic_load_n(&touching_ahead, __ATOMIC_ACQUIRE))
                __atomic_store_n(&decoder_reach, SIZE_MAX, __ATOMIC_SEQ_CST);
        }
        size_t room = ring_capacity - ring_write;
        if (room > block_size_max + BLOCK_SLACK)
            room = block_size_max + BLOCK_SLACK;
        if (block && __atomic_load_n(&touching_ahead, __ATOMIC_ACQUIRE))
            keep_clear_of_touching(ring_write, ring_write + room);
        if (stream_place_wanted != nullptr && block)
            stream_place_wanted(ring + ring_write, room);
        size_t result = ZSTD_decompressContinue(decoder, ring + ring_write, room, input + input_at, given);
        if (given < wanted && ZSTD_getErrorCode(result) == ZSTD_error_srcSize_wrong)
            break;
        if (ZSTD_isError(result)) {
            frame_failed = true;
            break;
        }
        input_at += given;
        if (result > 0) {
            *at = ring_write;
            *produced = result;
            ring_write += result;
            decoded_total += result;
            return true;
        }
    }
    return false;
}

// The ring went round inside a take: the bytes at its end and those after
// the wrap, gathered in a buffer of their own.
static bool gather_across_wrap(size_t count, size_t at, size_t produced)
{
    if (stream_place_wanted != nullptr)
        stream_place_wanted(gather, sizeof gather);
    memcpy(gather, ring + held_at, held_length);
    size_t filled = held_length;
    held_at = at;
    held_length = produced;
    while (filled < count) {
        if (held_length == 0 && !decode_block(&held_at, &held_length))
            return false;
        size_t part = held_length < count - filled ? held_length : count - filled;
        memcpy(gather + filled, ring + held_at, part);
        filled += part;
        held_at += part;
        held_length -= part;
    }
    return true;
}

// The count bytes at the ring's held bytes, or gathered where the ring went
// round; false when the frame can't give them.
static bool gather_take(size_t count, const unsigned char **data)
{
    while (held_length < count) {
        size_t at = 0, produced = 0;
        if (!decode_block(&at, &produced))
            return false;
        if (held_length == 0)
            held_at = at;
        if (at != held_at + held_length) {
            *data = gather;
            return gather_across_wrap(count, at, produced);
        }
        held_length += produced;
    }
    *data = ring + held_at;
    held_at += count;
    held_length -= count;
    return true;
}

void prepare_stream_ring(uint64_t expected)
{
    if (!frame_started && !start_frame())
        frame_failed = true;
    if (frame_failed || ring == nullptr)
        return;
    // The decoder writes at most a block's room past the content's end.
    size_t past_end = block_size_max + BLOCK_SLACK;
    bool within = ring_capacity > past_end && expected < ring_capacity - past_end;
    touch_limit = within ? static_cast<size_t>(expected) + past_end : ring_capacity;
    __atomic_store_n(&touching_ahead, true, __ATOMIC_RELEASE);
}

bool ring_touch_due()
{
    size_t touched = __atomic_load_n(&touched_end, __ATOMIC_RELAXED);
    if (!__atomic_load_n(&touching_ahead, __ATOMIC_ACQUIRE) || touched >= touch_limit)
        return false;
    // (A decoder past the touched pages makes the next call stop touching.)
    size_t reach = __atomic_load_n(&decoder_reach, __ATOMIC_RELAXED);
    return reach >= touched || touched - reach < TOUCH_AHEAD;
}

void touch_ring_ahead()
{
    size_t start = __atomic_load_n(&touched_end, __ATOMIC_RELAXED);
    if (!__atomic_load_n(&touching_ahead, __ATOMIC_ACQUIRE) || start >= touch_limit)
        return;
    // A decoder that went round has made every page it needs. One that got
    // past the touched pages is passed by a lead, so that its next blocks
    // do not wait for the chunk.
    size_t reach = __atomic_load_n(&decoder_reach, __ATOMIC_SEQ_CST);
    if (reach == SIZE_MAX)
        start = touch_limit;
    else if (reach > start)
        start = reach - reach % RING_PAGE + TOUCH_LEAD;
    if (start >= touch_limit) {
        __atomic_store_n(&touched_end, touch_limit, __ATOMIC_RELAXED);
        return;
    }
    size_t end = touch_limit - start < TOUCH_CHUNK ? touch_limit : start + TOUCH_CHUNK;
    __atomic_store_n(&touch_claim_start, start, __ATOMIC_SEQ_CST);
    __atomic_store_n(&touch_claim_end, end, __ATOMIC_SEQ_CST);
    // The decoder got there meanwhile: the next call passes it.
    if (__atomic_load_n(&decoder_reach, __ATOMIC_SEQ_CST) > start) {
        __atomic_store_n(&touch_claim_end, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&touched_end, start, __ATOMIC_RELAXED);
        return;
    }
    // A write to each page makes it; a read would only map the shared zero
    // page, and the decoder's write would fault all the same.
    volatile unsigned char *pages = ring;
    for (size_t at = (start + RING_PAGE - 1) / RING_PAGE * RING_PAGE; at < end; at += RING_PAGE)
        pages[at] = 0;
    __atomic_store_n(&touch_claim_end, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&touched_end, end, __ATOMIC_RELAXED);
}

bool stream_needs_hashes()
{
    return has_checksum && stream_hashes_wanted != nullptr;
}

void stream_hash_bytes(const unsigned char *data, size_t size)
{
    xxh64_add(&content_hash, data, size);
}

// At the frame's end: every byte handed out before the take that got
// there, then that take's own (own_size bytes at own, which nobody else
// has hashed yet), against the frame's checksum. Once.
static bool checksum_holds(const unsigned char *own, size_t own_size)
{
    if (!has_checksum || checksum_checked)
        return !has_checksum || checksum_matched;
    if (stream_hashes_wanted != nullptr)
        stream_hashes_wanted();
    xxh64_add(&content_hash, own, own_size);
    checksum_checked = true;
    // A frame with a checksum ends only past its checksum, read above.
    checksum_matched = static_cast<uint32_t>(xxh64_digest(&content_hash)) == frame_checksum;
    return checksum_matched;
}

bool take_stream_bytes(size_t count, const unsigned char **data)
{
    if (!gather_take(count, data))
        return false;
    bool hashed_here = has_checksum && stream_hashes_wanted == nullptr;
    if (hashed_here)
        xxh64_add(&content_hash, *data, count);
    // A take that ends a block's bytes waits for the input after them (up
    // to the next block that yields bytes, or the frame's end), as a
    // streaming decoder's call that empties its output reads on: a fault
    // met there, the frame's checksum included, fails the take, and its
    // bytes are never written.
    if (held_length > 0 || decode_block(&held_at, &held_length))
        return true;
    if (frame_ended && !checksum_holds(*data, hashed_here ? 0 : count))
        frame_failed = true;
    return !frame_failed;
}

void read_stream(void *destination, size_t count)
{
    const unsigned char *data = nullptr;
    if (!take_stream_bytes(count, &data))
        fail_decode_attached_data();
    memcpy(destination, data, count);
}

bool stream_ends_cleanly()
{
    // Decoded bytes that no file takes: the frame holds more than the
    // table says.
    size_t at = 0, produced = 0;
    if (held_length > 0 || decode_block(&at, &produced))
        return false;
    // Damaged, or cut short: the decoder wants input that is not there.
    if (!frame_ended || !checksum_holds(nullptr, 0))
        return false;
    // After the frame, only skippable frames up to the end of the stream.
    while (input_at < input_size) {
        size_t left = input_size - input_at;
        if (left < SKIPPABLE_HEADER_SIZE ||
            (read_u32(input + input_at) & ZSTD_MAGIC_SKIPPABLE_MASK) != ZSTD_MAGIC_SKIPPABLE_START)
            return false;
        uint32_t length = read_u32(input + input_at + 4);
        if (length > left - SKIPPABLE_HEADER_SIZE)
            return false;
        input_at += SKIPPABLE_HEADER_SIZE + length;
    }
    return true;
}

void finish_stream()
{
    if (!stream_ends_cleanly())
        fail_decode_attached_data();
}
