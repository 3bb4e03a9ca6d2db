#include "tests/hard/damage_oracle.h"

#include <zstd.h>

#include "payload/unpack.h"
#include "tests/hard/hard_support.h"

#include <algorithm>
#include <set>

namespace {

const std::string header_line = "Error, couldn't find attached data header.\r\n";
const std::string decode_line = "Error, couldn't decode attached data.\r\n";
const std::string memory_line = "Error, couldn't allocate memory.\r\n";
const std::string open_head = "Error, failed to open '";
const std::string open_tail = "' for writing.\r\n";
const std::string write_head = "Error, couldn't unpack file to target path. ([Error ";
const std::string spec_head = "Error, couldn't runtime expand spec '";

// The launcher decodes into a buffer of 128 KiB and writes a file in pieces
// of at most 32 KiB: stated here, not taken from its code.
const size_t decoder_output_size = 131072;
const uint64_t write_chunk_size = 32768;

// Beyond this many decoded bytes the reading gives up (a damaged frame can
// claim far more than any variant's files).
const uint64_t decode_cap = 256ull << 20;

bool starts_with(const std::string &text, const std::string &head)
{
    return text.compare(0, head.size(), head) == 0;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t read_le(const std::string &data, size_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

// Length of a terminated UTF-16LE string at [at, end), or 0 when it is
// empty, unterminated within 4096 units, or runs past end.
size_t measure(const std::string &data, size_t at, size_t end)
{
    for (size_t i = 0; i < 4096; ++i) {
        if (at + 2 * i + 2 > end)
            return 0;
        if (read_le(data, at + 2 * i, 2) == 0)
            return i;
    }
    return 0;
}

// A name whose file lands where it says on every file system: plain ASCII
// components, none of them special to Windows.
bool is_simple_name(const std::wstring &name)
{
    if (name.empty() || name.size() > 3000)
        return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.empty() || part.size() > 200 || part == L"." || part == L".." || part.back() == L'.')
            return false;
        for (wchar_t c : part)
            if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                  c == L'-' || c == L'.'))
                return false;
        std::wstring stem = lower_case(part.substr(0, part.find(L'.')));
        static const wchar_t *const devices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
        for (const wchar_t *device : devices)
            if (stem == device)
                return false;
        if (stem.size() == 4 && (stem.compare(0, 3, L"com") == 0 || stem.compare(0, 3, L"lpt") == 0) &&
            stem[3] >= L'0' && stem[3] <= L'9')
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

// The format's rule for a name: components joined by single backslashes,
// each one a name Windows keeps as it is inside the directory it is in: not
// empty, "." or "..", at most 255 units, no control character, none of
// <>:"/|?*, no trailing dot or space, and no device name (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM or LPT with a digit or a superscript 1 to 3,
// in any case, before any extension and trailing spaces).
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

struct Decoded {
    std::string bytes;
    bool capped = false;
    bool stalled = false;
    bool ended = false;    // the frame ended (checksum verified, if it has one)
    size_t frame_end = 0;  // where, in the stream
};

// The content of the stream's frame, as far as the decoder gives it with
// the unpacker's output buffer (131,072 bytes; a call that fails gives
// nothing): until it fails, the frame ends, it gives nothing more, or more
// than the files need has come. The frame starts at the stream's first
// byte: anything else there (a skippable frame too) gives no content.
Decoded decode_frame(const std::string &stream, uint64_t want)
{
    Decoded d;
    if (want > decode_cap) {
        want = decode_cap;
        d.capped = true;
    }
    if (stream.size() < 4 || read_le(stream, 0, 4) != ZSTD_MAGICNUMBER) {
        d.capped = false;
        return d;
    }
    ZSTD_DCtx *context = ZSTD_createDCtx();
    ZSTD_inBuffer input = {stream.data(), stream.size(), 0};
    std::string chunk(decoder_output_size, '\0');
    int idle = 0;
    while (d.bytes.size() <= want) {
        ZSTD_outBuffer output = {&chunk[0], chunk.size(), 0};
        size_t before = input.pos;
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result))
            break;
        d.bytes.append(chunk.data(), output.pos);
        if (result == 0) {
            d.ended = true;
            d.frame_end = input.pos;
            break;
        }
        if (output.pos == 0 && input.pos == before && (input.pos == input.size || ++idle > 1000)) {
            d.stalled = input.pos < input.size;
            break;
        }
    }
    ZSTD_freeDCtx(context);
    if (d.bytes.size() < want)
        d.capped = false;
    return d;
}

// After the frame, the stream holds only whole skippable frames: a magic of
// 0x184D2A50 to 0x184D2A5F, a 32-bit length, that many bytes.
bool only_skippable_frames(const std::string &stream, size_t at)
{
    while (at < stream.size()) {
        if (stream.size() - at < 8 || (read_le(stream, at, 4) & 0xfffffff0u) != 0x184d2a50u)
            return false;
        uint64_t length = read_le(stream, at + 4, 4);
        if (length > stream.size() - at - 8)
            return false;
        at += 8 + static_cast<size_t>(length);
    }
    return true;
}

struct Parsed {
    uint32_t flags;
    uint64_t size;
    std::wstring name;
    std::wstring full;
};

}  // namespace

const char *outcome_name(Outcome outcome)
{
    static const char *const names[] = {"complete", "header",  "decode", "open",
                                        "write",    "memory",  "spec",   "limit"};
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

Outcome classify_output(int end, uint32_t code, const std::string &out, const std::string &err,
                        std::string &problem, std::string &quoted)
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

Prediction predict_run(const std::string &data, const std::wstring &target, bool child)
{
    Prediction p;
    Stop header_at_opening;
    header_at_opening.outcome = OUTCOME_HEADER;
    header_at_opening.disk.nothing_created = true;
    uint64_t length = data.size();
    if (length < 16) {
        p.stops.push_back(header_at_opening);
        return p;
    }
    uint64_t table_size = read_le(data, 0, 8), stream_size = read_le(data, 8, 8);
    if (table_size > length - 16 || stream_size > length - 16 - table_size) {
        p.stops.push_back(header_at_opening);
        return p;
    }
    p.header_valid = true;
    size_t end = 16 + static_cast<size_t>(table_size);

    // The table, entry by entry, as far as its rules allow.
    std::vector<Parsed> parsed;
    bool invalid = false, trailing = false;
    for (size_t pos = 16; table_size > 0;) {
        if (end - pos < 12) {
            invalid = true;
            break;
        }
        uint32_t flags = static_cast<uint32_t>(read_le(data, pos, 4));
        uint64_t size = read_le(data, pos + 4, 8);
        size_t name_length = flags > 7 ? 0 : measure(data, pos + 12, end);
        if (name_length == 0) {
            invalid = true;
            break;
        }
        size_t after = pos + 12 + 2 * (name_length + 1);
        if (flags & 2) {
            size_t extra_length = measure(data, after, end);
            if (extra_length == 0) {
                invalid = true;
                break;
            }
            after += 2 * (extra_length + 1);
        }
        Parsed e = {flags, size, std::wstring(), std::wstring()};
        for (size_t i = 0; i < name_length; ++i)
            e.name += static_cast<wchar_t>(read_le(data, pos + 12 + 2 * i, 2));
        e.full = target + L"\\" + e.name;
        if (!name_allowed(e.name) || e.full.size() > 4095) {
            invalid = true;
            break;
        }
        parsed.push_back(e);
        pos = after;
        if (child)
            break;
        if (flags & 4) {
            trailing = pos != end;
            break;
        }
    }
    if (!parsed.empty()) {
        p.first_entry_read = true;
        p.dll_path = parsed[0].full;
        p.first_name = parsed[0].name;
    }

    Stop stop;
    stop.disk.nothing_created = true;
    if (child) {
        // The child reads the first entry and nothing more; without one it
        // has no application DLL.
        stop.outcome = parsed.empty() ? OUTCOME_HEADER : OUTCOME_COMPLETE;
        p.stops.push_back(stop);
        return p;
    }

    uint64_t want = 0;
    for (const Parsed &e : parsed)
        want = e.size > UINT64_MAX - want ? UINT64_MAX : want + e.size;
    std::string stream = data.substr(end, static_cast<size_t>(stream_size));
    Decoded decoded = decode_frame(stream, want);
    const std::string &bytes = decoded.bytes;

    // The walk of the parent: what it writes, where it may and must stop.
    std::vector<FileCheck> written;
    std::set<std::wstring> file_paths, directory_paths;
    bool contents_known = !decoded.stalled, all_simple = true, opened_any = false;
    uint64_t used = 0;
    auto current_disk = [&]() {
        DiskCheck disk;
        disk.nothing_created = !opened_any;
        disk.exact_listing = contents_known && all_simple;
        if (contents_known)
            disk.files = written;
        return disk;
    };
    auto record = [&](const std::wstring &path, const std::string &contents) {
        for (FileCheck &f : written)
            if (lower_case(f.path) == lower_case(path)) {
                f.contents = contents;
                return;
            }
        written.push_back({path, contents});
    };
    for (size_t j = 0; j < parsed.size(); ++j) {
        const Parsed &e = parsed[j];
        stop.entry = j;
        stop.full_path = e.full;
        if (e.flags & 2) {
            stop.outcome = OUTCOME_HEADER;
            stop.disk = current_disk();
            p.stops.push_back(stop);
            return p;
        }
        std::wstring key = lower_case(e.name);
        bool simple = is_simple_name(e.name);
        // Every file is opened CREATE_NEW: the same name again fails.
        bool collides = directory_paths.count(key) > 0 || file_paths.count(key) > 0;
        for (size_t cut = key.find(L'\\'); cut != std::wstring::npos; cut = key.find(L'\\', cut + 1))
            collides = collides || file_paths.count(key.substr(0, cut)) > 0;
        if (!simple || collides) {
            // The name may not make a file (or, for a file where a directory
            // stands, can't): an open failure here is possible.
            stop.outcome = OUTCOME_OPEN;
            stop.disk = current_disk();
            // Its directories are made before the open.
            stop.disk.nothing_created = false;
            p.stops.push_back(stop);
            if (collides && contents_known && all_simple)
                return p;
        }
        if (!simple) {
            all_simple = false;
            contents_known = false;
        }
        opened_any = true;
        uint64_t available = bytes.size() - used;
        if (e.size > available && !decoded.capped) {
            // The stream runs dry in this file: the chunks that could be
            // read whole are on disk, then the decode failure.
            uint64_t done = 0;
            for (;;) {
                uint64_t chunk = std::min<uint64_t>(write_chunk_size, e.size - done);
                if (chunk > available - done)
                    break;
                done += chunk;
            }
            record(e.full, bytes.substr(static_cast<size_t>(used), static_cast<size_t>(done)));
            stop.outcome = OUTCOME_DECODE;
            stop.disk = current_disk();
            p.stops.push_back(stop);
            return p;
        }
        if (e.size > available) {
            // Past what the reading decodes: either way.
            contents_known = false;
            stop.outcome = OUTCOME_DECODE;
            stop.disk = current_disk();
            p.stops.push_back(stop);
            used = bytes.size();
        } else {
            std::string contents = bytes.substr(static_cast<size_t>(used), static_cast<size_t>(e.size));
            used += e.size;
            if (j == 0)
                p.first_contents = contents;
            record(e.full, contents);
        }
        file_paths.insert(key);
        for (size_t cut = key.find(L'\\'); cut != std::wstring::npos; cut = key.find(L'\\', cut + 1))
            directory_paths.insert(key.substr(0, cut));
    }
    // Once every file is written, the frame must end with the files' bytes
    // (and its checksum, if it has one) and the stream with the frame.
    bool stream_complete = decoded.ended && !decoded.capped && decoded.bytes.size() == want &&
                           only_skippable_frames(stream, decoded.frame_end);
    stop.outcome = invalid || trailing ? OUTCOME_HEADER : stream_complete ? OUTCOME_COMPLETE : OUTCOME_DECODE;
    // The full path buffer still holds the last entry's path.
    stop.entry = parsed.size();
    stop.full_path = parsed.empty() ? std::wstring() : parsed.back().full;
    stop.disk = current_disk();
    p.stops.push_back(stop);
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
    for (const Stop &stop : p.stops) {
        if (stop.outcome != j.outcome)
            continue;
        bool at_entry = j.outcome == OUTCOME_OPEN || j.outcome == OUTCOME_DECODE;
        if (at_entry && run.full_path != stop.full_path)
            continue;
        if (j.outcome == OUTCOME_OPEN && quoted != as_message_text(stop.full_path)) {
            j.problem = "the open failure quotes another path";
            return j;
        }
        j.disk = stop.disk;
        return j;
    }
    const Stop &must = p.stops.back();
    j.problem = std::string("ended with ") + outcome_name(j.outcome) + ", expected " + outcome_name(must.outcome) +
                (p.stops.size() > 1 ? " (or an open failure)" : "") + " at entry " + std::to_string(must.entry);
    return j;
}
