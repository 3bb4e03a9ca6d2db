/*
 * Checks attached data and turns its file table into a listing, stopping at the first fault with a
 * message that says what is wrong. read_attached_data reads the header and holds its two lengths
 * against the size of the source; the later arithmetic on offsets relies on that. walk_table then
 * decodes the table, with walk_string taking the strings, and a second pass judges names and adds
 * up sizes. That total feeds check_frame, which looks only at the start of the frame, before
 * check_trailer and check_frame_complete have their turn.
 */
#include "attached_reader.h"

#include <stdio.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "frame_check.h"
#include "list.h"
#include "names.h"
#include "payload/format.h"

namespace {
// The launcher's decoder takes windows up to 2^27 + 1 bytes (its default
// limit); the largest a frame header can declare within it is 2^27.
constexpr unsigned long long largest_window = 1ull << FRAME_WINDOW_LOG;

std::string number(unsigned long long value)
{
    return std::to_string(value);
}
}  // namespace

// One NUL-terminated string of the table at at, as the launcher walks it: at
// least one unit, its terminator among the first 4096 units and inside the
// table. Gives the units and moves at past the terminator.
static bool walk_string(const std::string &table, size_t &at, std::u16string &units, const std::string &what,
                        std::string &error)
{
    units.clear();
    for (size_t i = 0; i < ENTRY_NAME_LIMIT; ++i) {
        // The subtraction cannot wrap: at starts within the table and moves on by 2 only after
        // this test has found 2 bytes. A single odd byte at the end counts as running out.
        if (table.size() - at < 2) {
            error = what + " runs past the end of the table";
            return false;
        }
        char16_t unit = static_cast<char16_t>(read_u16(table.data() + at));
        at += 2;
        if (unit == 0) {
            if (units.empty()) {
                error = what + " is empty";
                return false;
            }
            return true;
        }
        units.push_back(unit);
    }
    // The terminator counts towards the limit, so with 4096 units allowed the longest string that
    // passes has 4095.
    error = what + " has no terminator within " + number(ENTRY_NAME_LIMIT) + " code units";
    return false;
}

// Decodes entries until one is marked last, which must end exactly where the table ends.
static bool walk_table(const std::string &table, std::vector<ListedEntry> &entries, std::string &error)
{
    size_t at = 0;
    // The second condition keeps the loop going after an entry that is not marked last, even with
    // the table used up: left is then 0 and the missing mark is reported. Only a table of length 0
    // skips the loop.
    while (at < table.size() || !entries.empty()) {
        std::string where = "entry " + number(entries.size() + 1) + " (table offset " + number(at) + ")";
        size_t left = table.size() - at;
        if (left < ENTRY_FIXED_SIZE) {
            error = left == 0 ? "the table ends without an entry marked last"
                              : where + " is cut short: " + number(left) +
                                    " bytes of the table are left, an entry "
                                    "needs at least " +
                                    number(ENTRY_FIXED_SIZE);
            return false;
        }
        ListedEntry entry;
        entry.flags = read_u32(table.data() + at);
        entry.size = read_u64(table.data() + at + 4);
        if (entry.flags > ENTRY_FLAGS_MAX) {
            char text[64];
            snprintf(text, sizeof text, "has flags 0x%x", entry.flags);
            error = where + " " + text + "; only 0 to " + number(ENTRY_FLAGS_MAX) + " are valid";
            return false;
        }
        at += ENTRY_FIXED_SIZE;
        if (!walk_string(table, at, entry.name, where + ": the name", error))
            return false;
        // Extra data is stepped over here so that the next entry is found at the right offset;
        // read_attached_data refuses the entry afterwards, once the whole table has been walked.
        if ((entry.flags & ENTRY_HAS_EXTRA) != 0) {
            std::u16string extra;
            if (!walk_string(table, at, extra, where + " (" + printable_name(entry.name) + "): the extra data",
                             error))
                return false;
        }
        entries.push_back(entry);
        if ((entry.flags & ENTRY_IS_LAST) != 0) {
            if (at != table.size()) {
                error = number(table.size() - at) + " bytes of the table follow " + where + " (" +
                        printable_name(entry.name) + "), which is marked last";
                return false;
            }
            return true;
        }
    }
    return true;  // a table of length 0 holds no entry
}

// What the launcher's decoder needs of the frame: the standard format, a
// window it takes, no dictionary, and, when the frame says how much it
// holds, enough bytes for every file.
static bool check_frame(const ByteSource &data, const AttachedListing &listing, std::string &error)
{
    uint64_t stream_at = ATTACHED_HEADER_SIZE + listing.table_size;
    if (listing.compressed_size == 0) {
        // Files of no bytes still need a frame, but that is for the
        // trailer check and check_frame_complete to say, in this order.
        if (listing.total_size == 0)
            return true;
        error = "the compressed stream is empty, but the files hold " + number(listing.total_size) + " bytes";
        return false;
    }
    size_t take = listing.compressed_size < ZSTD_FRAMEHEADERSIZE_MAX ? static_cast<size_t>(listing.compressed_size)
                                                                     : ZSTD_FRAMEHEADERSIZE_MAX;
    std::string head;
    if (!data.read(stream_at, take, head)) {
        error = "cannot read the compressed stream";
        return false;
    }
    ZSTD_frameHeader frame;
    // Zstandard returns 0 once the header is decoded, an error code for bytes it does not accept,
    // and otherwise the number of bytes it would need. A skippable frame also gives 0, which is
    // why the frame type is tested too.
    size_t result = ZSTD_getFrameHeader(&frame, head.data(), head.size());
    if (ZSTD_isError(result) || (result == 0 && frame.frameType != ZSTD_frame)) {
        error = "the compressed stream is not a Zstandard frame";
        return false;
    }
    if (result != 0) {
        error = "the compressed stream ends inside its frame header";
        return false;
    }
    if (frame.windowSize > largest_window) {
        error = "the frame declares a window of " + number(frame.windowSize) +
                " bytes; the launcher decodes at most " + number(largest_window);
        return false;
    }
    if (frame.dictID != 0) {
        error = "the frame needs dictionary " + number(frame.dictID) + ", which the launcher does not have";
        return false;
    }
    // A frame that leaves its content size out passes. For files totalling 100 bytes, a declared
    // 90 is refused, while 100 or 120 pass here.
    if (frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && frame.frameContentSize < listing.total_size) {
        error = "the frame holds " + number(frame.frameContentSize) + " bytes, but the files need " +
                number(listing.total_size);
        return false;
    }
    return true;
}

// The launcher never reads it, but L counts it: zero padding after the
// stream to a multiple of 8, then the trailer holding its own offset.
static bool check_trailer(const ByteSource &data, const AttachedListing &listing, std::string &error)
{
    uint64_t end = ATTACHED_HEADER_SIZE + listing.table_size + listing.compressed_size;
    uint64_t trailer_at = attached_trailer_offset(end);
    std::string tail;
    // The order of the tests matters: the size comparison shows that end lies within the data, and
    // only a full read makes the 8 trailer bytes available to read_u64. With end at 1003, the
    // trailer belongs at 1008 and the data must be 1016 bytes long.
    bool intact = trailer_at + 8 == data.size && data.read(end, static_cast<size_t>(data.size - end), tail) &&
                  read_u64(tail.data() + (trailer_at - end)) == trailer_at;
    for (uint64_t i = 0; intact && i < trailer_at - end; ++i)
        intact = tail[i] == 0;
    if (!intact) {
        error = "no size trailer at the end of the attached data: it is damaged";
        return false;
    }
    return true;
}

bool read_attached_data(const ByteSource &data, AttachedListing &listing, std::string &error)
{
    // Starts from an empty listing, since total_size is added to below and walk_table takes
    // existing entries as already read.
    listing = AttachedListing();
    listing.length = data.size;
    std::string header;
    if (!data.read(0, ATTACHED_HEADER_SIZE, header)) {
        error = "the attached data is shorter than its header";
        return false;
    }
    listing.table_size = read_u64(header.data());
    listing.compressed_size = read_u64(header.data() + 8);
    // This cannot wrap: the header was read, so the data is at least that long.
    uint64_t after_header = data.size - ATTACHED_HEADER_SIZE;
    if (listing.table_size > after_header) {
        error = "the header's table size (" + number(listing.table_size) + " bytes) is larger than the " +
                number(after_header) + " bytes after the header";
        return false;
    }
    // Compared by subtraction, because adding two lengths from the header could wrap. With 1000
    // bytes after the header and a table of 600, a compressed size of 400 passes and 401 does not.
    if (listing.compressed_size > after_header - listing.table_size) {
        error = "the header's compressed size (" + number(listing.compressed_size) + " bytes) is larger than the " +
                number(after_header - listing.table_size) + " bytes after the table";
        return false;
    }
    std::string table;
    if (!data.read(ATTACHED_HEADER_SIZE, static_cast<size_t>(listing.table_size), table)) {
        error = "cannot read the file table";
        return false;
    }
    if (!walk_table(table, listing.entries, error))
        return false;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const ListedEntry &entry = listing.entries[i];
        if ((entry.flags & ENTRY_HAS_EXTRA) != 0) {
            error = "entry " + number(i + 1) + " (" + printable_name(entry.name) +
                    ") carries extra data, which the launcher refuses to unpack";
            return false;
        }
        std::u16string part;
        std::string problem = name_problem(entry.name, part);
        if (!problem.empty()) {
            error = "entry " + number(i + 1) + " (" + printable_name(entry.name) + "): the name's component \"" +
                    printable_name(part) + "\" " + problem + "; the launcher refuses it";
            return false;
        }
        // Tested before the addition so that total_size cannot wrap: with 5 left below UINT64_MAX,
        // an entry of 5 bytes is accepted and one of 6 refused.
        if (entry.size > UINT64_MAX - listing.total_size) {
            error = "the files' sizes add up to more than 2^64 bytes";
            return false;
        }
        listing.total_size += entry.size;
    }
    if (!check_frame(data, listing, error))
        return false;
    return check_trailer(data, listing, error) && check_frame_complete(data, listing, error);
}
