/*
 * Makes damaged variants of small valid attached data, each reproducible from the bases, a seed
 * and an index. make_variant picks a base by weight, then changes its entries, table bytes and
 * stream in that order, and assemble joins header, table, stream, padding and trailer. A Mutation
 * carries the half-built data and a text of the changes through these steps. Once the entries have
 * been turned into table bytes, changes to them no longer reach the table, so the order matters.
 * One Rng is shared by the steps, so an added or removed draw alters what is drawn after it.
 */
#include "tests/hard/damage_variants.h"

#include <algorithm>

namespace {

// splitmix64: every variant draws from its own sequence, derived from the
// seed and its index alone.
struct Rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 <= result < n (n > 0).
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
    // The list must not be empty, as below would divide by zero. Callers name T themselves where a
    // list mixes types, such as 0 and 0x80000000u, from which it could not be deduced.
    template <typename T> T pick(std::initializer_list<T> values)
    {
        return *(values.begin() + below(values.size()));
    }
};

std::vector<uint16_t> units(const std::wstring &text)
{
    return std::vector<uint16_t>(text.begin(), text.end());
}

std::string hex(uint64_t value)
{
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

void put_units(std::string &out, const std::vector<uint16_t> &text, bool terminated)
{
    for (uint16_t unit : text) {
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>(unit >> 8);
    }
    if (terminated)
        out += std::string(2, '\0');
}

struct Mutation {
    BaseData parts;
    std::string table;
    // Set once table has been made from parts.entries; from then on table is what gets written
    // out, and changes to the entries no longer reach it.
    bool table_made = false;
    std::string what;
    void note(const std::string &text) { what += (what.empty() ? "" : "; ") + text; }
};

uint64_t sum_of_sizes(const std::vector<EntryParts> &entries)
{
    uint64_t sum = 0;
    for (const EntryParts &e : entries)
        sum += e.size;
    return sum;
}

// Entry fields: flags, sizes around the chunk, buffer and stream bounds,
// names, extra strings, and the order and count of entries.
void mutate_entries(Rng &rng, Mutation &m)
{
    std::vector<EntryParts> &entries = m.parts.entries;
    // An empty table has no entry to change, and below(0) would divide by zero. This happens with
    // the base that has no files and also on a second pass after the first removed the only entry.
    if (entries.empty()) {
        EntryParts extra;
        extra.flags = static_cast<uint32_t>(rng.pick<uint64_t>({0, 4, 6}));
        extra.size = rng.pick<uint64_t>({0, 1, 100});
        extra.name = units(L"main.dll");
        extra.extra = units(L"x");
        entries.push_back(extra);
        m.note("entry added to an empty table");
        return;
    }
    size_t k = rng.below(entries.size());
    EntryParts &e = entries[k];
    std::string at = "entry " + std::to_string(k) + ": ";
    switch (rng.below(12)) {
    case 0:
    case 1: {
        uint32_t flags = static_cast<uint32_t>(
            rng.pick<uint64_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 0x80000000u, 0xffffffffu, 0x80000004u}));
        if (rng.chance(20))
            flags = 1u << rng.below(32);
        e.flags = flags;
        if ((flags & 2) && e.extra.empty())
            e.extra = units(rng.chance(50) ? L"x" : L"extra string");
        m.note(at + "flags " + hex(flags));
        break;
    }
    case 2:
    case 3: {
        uint64_t sum = sum_of_sizes(entries), size = e.size;
        // Values wrap as unsigned numbers: for a size of 0, size - 1 is 2^64 - 1. (1 << 32) + size
        // becomes size again if it is ever cut to 32 bits, and ~0 - size added to size gives
        // exactly the largest 64-bit value.
        uint64_t value = rng.pick<uint64_t>(
            {0,          1,      size - 1,    size + 1, size + 2, size * 2, 32767,   32768,      32769,
             65536,      131071, 131072,      131073,   sum - 1,  sum,      sum + 1, 1ull << 32, (1ull << 32) + size,
             1ull << 63, ~0ull,  ~0ull - size});
        if (rng.chance(15))
            value = rng.next() >> rng.below(64);
        e.size = value;
        m.note(at + "size " + hex(value));
        break;
    }
    case 4:
    case 5: {
        // One unit of the name replaced.
        if (e.name.empty())
            e.name.push_back('n');
        size_t pos = rng.below(e.name.size());
        uint16_t unit = static_cast<uint16_t>(rng.pick<uint64_t>(
            {0, '\\', '.', '/', ':', ' ', '*', '?', '"', 0x01, 0x7f, 0xd800, 0xdc00, 0xfffe, 0xffff, 0x3042}));
        if (rng.chance(30))
            unit = static_cast<uint16_t>(rng.next());
        e.name[pos] = unit;
        m.note(at + "name unit " + std::to_string(pos) + " = " + hex(unit));
        break;
    }
    case 6: {
        switch (rng.below(7)) {
        case 0:
            e.name.resize(rng.below(e.name.size() + 1));
            m.note(at + "name cut to " + std::to_string(e.name.size()));
            break;
        case 1: {
            // Lengths at the limits of a name, of the full path and past them.
            size_t length = rng.pick<uint64_t>({4000, 4040, 4046, 4047, 4048, 4094, 4095, 4096, 4097});
            e.name.resize(length, 'n');
            e.name_terminated = length < 4096 || rng.chance(50);
            m.note(at + "name of " + std::to_string(length) + " units" +
                   (e.name_terminated ? "" : ", unterminated"));
            break;
        }
        case 2:
            // Without the two zero bytes the name runs on into what follows it: its extra string,
            // the next entry or the stream.
            e.name_terminated = false;
            m.note(at + "name terminator removed");
            break;
        case 3: {
            // A pass adds at most one step up, and make_variant runs at most two passes, so these
            // prefixes climb two levels at most. The probe's target directory lies just two levels
            // below the variant's own; a prefix that climbs further would let files land outside
            // it.
            std::wstring prefix = rng.pick<const wchar_t *>({L"..\\", L"\\", L".\\", L"x\\..\\", L"sub\\sub\\"});
            std::vector<uint16_t> p = units(prefix);
            e.name.insert(e.name.begin(), p.begin(), p.end());
            m.note(at + "name prefixed with " + std::to_string(p.size()) + " units");
            break;
        }
        case 4: {
            std::wstring suffix = rng.pick<const wchar_t *>({L"\\", L".", L" ", L"\\\\x", L":stream", L"\\..\\y"});
            std::vector<uint16_t> s = units(suffix);
            e.name.insert(e.name.end(), s.begin(), s.end());
            m.note(at + "name suffixed with " + std::to_string(s.size()) + " units");
            break;
        }
        case 5:
            // Several of these clash with names in the bases: main.dll and its upper-case form,
            // sub where another entry needs a directory, sub\two.txt, and a name below the file
            // data\big.bin.
            e.name =
                units(rng.pick<const wchar_t *>({L"\u6570\u636e\\\U0001F600.txt", L"\U0001F4E6", L"NUL", L"sub",
                                                 L"sub\\two.txt", L"main.dll", L"MAIN.DLL", L"data\\big.bin\\x"}));
            m.note(at + "name replaced");
            break;
        default:
            e.name.clear();
            m.note(at + "empty name");
            break;
        }
        break;
    }
    case 7: {
        // The extra string: present, absent, empty, at and past its limit.
        e.flags ^= 2;
        size_t length = rng.pick<uint64_t>({0, 1, 5, 4095, 4096});
        e.extra.assign(length, 'e');
        e.extra_terminated = length < 4096 || rng.chance(50);
        m.note(at + "extra bit toggled, extra of " + std::to_string(length) + " units");
        break;
    }
    case 8:
        if (entries.size() > 1) {
            entries.erase(entries.begin() + k);
            m.note(at + "removed");
        } else {
            entries.clear();
            m.note("every entry removed");
        }
        break;
    case 9:
        // Both copies keep the same name and flags, so doubling an entry marked last gives two
        // with that mark. vector::insert allows e to refer to one of its own elements; e must not
        // be used afterwards.
        entries.insert(entries.begin() + k, e);
        m.note(at + "doubled");
        break;
    case 10: {
        size_t j = rng.below(entries.size());
        std::swap(entries[k], entries[j]);
        m.note("entries " + std::to_string(k) + " and " + std::to_string(j) + " swapped");
        break;
    }
    default:
        switch (rng.below(3)) {
        case 0:
            for (EntryParts &each : entries)
                each.flags &= ~4u;
            m.note("no entry marked last");
            break;
        case 1:
            for (EntryParts &each : entries)
                each.flags |= 4u;
            m.note("every entry marked last");
            break;
        default:
            e.flags |= 4u;
            m.note(at + "marked last");
            break;
        }
        break;
    }
}

// Turns the entries into bytes once. assemble calls it again, and without the flag that call would
// overwrite the damage done by mutate_table.
void make_table(Mutation &m)
{
    if (!m.table_made) {
        m.table = table_bytes(m.parts.entries);
        m.table_made = true;
    }
}

// Table bytes: bits and bytes changed, bytes added, taken away or cut off.
void mutate_table(Rng &rng, Mutation &m)
{
    make_table(m);
    std::string &t = m.table;
    size_t pos = t.empty() ? 0 : rng.below(t.size());
    switch (rng.below(6)) {
    case 0:
        if (t.empty())
            break;
        // The same bit can be drawn twice and is then restored. Bits are numbered across the whole
        // table: bit 3 of byte 5 is noted as 43.
        for (uint64_t n = 1 + rng.below(3); n > 0; --n) {
            size_t at = rng.below(t.size());
            int bit = static_cast<int>(rng.below(8));
            t[at] = static_cast<char>(t[at] ^ (1 << bit));
            m.note("table bit " + std::to_string(at * 8 + bit) + " flipped");
        }
        break;
    case 1:
        if (t.empty())
            break;
        t[pos] = static_cast<char>(rng.pick<uint64_t>({0, 0xff, 0x80, 0x7f, 0x5c}));
        m.note("table byte " + std::to_string(pos) + " set");
        break;
    case 2: {
        size_t count = 1 + rng.below(16);
        std::string bytes;
        for (size_t i = 0; i < count; ++i)
            bytes += static_cast<char>(rng.chance(50) ? 0 : rng.next());
        t.insert(pos, bytes);
        m.note(std::to_string(count) + " bytes inserted into the table at " + std::to_string(pos));
        break;
    }
    case 3: {
        size_t count = std::min<size_t>(1 + rng.below(16), t.size() - pos);
        t.erase(pos, count);
        m.note(std::to_string(count) + " table bytes removed at " + std::to_string(pos));
        break;
    }
    case 4:
        t.resize(pos);
        m.note("table cut to " + std::to_string(pos));
        break;
    default: {
        size_t count = 1 + rng.below(16);
        t += std::string(count, rng.chance(50) ? '\0' : '\x04');
        m.note(std::to_string(count) + " bytes after the table");
        break;
    }
    }
}

// The frame: bits, header, block and checksum damaged, cut, extended,
// replaced.
void mutate_stream(Rng &rng, Mutation &m)
{
    std::string &s = m.parts.stream;
    switch (rng.below(8)) {
    case 0:
    case 1:
        if (s.empty())
            break;
        for (uint64_t n = 1 + rng.below(3); n > 0; --n) {
            size_t at = rng.below(s.size());
            int bit = static_cast<int>(rng.below(8));
            s[at] = static_cast<char>(s[at] ^ (1 << bit));
            m.note("stream bit " + std::to_string(at * 8 + bit) + " flipped");
        }
        break;
    case 2:
        // Magic, frame header descriptor, window descriptor, first block
        // header.
        if (s.size() < 9)
            break;
        {
            size_t at = rng.below(9);
            uint8_t value = static_cast<uint8_t>(
                rng.chance(50) ? rng.next()
                               : rng.pick<uint64_t>({0x00, 0x88, 0x89, 0x90, 0x98, 0xf8, 0xff, 0x20, 0x04, 0x03}));
            s[at] = static_cast<char>(value);
            m.note("stream byte " + std::to_string(at) + " = " + hex(value));
        }
        break;
    case 3: {
        // Half of the cuts fall anywhere, the full length included, which changes nothing; the
        // others take 1 to 8 bytes off the end, where the checksum and the end of the last block
        // lie. The min keeps the subtraction from wrapping for a stream shorter than that.
        size_t length =
            rng.chance(50) ? rng.below(s.size() + 1) : s.size() - std::min<size_t>(s.size(), 1 + rng.below(8));
        s.resize(length);
        m.note("stream cut to " + std::to_string(length));
        break;
    }
    case 4:
        if (s.size() < 4)
            break;
        s[s.size() - 1 - rng.below(4)] ^= 0x40;
        m.note("stream byte near the end changed");
        break;
    case 5:
        switch (rng.below(4)) {
        case 0:
            s += std::string(1 + rng.below(12), '\0');
            m.note("zero bytes after the frame");
            break;
        case 1:
            s += frame(test_bytes(1 + rng.below(3000), static_cast<uint32_t>(rng.next())));
            m.note("second frame after the first");
            break;
        case 2:
            s += skippable_frame(std::string(rng.below(20), 's'), 0);
            m.note("skippable frame after the frame");
            break;
        default:
            for (uint64_t n = 1 + rng.below(16); n > 0; --n)
                s += static_cast<char>(rng.next());
            m.note("random bytes after the frame");
            break;
        }
        break;
    case 6:
        switch (rng.below(5)) {
        case 0:
            s.clear();
            m.note("no stream");
            break;
        case 1:
            s = skippable_frame("skip", 0) + s;
            m.note("skippable frame before the frame");
            break;
        case 2:
            // A decoder passes over a skippable frame without output, so the stream is well formed
            // but yields no contents.
            s = skippable_frame(s, 0);
            m.note("frame wrapped in a skippable frame");
            break;
        case 3:
            s = le32(0xfd2fb527) + s.substr(std::min<size_t>(4, s.size()));
            m.note("pre-standard magic");
            break;
        default: {
            std::string random;
            for (uint64_t n = rng.below(64); n > 0; --n)
                random += static_cast<char>(rng.next());
            s = random;
            m.note("stream replaced by " + std::to_string(random.size()) + " random bytes");
            break;
        }
        }
        break;
    default: {
        // A frame of other contents: one byte short, one byte over, or a
        // window above the decoder's limit.
        uint64_t total = 0;
        for (const EntryParts &e : m.parts.entries)
            total += e.size;
        // Only the length of these contents is fitted to the table, up to 400000 bytes; the limit
        // keeps an entry with a huge size from asking for that much memory.
        std::string contents = test_bytes(static_cast<size_t>(std::min<uint64_t>(total, 400000)), 7);
        switch (rng.below(3)) {
        case 0:
            if (!contents.empty())
                contents.pop_back();
            s = frame(contents);
            m.note("frame one byte short");
            break;
        case 1:
            s = frame(contents + "+");
            m.note("frame one byte over");
            break;
        default: {
            FrameKind wide;
            wide.window_log = 28;
            // Without a content size the frame header has to state its window, so the decoder
            // meets the 2^28 even for small contents.
            wide.content_size = false;
            s = frame(contents, wide);
            m.note("frame with a window of 2^28");
            break;
        }
        }
        break;
    }
    }
}

// Header fields moved around their boundaries, the total length changed.
std::string assemble(Rng &rng, Mutation &m, bool move_lengths)
{
    make_table(m);
    uint64_t t = m.table.size(), s = m.parts.stream.size();
    std::string body = m.table + m.parts.stream;
    // Pads so that header, body and padding end on a multiple of 8. A body of 45 bytes gives 61
    // with the header, needs 3 more to reach 64, and length becomes 72 with the 8-byte trailer;
    // the outer % 8 turns a padding of 8 into 0.
    size_t padding = (8 - (16 + body.size()) % 8) % 8;
    uint64_t length = 16 + body.size() + padding + 8;
    int trailer_kind = 0;  // 0 size trailer, 1 none, 2 more zero bytes, 3 cut
    // ht and hs are what the header will claim, while t and s stay the true sizes. Moving only the
    // claim leaves the bytes of the body where they were.
    uint64_t ht = t, hs = s;
    if (move_lengths) {
        switch (rng.below(8)) {
        case 0:
        case 1: {
            int64_t delta = static_cast<int64_t>(rng.below(33)) - 16;
            // A negative delta is added as its unsigned counterpart, so a table of 10 bytes moved
            // by -16 is claimed as 2^64 - 6.
            ht = t + static_cast<uint64_t>(delta);
            m.note("table_size moved by " + std::to_string(delta));
            break;
        }
        case 2:
        case 3: {
            int64_t delta = static_cast<int64_t>(rng.below(33)) - 16;
            hs = s + static_cast<uint64_t>(delta);
            m.note("compressed_size moved by " + std::to_string(delta));
            break;
        }
        case 4:
            ht = rng.below(t + s + 1);
            hs = length - 16 - std::min<uint64_t>(ht, length - 16);
            m.note("table_size " + std::to_string(ht) + " with the rest as stream");
            break;
        case 5: {
            // With a length of 72 and a table of 20 bytes, the four cases claim a table of 56,
            // which just fits, one of 57, a stream of 36, which just fits beside the table, and
            // one of 37.
            int which = static_cast<int>(rng.below(4));
            if (which == 0) {
                ht = length - 16;
                hs = 0;
            } else if (which == 1) {
                ht = length - 15;
            } else if (which == 2) {
                hs = length - 16 - t;
            } else {
                hs = length - 16 - t + 1;
            }
            m.note("header at the length bound, case " + std::to_string(which));
            break;
        }
        case 6:
            ht = rng.pick<uint64_t>({~0ull, 1ull << 63, ~0ull - 15, 1ull << 32});
            // The second form makes ht + hs exactly 2^64 - 1, so that adding the 16 header bytes
            // wraps around to 15, a sum that looks small enough.
            hs = rng.chance(50) ? hs : ~0ull - ht;
            m.note("huge header lengths " + hex(ht) + " " + hex(hs));
            break;
        default:
            trailer_kind = static_cast<int>(1 + rng.below(3));
            m.note(trailer_kind == 1   ? "no padding or trailer"
                   : trailer_kind == 2 ? "extra zero bytes at the end"
                                       : "the whole data cut short");
            break;
        }
    }
    std::string out = le64(ht) + le64(hs) + body;
    if (trailer_kind != 1) {
        out.append(padding, '\0');
        // The trailer holds the size of all that precedes it, 64 when the whole is 72 bytes,
        // because out.size() is taken before the append.
        out += le64(out.size());
    }
    if (trailer_kind == 2)
        out.append(1 + rng.below(40), '\0');
    if (trailer_kind == 3)
        out.resize(rng.below(out.size()));
    return out;
}

}  // namespace

// An entry is 4 bytes of flags, 8 of size, the name and, only when the flags contain 2, the extra
// string; a.bin without extra takes 24 bytes. The table carries no count of its entries.
std::string table_bytes(const std::vector<EntryParts> &entries)
{
    std::string out;
    for (const EntryParts &e : entries) {
        out += le32(e.flags) + le64(e.size);
        put_units(out, e.name, e.name_terminated);
        if (e.flags & 2)
            put_units(out, e.extra, e.extra_terminated);
    }
    return out;
}

BaseData base_from_files(const char *what, int weight, const std::vector<File> &files, const std::string &stream)
{
    BaseData base;
    base.what = what;
    base.weight = weight;
    for (size_t i = 0; i < files.size(); ++i) {
        EntryParts e;
        e.flags = i + 1 == files.size() ? 4 : 0;
        e.size = files[i].contents.size();
        e.name = units(files[i].name);
        base.entries.push_back(e);
    }
    base.stream = stream;
    return base;
}

// The weights add up to 120, so each of the first two bases is drawn for a third of the variants
// on average and the empty table for one in 40.
std::vector<BaseData> damage_bases(const std::string &dll)
{
    std::vector<File> small = {{L"main.dll", dll}, {L"sub\\two.txt", "the second file"}, {L"empty.txt", ""}};
    FrameKind checked;
    checked.checksum = true;
    std::vector<File> straddling = {
        {L"main.dll", dll}, {L"data\\big.bin", test_bytes(140000, 3)}, {L"data\\tail.txt", test_bytes(33000, 4)}};
    FrameKind fast;
    fast.level = 1;
    fast.checksum = true;
    std::vector<File> lone = {{L"main.dll", ""}};
    return {
        base_from_files("three files, checksum", 40, small, frame(contents_of(small), checked)),
        base_from_files("three files, packer frame", 40, small, packer_frame(contents_of(small))),
        base_from_files("three files, no checksum", 20, small, frame(contents_of(small))),
        base_from_files("straddling buffers", 12, straddling, frame(contents_of(straddling), fast)),
        base_from_files("one empty file", 5, lone, frame("")),
        base_from_files("empty table", 3, {}, packer_frame("")),
    };
}

// Picks by the text label, so a changed label in damage_bases must be changed here too, or the
// base without a checksum comes back in.
std::vector<BaseData> checked_bases(const std::string &dll)
{
    std::vector<BaseData> out;
    for (BaseData &base : damage_bases(dll))
        if (std::string(base.what) != "three files, no checksum")
            out.push_back(base);
    return out;
}

Variant make_variant(const std::vector<BaseData> &bases, uint64_t seed, uint32_t index)
{
    // The odd multiplier gives each index its own starting state, and the + 1 keeps variant 0 from
    // starting at the bare seed.
    Rng rng{seed ^ (0x51ed270b2f4a7c15ull * (index + 1))};
    uint64_t total = 0;
    for (const BaseData &base : bases)
        total += base.weight;
    uint64_t roll = rng.below(total);
    size_t which = 0;
    // Walks the weights until the roll falls within one. With 40, 40 and 20 a roll of 85 drops to
    // 45, then to 5, and picks the third base; the roll is below the total, so the walk stops
    // before the end.
    while (roll >= static_cast<uint64_t>(bases[which].weight))
        roll -= bases[which++].weight;
    Mutation m;
    m.parts = bases[which];
    m.note(bases[which].what);

    // One to three mutations, each of a kind, applied in layout order.
    bool entries = false, table = false, stream = false, lengths = false, bits = false;
    // Gives one draw for 48 in 100 variants, two for 44 and three for 8. A kind drawn twice sets
    // its flag only once, so fewer kinds than draws may be applied.
    uint64_t count = 1 + (rng.chance(40) ? 1 : 0) + (rng.chance(20) ? 1 : 0);
    for (uint64_t n = 0; n < count; ++n) {
        switch (rng.below(10)) {
        case 0:
        case 1:
        case 2:
            entries = true;
            break;
        case 3:
        case 4:
            table = true;
            break;
        case 5:
        case 6:
            stream = true;
            break;
        case 7:
        case 8:
            lengths = true;
            break;
        default:
            bits = true;
            break;
        }
    }
    // Entries come first because mutate_table freezes them into bytes, and because mutate_stream
    // measures its replacement frames by the entry sizes.
    if (entries) {
        mutate_entries(rng, m);
        if (rng.chance(25))
            mutate_entries(rng, m);
    }
    if (table)
        mutate_table(rng, m);
    if (stream)
        mutate_stream(rng, m);
    Variant v;
    v.index = index;
    v.data = assemble(rng, m, lengths);
    if (bits) {
        for (uint64_t n = 1 + rng.below(4); n > 0; --n) {
            size_t at = rng.below(v.data.size());
            int bit = static_cast<int>(rng.below(8));
            v.data[at] = static_cast<char>(v.data[at] ^ (1 << bit));
            m.note("bit " + std::to_string(at * 8 + bit) + " flipped");
        }
    }
    v.what = m.what;
    return v;
}
