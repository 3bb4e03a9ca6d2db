#include "tests/hard/damage_oracle.h"

#include <zstd.h>

#include <algorithm>
#include <set>

#include "tests/hard/hard_support.h"

namespace {

const std::string header_line = "Error, couldn't find attached data header.\r\n";
const std::string decode_line = "Error, couldn't decode attached data.\r\n";
const std::string memory_line = "Error, couldn't allocate memory.\r\n";
const std::string open_head = "Error, failed to open '";
const std::string open_tail = "' for writing.\r\n";
const std::string write_head = "Error, couldn't unpack file to target path. ([Error ";
const std::string spec_head = "Error, couldn't runtime expand spec '";

// The format's numbers, stated here rather than taken from the code that
// reads it.
const size_t header_size = 16;
const size_t entry_fixed_size = 12;  // flags (4) and size (8)
const size_t string_limit = 4096;    // code units searched for a terminator
const uint32_t flags_max = 7;
const uint32_t has_extra = 2;
const uint32_t is_last = 4;
const size_t full_path_limit = 4095;  // code units, without the terminator
const uint64_t frame_magic = 0xFD2FB528u;
const uint64_t skippable_magic = 0x184D2A50u;  // up to 0x184D2A5F

// The unpacker's buffers make the point of a decode failure vary, so the
// rules allow as much as they do: one decoder call gives at most 128 KiB
// (all of it lost when the call fails), and a file is written in pieces of
// at most 32 KiB (a piece the stream can't give whole is not written).
const uint64_t decoder_call_limit = 131072;
const uint64_t write_piece_limit = 32768;

// The frame is read no further than this: far beyond what any variant's
// frame gives.
const uint64_t read_cap = 256ull << 20;

uint64_t read_le(const std::string &data, size_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

bool starts_with(const std::string &text, const std::string &head)
{
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- The header ----

// L >= 16, table_size <= L - 16, compressed_size <= L - 16 - table_size:
// table and stream lie inside the attached data.
bool header_valid(const std::string &data)
{
    uint64_t length = data.size();
    if (length < header_size)
        return false;
    uint64_t table_size = read_le(data, 0, 8), stream_size = read_le(data, 8, 8);
    return table_size <= length - header_size && stream_size <= length - header_size - table_size;
}

// ---- The table ----

// A name is a path relative to the target directory: components joined by
// single backslashes, each one a name Windows keeps as it is inside the
// directory it is in: not empty, "." or "..", at most 255 units, no control
// character, none of <>:"/|?*, no trailing dot or space, and no device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM or LPT with a digit or a
// superscript 1 to 3, in any case, before any extension and trailing
// spaces).
bool name_allowed(const std::wstring &name)
{
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.empty() || part == L"." || part == L".." || part.size() > 255)
            return false;
        if (part.find_first_of(L"<>:\"/|?*") != std::wstring::npos || part.back() == L'.' || part.back() == L' ')
            return false;
        for (wchar_t c : part)
            if (c < 0x20)
                return false;
        std::wstring stem = part.substr(0, part.find(L'.'));
        stem.erase(stem.find_last_not_of(L' ') + 1);
        for (wchar_t &c : stem)
            if (c >= L'a' && c <= L'z')
                c = static_cast<wchar_t>(c - 32);
        for (const wchar_t *device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
            if (stem == device)
                return false;
        if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
            std::wstring(L"0123456789\u00b9\u00b2\u00b3").find(stem[3]) != std::wstring::npos)
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

// An allowed name whose file lands where it says on every file system,
// with ASCII case folding only: short components of letters, digits, "_",
// "-" and inner dots. Of other names the oracle can't tell where the file
// goes, so it can't tell which names meet.
bool lands_as_named(const std::wstring &name)
{
    if (name.size() > 3000)
        return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.size() > 200)
            return false;
        for (wchar_t c : part)
            if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                  c == L'-' || c == L'.'))
                return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

// A terminated UTF-16LE string at [at, end): its length, or 0 when it is
// empty, has no terminator among its first 4096 units, or a unit of it
// lies (even one byte) past end.
size_t string_length(const std::string &data, size_t at, size_t end)
{
    for (size_t i = 0; i < string_limit; ++i) {
        if (at + 2 * i + 2 > end)
            return 0;
        if (read_le(data, at + 2 * i, 2) == 0)
            return i;
    }
    return 0;
}

struct Entry {
    uint32_t flags = 0;
    uint64_t size = 0;
    std::wstring name;
    std::wstring full;  // target, a backslash, name
};

enum TableFault {
    TABLE_VALID,
    TABLE_BROKEN_ENTRY,  // the entry after the valid ones breaks a rule, or is missing
    TABLE_TRAILING,      // bytes after the entry marked last
};

struct Table {
    std::vector<Entry> entries;  // the valid entries, in order
    TableFault fault = TABLE_VALID;
};

// A valid table is empty, or entries up to the first one with bit 2 set,
// which ends at the table's last byte. An entry is valid when at least 12
// bytes of the table are left at its start, its flags read unsigned are at
// most 7, its name (and, with bit 1, its extra string after it) is a
// terminated string inside the table, the name is allowed and the full path
// (target, backslash, name) fits in 4095 units. A table without an entry
// marked last breaks the first rule at its end.
Table read_table(const std::string &data, size_t begin, size_t end, const std::wstring &target)
{
    Table table;
    if (begin == end)
        return table;
    for (size_t pos = begin;;) {
        table.fault = TABLE_BROKEN_ENTRY;
        if (end - pos < entry_fixed_size)
            return table;
        Entry e;
        e.flags = static_cast<uint32_t>(read_le(data, pos, 4));
        e.size = read_le(data, pos + 4, 8);
        if (e.flags > flags_max)
            return table;
        size_t name_length = string_length(data, pos + entry_fixed_size, end);
        if (name_length == 0)
            return table;
        size_t after = pos + entry_fixed_size + 2 * (name_length + 1);
        if (e.flags & has_extra) {
            size_t extra_length = string_length(data, after, end);
            if (extra_length == 0)
                return table;
            after += 2 * (extra_length + 1);
        }
        for (size_t i = 0; i < name_length; ++i)
            e.name += static_cast<wchar_t>(read_le(data, pos + entry_fixed_size + 2 * i, 2));
        e.full = target + L"\\" + e.name;
        if (!name_allowed(e.name) || e.full.size() > full_path_limit)
            return table;
        table.entries.push_back(e);
        pos = after;
        table.fault = TABLE_VALID;
        if (e.flags & is_last) {
            if (pos != end)
                table.fault = TABLE_TRAILING;
            return table;
        }
    }
}

// ---- The frame ----

enum FrameEnd {
    FRAME_ENDED,   // the frame ended cleanly (its checksum, if any, matched)
    FRAME_CUT,     // the stream ends inside the frame
    FRAME_BROKEN,  // the decoder rejects the frame, or the stream starts with none
    FRAME_LONGER,  // it gives more than a decoder call past what the files need
};

struct Frame {
    std::string content;  // what it gives before it ends, is cut, or is rejected
    FrameEnd end = FRAME_BROKEN;
    size_t length = 0;  // its bytes in the stream, when it ended
    // It declares a content size that fits one decoder call: the decoder
    // then decodes it in one piece, all or nothing.
    bool in_one_call = false;
};

// One reading of the frame, output taken in pieces of 4 KiB and, from
// slow_from on, of one byte.
Frame decode_frame(const std::string &stream, uint64_t enough, uint64_t slow_from)
{
    Frame frame;
    ZSTD_DCtx *context = ZSTD_createDCtx();
    ZSTD_inBuffer input = {stream.data(), stream.size(), 0};
    char piece[4096];
    for (int idle = 0;;) {
        if (frame.content.size() > enough) {
            frame.end = enough == read_cap ? FRAME_BROKEN : FRAME_LONGER;
            break;
        }
        ZSTD_outBuffer output = {piece, frame.content.size() < slow_from ? sizeof piece : 1, 0};
        size_t before = input.pos;
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result))
            break;
        frame.content.append(piece, output.pos);
        if (result == 0) {
            frame.end = FRAME_ENDED;
            frame.length = input.pos;
            break;
        }
        // All input taken and all output given: the frame wants more.
        if (input.pos == input.size && output.pos < output.size) {
            frame.end = FRAME_CUT;
            break;
        }
        if (output.pos == 0 && input.pos == before && ++idle > 1000)
            break;
    }
    ZSTD_freeDCtx(context);
    return frame;
}

// The stream's first frame as the zstd library decodes it with its defaults
// (window of at most 2^27 bytes, checksum verified, no dictionary). It
// starts at the stream's first byte: a skippable frame there is no start.
// A call that fails gives nothing, so a rejected frame is read a second
// time, byte by byte over its last piece: then everything the decoder gives
// before it fails is seen.
// A frame that declares its content size must give exactly that many
// bytes (the library checks it at the last block, but not at an empty one
// when it streams: the rule is stated here).
Frame read_frame(const std::string &stream, uint64_t want)
{
    if (stream.size() < 4 || read_le(stream, 0, 4) != frame_magic)
        return Frame();
    uint64_t enough = want < read_cap - decoder_call_limit ? want + decoder_call_limit : read_cap;
    Frame frame = decode_frame(stream, enough, UINT64_MAX);
    if (frame.end == FRAME_BROKEN && frame.content.size() < enough)
        frame.content = decode_frame(stream, enough, frame.content.size()).content;
    unsigned long long declared = ZSTD_getFrameContentSize(stream.data(), stream.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
        frame.in_one_call = declared <= decoder_call_limit;
        if (frame.content.size() > declared || (frame.end == FRAME_ENDED && frame.content.size() != declared))
            frame.end = FRAME_BROKEN;
    }
    return frame;
}

// After the frame, the stream holds only whole skippable frames: a magic of
// 0x184D2A50 to 0x184D2A5F, a 32-bit length, that many bytes.
bool only_skippable_frames(const std::string &stream, size_t at)
{
    while (at < stream.size()) {
        if (stream.size() - at < 8 || (read_le(stream, at, 4) & ~0xfull) != skippable_magic)
            return false;
        uint64_t length = read_le(stream, at + 4, 4);
        if (length > stream.size() - at - 8)
            return false;
        at += 8 + static_cast<size_t>(length);
    }
    return true;
}

uint64_t add_saturating(uint64_t a, uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

const char *outcome_name(Outcome outcome)
{
    static const char *const names[] = {"complete", "header", "decode", "open", "write", "memory", "spec", "limit"};
    return outcome < OUTCOME_COUNT ? names[outcome] : "?";
}

std::string as_message_text(const std::wstring &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(text[++i]) - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Outcome classify_output(int end, uint32_t code, const std::string &out, const std::string &err, std::string &problem,
                        std::string &quoted)
{
    problem.clear();
    if (end == END_RETURNED) {
        if (!out.empty() || !err.empty())
            problem = "a complete run wrote output";
        return OUTCOME_COMPLETE;
    }
    if (end == END_ABORT) {
        if (code != 3)
            problem = "abnormal end with code " + std::to_string(code);
        else if (!out.empty())
            problem = "abnormal end with standard output";
        else if (err.empty())
            return OUTCOME_LIMIT;
        else if (starts_with(err, spec_head) && ends_with(err, "'.\r\n"))
            return OUTCOME_SPEC;
        else
            problem = "abnormal end with an unknown message";
        return OUTCOME_LIMIT;
    }
    if (code != 2) {
        problem = "failure exit with code " + std::to_string(code);
        return OUTCOME_HEADER;
    }
    if (err.empty()) {
        if (out == header_line)
            return OUTCOME_HEADER;
        if (out == decode_line)
            return OUTCOME_DECODE;
        if (out == memory_line)
            return OUTCOME_MEMORY;
    } else if (out.empty()) {
        if (starts_with(err, open_head) && ends_with(err, open_tail) &&
            err.size() >= open_head.size() + open_tail.size()) {
            quoted = err.substr(open_head.size(), err.size() - open_head.size() - open_tail.size());
            return OUTCOME_OPEN;
        }
        if (starts_with(err, write_head) && ends_with(err, ")\r\n"))
            return OUTCOME_WRITE;
    }
    problem = "exit code 2 with no message of the failure table";
    return OUTCOME_HEADER;
}

namespace {

// The walk of the parent as the rules see it: which files must be on disk
// and which names have been used, so far.
struct Disk {
    std::vector<FileCheck> files;                      // complete files, while every name lands as named
    std::set<std::wstring> file_keys, directory_keys;  // lower-cased names
    bool all_land = true;                              // every name so far lands as named
    bool opened_any = false;

    DiskCheck now() const
    {
        DiskCheck check;
        check.nothing_created = !opened_any;
        check.exact_listing = all_land;
        check.files = files;
        return check;
    }
};

Stop stop_at(Outcome outcome, size_t entry, const std::wstring &full_path, const DiskCheck &disk)
{
    Stop stop;
    stop.outcome = outcome;
    stop.entry = entry;
    stop.full_path = full_path;
    stop.disk = disk;
    return stop;
}

// A file is made only as a new one: a name that, ASCII case aside, is an
// earlier file or directory, or lies below an earlier file, can't be.
bool meets_earlier_name(const Disk &disk, const std::wstring &key)
{
    if (disk.file_keys.count(key) > 0 || disk.directory_keys.count(key) > 0)
        return true;
    for (size_t cut = key.find(L'\\'); cut != std::wstring::npos; cut = key.find(L'\\', cut + 1))
        if (disk.file_keys.count(key.substr(0, cut)) > 0)
            return true;
    return false;
}

}  // namespace

// The rules, in the order the parent meets them: the header; then for each
// entry of the table in turn its own rules, the extra string (which the
// parent refuses), its name against the names before it, and its contents
// against what the frame gives; after the last valid entry the rest of the
// table; at the end the frame itself. The first rule broken decides the
// failure and everything before it is on disk, complete.
Prediction predict_run(const std::string &data, const std::wstring &target, bool child)
{
    Prediction p;
    DiskCheck nothing;
    nothing.nothing_created = true;
    if (!header_valid(data)) {
        p.stops.push_back(stop_at(OUTCOME_HEADER, 0, std::wstring(), nothing));
        return p;
    }
    p.header_valid = true;
    size_t table_end = header_size + static_cast<size_t>(read_le(data, 0, 8));
    Table table = read_table(data, header_size, table_end, target);
    if (!table.entries.empty()) {
        p.first_entry_read = true;
        p.dll_path = table.entries[0].full;
        p.first_name = table.entries[0].name;
    }
    // The child needs a valid first entry and reads nothing else.
    if (child) {
        p.stops.push_back(
            stop_at(table.entries.empty() ? OUTCOME_HEADER : OUTCOME_COMPLETE, 0, std::wstring(), nothing));
        return p;
    }

    uint64_t want = 0;
    for (const Entry &e : table.entries)
        want = add_saturating(want, e.size);
    Frame frame = read_frame(data.substr(table_end, static_cast<size_t>(read_le(data, 8, 8))), want);
    const std::string &content = frame.content;
    uint64_t given = content.size();
    // A rejected frame loses the output of the decoder call that meets the
    // fault: the files may end short of what it gives by up to one call,
    // or by all of it when it is decoded in one call.
    uint64_t sure = given;
    if (frame.end == FRAME_BROKEN)
        sure = !frame.in_one_call && given > decoder_call_limit ? given - decoder_call_limit : 0;

    Disk disk;
    uint64_t start = 0;
    for (size_t j = 0; j < table.entries.size(); ++j) {
        const Entry &e = table.entries[j];
        if (e.flags & has_extra) {
            p.stops.push_back(stop_at(OUTCOME_HEADER, j, e.full, disk.now()));
            return p;
        }
        std::wstring key = lower_case(e.name);
        bool lands = lands_as_named(e.name);
        bool meets = meets_earlier_name(disk, key);
        if (meets || !lands) {
            // Its directories are made before the file is opened.
            DiskCheck made = disk.now();
            made.nothing_created = false;
            p.stops.push_back(stop_at(OUTCOME_OPEN, j, e.full, made));
            if (meets && disk.all_land)
                return p;
        }
        disk.all_land = disk.all_land && lands;
        disk.opened_any = true;

        uint64_t end = add_saturating(start, e.size);
        if (e.size > 0 && end > sure) {
            // The decode failure may come while this file is written: it
            // holds the first bytes of its contents, no more than the frame
            // gives and short of it by less than a piece (and a lost call).
            uint64_t longest = std::min(given - start, e.size - 1);
            uint64_t reach = sure > write_piece_limit - 1 ? sure - (write_piece_limit - 1) : 0;
            DiskCheck cut = disk.now();
            if (disk.all_land)
                cut.files.push_back({e.full,
                                     content.substr(static_cast<size_t>(start), static_cast<size_t>(longest)),
                                     static_cast<size_t>(reach > start ? std::min(reach - start, longest) : 0)});
            p.stops.push_back(stop_at(OUTCOME_DECODE, j, e.full, cut));
            // Past what the frame gives, the walk can't go on.
            if (end > given)
                return p;
        }
        std::string contents = content.substr(static_cast<size_t>(start), static_cast<size_t>(e.size));
        if (j == 0)
            p.first_contents = contents;
        if (disk.all_land)
            disk.files.push_back({e.full, contents, contents.size()});
        disk.file_keys.insert(key);
        for (size_t cut = key.find(L'\\'); cut != std::wstring::npos; cut = key.find(L'\\', cut + 1))
            disk.directory_keys.insert(key.substr(0, cut));
        start = end;
    }
    std::wstring last_path = table.entries.empty() ? std::wstring() : table.entries.back().full;
    if (table.fault != TABLE_VALID) {
        p.stops.push_back(stop_at(OUTCOME_HEADER, table.entries.size(), last_path, disk.now()));
        return p;
    }
    // The frame ends with the last file, cleanly, and the stream with the
    // frame or skippable frames after it.
    bool frame_valid =
        frame.end == FRAME_ENDED && given == want &&
        only_skippable_frames(data.substr(table_end, static_cast<size_t>(read_le(data, 8, 8))), frame.length);
    p.stops.push_back(
        stop_at(frame_valid ? OUTCOME_COMPLETE : OUTCOME_DECODE, table.entries.size(), last_path, disk.now()));
    return p;
}

Judgement judge_unpacker_run(const std::string &data, const std::wstring &target, const RunRecord &run)
{
    Judgement j;
    std::string quoted;
    j.outcome = classify_output(run.end, run.code, run.out, run.err, j.problem, quoted);
    if (!j.problem.empty())
        return j;
    Prediction p = predict_run(data, target, run.child);
    j.header_valid = p.header_valid;
    // The parent sets it when it makes its target directory, before the
    // header test; the child only after a valid header.
    if (run.remove_target_on_exit != (run.child ? p.header_valid : true)) {
        j.problem = std::string("remove_target_on_exit is ") + (run.remove_target_on_exit ? "set" : "clear");
        return j;
    }
    if (run.dll_path != p.dll_path) {
        j.problem = "unexpected application DLL path";
        return j;
    }
    if (run.child && run.target_exists) {
        j.problem = "the child made the target directory";
        return j;
    }
    bool at_entry = j.outcome == OUTCOME_OPEN || j.outcome == OUTCOME_DECODE;
    for (const Stop &stop : p.stops) {
        if (stop.outcome != j.outcome || (at_entry && run.full_path != stop.full_path))
            continue;
        if (j.outcome == OUTCOME_OPEN && quoted != as_message_text(stop.full_path)) {
            j.problem = "the open failure quotes another path";
            return j;
        }
        j.disks.push_back(stop.disk);
    }
    if (!j.disks.empty())
        return j;
    std::string allowed;
    for (const Stop &stop : p.stops)
        if (stop.outcome == j.outcome)
            allowed += (allowed.empty() ? "" : ", ") + std::to_string(stop.entry);
    if (!allowed.empty()) {
        j.problem = std::string("ended with ") + outcome_name(j.outcome) +
                    " at a file where the rules don't allow it" + " (they allow it at entry " + allowed + ")";
        return j;
    }
    const Stop &must = p.stops.back();
    j.problem = std::string("ended with ") + outcome_name(j.outcome) + ", expected " + outcome_name(must.outcome) +
                (p.stops.size() > 1 ? " (or another allowed end)" : "") + " at entry " + std::to_string(must.entry);
    return j;
}
