#include "payload.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// splitmix64: small, fast and good enough for synthetic contents.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return uniform() < p; }
    // Index in [0, n) with a 1/x (Zipf-like) distribution: few items are
    // very common, most are rare, as with words and instructions.
    uint32_t zipf(uint32_t n)
    {
        uint32_t i = static_cast<uint32_t>(exp(uniform() * log(n + 1.0))) - 1;
        return i < n ? i : n - 1;
    }
    double normal()
    {
        double u = uniform() + 1e-12, v = uniform();
        return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
    }
};

uint64_t mix(uint64_t a, uint64_t b)
{
    Rng r(a * 0x100000001b3ull ^ b);
    return r.next();
}

// --- Words: one vocabulary per payload, shared by names, text and strings.

struct Vocabulary {
    std::vector<std::string> words;
    explicit Vocabulary(uint64_t seed)
    {
        static const char *onsets[] = {"b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s",
                                       "t", "v", "w", "st", "tr", "pr", "ch", "sh", "gr", "cl", "fl"};
        static const char *vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai"};
        static const char *codas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "x", "nd", "st", "ck"};
        Rng rng(seed);
        std::set<std::string> seen;
        while (words.size() < 3000) {
            int syllables = 1 + static_cast<int>(rng.zipf(4));
            std::string w;
            for (int i = 0; i < syllables; ++i) {
                w += onsets[rng.below(sizeof onsets / sizeof *onsets)];
                w += vowels[rng.below(sizeof vowels / sizeof *vowels)];
                if (i + 1 == syllables || rng.chance(0.3))
                    w += codas[rng.below(sizeof codas / sizeof *codas)];
            }
            if (seen.insert(w).second)
                words.push_back(w);
        }
    }
    const std::string &pick(Rng &rng) const { return words[rng.zipf(static_cast<uint32_t>(words.size()))]; }
};

std::string capitalized(std::string w)
{
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z')
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

// --- Contents.

struct Writer {
    std::vector<unsigned char> &out;
    uint64_t limit;
    bool full() const { return out.size() >= limit; }
    void byte(unsigned v)
    {
        if (!full())
            out.push_back(static_cast<unsigned char>(v));
    }
    void bytes(const void *p, size_t n)
    {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        size_t room = static_cast<size_t>(limit - out.size());
        out.insert(out.end(), b, b + std::min(n, room));
    }
    void text(const std::string &s) { bytes(s.data(), s.size()); }
    void le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            byte(static_cast<unsigned>(v >> (8 * i)) & 0xff);
    }
    void zeros(size_t n)
    {
        size_t room = static_cast<size_t>(limit - out.size());
        out.insert(out.end(), std::min(n, room), 0);
    }
    void align(size_t a, unsigned fill)
    {
        while (!full() && out.size() % a != 0)
            byte(fill);
    }
};

// Source-like text: indented statements over the shared vocabulary.
void source_text(Writer &w, Rng &rng, const Vocabulary &vocab, uint64_t end)
{
    auto ident = [&]() {
        std::string s = vocab.pick(rng);
        if (rng.chance(0.4))
            s += "_" + vocab.pick(rng);
        return s;
    };
    int depth = 0;
    while (!w.full() && w.out.size() < end) {
        std::string line(static_cast<size_t>(depth) * 4, ' ');
        switch (rng.zipf(12)) {
        case 0: line += ident() + " = " + ident() + "." + ident() + "(" + ident() + ")"; break;
        case 1: line += "return " + ident(); break;
        case 2:
            line += "def " + ident() + "(self, " + ident() + "):";
            depth = std::min(depth + 1, 4);
            break;
        case 3:
            line += "if " + ident() + " is not None:";
            depth = std::min(depth + 1, 4);
            break;
        case 4: line += "# " + vocab.pick(rng) + " " + vocab.pick(rng) + " " + vocab.pick(rng); break;
        case 5: line += "self." + ident() + " = " + std::to_string(rng.below(256)); break;
        case 6:
            line += "for " + ident() + " in " + ident() + ":";
            depth = std::min(depth + 1, 4);
            break;
        case 7: line += "raise " + capitalized(vocab.pick(rng)) + "Error(\"" + vocab.pick(rng) + "\")"; break;
        case 8:
            line = "class " + capitalized(vocab.pick(rng)) + "(" + capitalized(vocab.pick(rng)) + "):";
            depth = 1;
            break;
        case 9: line = "from " + ident() + " import " + capitalized(vocab.pick(rng)); depth = 0; break;
        default: line += ident() + "(" + ident() + ", " + ident() + ")"; break;
        }
        w.text(line + "\n");
        if (depth > 0 && rng.chance(0.15))
            --depth;
        if (rng.chance(0.05))
            w.text("\n");
    }
}

// Prose: sentences wrapped at 72 columns, paragraphs.
void prose_text(Writer &w, Rng &rng, const Vocabulary &vocab, uint64_t end)
{
    size_t column = 0;
    bool sentence_start = true;
    while (!w.full() && w.out.size() < end) {
        std::string word = vocab.pick(rng);
        if (sentence_start)
            word = capitalized(word);
        sentence_start = false;
        if (rng.chance(0.09)) {
            word += rng.chance(0.8) ? "." : ",";
            sentence_start = word.back() == '.';
        }
        if (column + word.size() + 1 > 72) {
            w.text("\n");
            column = 0;
            if (sentence_start && rng.chance(0.2))
                w.text("\n");
        } else if (column > 0) {
            w.text(" ");
            ++column;
        }
        w.text(word);
        column += word.size();
    }
}

// The code idioms of one binary family: instruction templates, prologues
// and epilogues, as a compiler would produce them.
struct CodeFamily {
    struct Template {
        unsigned char bytes[6];
        int length;
        int operand;  // 0 none, 1 imm8, 2 rel32, 3 disp32
    };
    std::vector<Template> templates;
    std::vector<std::vector<unsigned char>> prologues, epilogues;
    explicit CodeFamily(uint64_t seed)
    {
        Rng rng(seed);
        static const unsigned char common[] = {0x48, 0x48, 0x48, 0x4c, 0x89, 0x8b, 0x83, 0xe8, 0xff,
                                               0x0f, 0x85, 0x74, 0x75, 0xeb, 0x31, 0x33, 0xc7, 0x8d};
        for (int i = 0; i < 600; ++i) {
            Template t{};
            static const int lengths[] = {1, 2, 2, 3, 3, 3, 4, 4, 5, 6};
            t.length = lengths[rng.below(10)];
            t.bytes[0] = common[rng.below(sizeof common)];
            for (int k = 1; k < t.length; ++k)
                t.bytes[k] = static_cast<unsigned char>(rng.chance(0.5) ? common[rng.below(sizeof common)]
                                                                        : rng.below(256));
            double u = rng.uniform();
            t.operand = u < 0.6 ? 0 : u < 0.8 ? 1 : u < 0.9 ? 2 : 3;
            templates.push_back(t);
        }
        for (int i = 0; i < 8; ++i) {
            std::vector<unsigned char> p, e;
            int n = 4 + static_cast<int>(rng.below(9));
            for (int k = 0; k < n; ++k)
                p.push_back(static_cast<unsigned char>(rng.below(256)));
            n = 2 + static_cast<int>(rng.below(5));
            for (int k = 0; k < n; ++k)
                e.push_back(static_cast<unsigned char>(rng.below(256)));
            e.push_back(0xc3);
            prologues.push_back(p);
            epilogues.push_back(e);
        }
    }
};

void code_section(Writer &w, Rng &rng, const CodeFamily &family, uint64_t end)
{
    std::vector<std::pair<size_t, size_t>> functions;  // recent (offset, length)
    while (!w.full() && w.out.size() < end) {
        size_t start = w.out.size();
        if (!functions.empty() && rng.chance(0.4)) {
            // Templated and inlined code: an earlier function again, with
            // its call targets and offsets changed here and there.
            auto f = functions[rng.below(static_cast<uint32_t>(functions.size()))];
            for (size_t i = 0; i < f.second && !w.full(); ++i) {
                unsigned char b = w.out[f.first + i];
                w.byte(rng.chance(0.01) ? rng.below(256) : b);
            }
        } else {
            const auto &p = family.prologues[rng.zipf(8)];
            w.bytes(p.data(), p.size());
            int count = 8 + static_cast<int>(rng.zipf(300));
            for (int i = 0; i < count; ++i) {
                const auto &t = family.templates[rng.zipf(static_cast<uint32_t>(family.templates.size()))];
                w.bytes(t.bytes, static_cast<size_t>(t.length));
                if (t.operand == 1)
                    w.byte(rng.below(64));
                else if (t.operand == 2)
                    w.le(static_cast<uint64_t>(static_cast<int64_t>(rng.below(1u << 21)) - (1 << 20)), 4);
                else if (t.operand == 3)
                    w.le(rng.below(512) * 8, 4);
            }
            const auto &e = family.epilogues[rng.zipf(8)];
            w.bytes(e.data(), e.size());
        }
        w.align(16, 0xcc);
        functions.push_back({start, w.out.size() - start});
        if (functions.size() > 256)
            functions.erase(functions.begin());
    }
}

void read_only_section(Writer &w, Rng &rng, const Vocabulary &vocab, uint64_t end)
{
    uint64_t pointer = 0x180001000ull + rng.below(1 << 16) * 16;
    while (!w.full() && w.out.size() < end) {
        double u = rng.uniform();
        if (u < 0.45) {
            // Symbol names and messages, NUL-terminated.
            for (int i = 0, n = 8 + static_cast<int>(rng.below(40)); i < n; ++i) {
                std::string s;
                if (rng.chance(0.5))
                    s = "?" + capitalized(vocab.pick(rng)) + "@" + capitalized(vocab.pick(rng)) + "@@QEAA" +
                        (rng.chance(0.5) ? "XXZ" : "_NXZ");
                else
                    s = capitalized(vocab.pick(rng)) + capitalized(vocab.pick(rng)) + (rng.chance(0.5) ? "W" : "");
                w.text(s);
                w.byte(0);
            }
            w.align(2, 0);
        } else if (u < 0.8) {
            // Tables of pointers into the image.
            for (int i = 0, n = 16 + static_cast<int>(rng.below(200)); i < n; ++i) {
                pointer += 16 * (1 + rng.zipf(64));
                w.le(pointer, 8);
            }
        } else if (u < 0.93) {
            // Constants: a few recurring doubles and small integers.
            static const double constants[] = {0.0, 1.0, 0.5, 2.0, 3.141592653589793, 1e-6, 255.0, -1.0};
            for (int i = 0, n = 8 + static_cast<int>(rng.below(64)); i < n; ++i) {
                double d = constants[rng.zipf(8)];
                uint64_t bits;
                memcpy(&bits, &d, 8);
                w.le(bits, 8);
            }
        } else {
            // Hashes, keys, lookup tables: high entropy.
            for (int i = 0, n = 64 + static_cast<int>(rng.below(1024)); i < n; ++i)
                w.byte(rng.below(256));
        }
    }
}

void binary_contents(Writer &w, Rng &rng, const Vocabulary &vocab, const CodeFamily &family)
{
    // Headers: an MS-DOS stub, then the PE headers, mostly zero.
    w.text("MZ");
    w.le(0x90, 2);
    w.zeros(56);
    w.text("This program cannot be run in DOS mode.\r\r\n$");
    w.align(128, 0);
    w.text("PE");
    w.zeros(2);
    w.le(0x8664, 2);
    for (int i = 0; i < 40; ++i)
        w.byte(rng.chance(0.7) ? 0 : rng.below(256));
    w.align(1024, 0);

    uint64_t total = w.limit;
    uint64_t text_end = w.out.size() + total * 58 / 100;
    code_section(w, rng, family, text_end);
    w.align(512, 0);
    read_only_section(w, rng, vocab, w.out.size() + total * 24 / 100);
    w.align(512, 0);
    // Writable data: mostly zero-initialised, some small values.
    uint64_t data_end = w.out.size() + total * 8 / 100;
    while (!w.full() && w.out.size() < data_end) {
        if (rng.chance(0.7))
            w.zeros(16 * (1 + rng.zipf(256)));
        else
            for (int i = 0; i < 32; ++i)
                w.le(rng.zipf(256), 4);
    }
    w.align(512, 0);
    // Unwind data: ascending function ranges.
    uint32_t rva = 0x1000;
    uint64_t pdata_end = w.out.size() + total * 5 / 100;
    while (!w.full() && w.out.size() < pdata_end) {
        uint32_t length = 16 * (1 + rng.zipf(200));
        w.le(rva, 4);
        w.le(rva + length, 4);
        w.le(0x100000 + rng.zipf(4096) * 8, 4);
        rva += length;
    }
    w.align(512, 0);
    // Base relocations: page blocks of ascending 12-bit offsets.
    uint32_t page = 0x1000;
    while (!w.full()) {
        int count = 8 + static_cast<int>(rng.below(120));
        w.le(page, 4);
        w.le(8 + 2 * count, 4);
        unsigned offset = 0;
        for (int i = 0; i < count; ++i) {
            offset = std::min(offset + 8 * (1 + rng.zipf(8)), 0xfffu);
            w.le(0xa000 | offset, 2);
        }
        page += 0x1000;
    }
}

// Structured data: string tables, slowly varying integers and coordinates,
// hash tables.
void data_contents(Writer &w, Rng &rng, const Vocabulary &vocab)
{
    w.text("DATA");
    w.le(rng.next(), 8);
    while (!w.full()) {
        uint64_t chunk_end = w.out.size() + 4096 * (1 + rng.below(16));
        double u = rng.uniform();
        if (u < 0.35) {
            while (!w.full() && w.out.size() < chunk_end) {
                w.text(vocab.pick(rng));
                w.byte(0);
            }
        } else if (u < 0.7) {
            int value = static_cast<int>(rng.below(65536));
            while (!w.full() && w.out.size() < chunk_end) {
                value = (value + static_cast<int>(rng.zipf(8)) - 2) & 0xffff;
                w.le(static_cast<unsigned>(value), 2);
            }
        } else if (u < 0.9) {
            float x = 0, dx = static_cast<float>(rng.uniform());
            while (!w.full() && w.out.size() < chunk_end) {
                x += dx;
                if (rng.chance(0.05))
                    dx = static_cast<float>(rng.below(8)) / 4;
                float rounded = static_cast<float>(static_cast<int>(x * 4)) / 4;
                uint32_t bits;
                memcpy(&bits, &rounded, 4);
                w.le(bits, 4);
            }
        } else {
            while (!w.full() && w.out.size() < chunk_end)
                w.le(rng.chance(0.3) ? 0 : rng.next(), 4);
        }
    }
}

void compressed_contents(Writer &w, Rng &rng, const std::string &path)
{
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        w.bytes("\x89PNG\r\n\x1a\n", 8);
    else
        w.bytes("PK\x03\x04", 4);
    while (!w.full())
        w.le(rng.next(), 8);
}

// --- The plan: groups of files shaped like a packaged application.

struct Group {
    const char *dir;        // may hold "{pkg}" and "{sub}" levels
    const char *extension;
    ContentKind kind;
    int count;              // for a 90-file payload
    double share;           // of all bytes
    double spread;          // size variation within the group
};

const Group groups[] = {
    {"", ".dll", ContentKind::binary, 3, 0.40, 0.4},               // the big libraries
    {"", ".dll", ContentKind::binary, 6, 0.10, 0.6},               // runtime libraries
    {"lib/", ".pyd", ContentKind::binary, 8, 0.12, 0.8},           // extension modules
    {"lib/plugins/{pkg}/", ".dll", ContentKind::binary, 12, 0.05, 0.7},
    {"resources/", ".pak", ContentKind::compressed, 3, 0.05, 0.5},
    {"resources/locales/", ".pak", ContentKind::data, 12, 0.02, 0.3},
    {"resources/fonts/", ".ttf", ContentKind::data, 3, 0.02, 0.4},
    {"resources/images/", ".png", ContentKind::compressed, 4, 0.015, 0.9},
    {"share/data/", ".dat", ContentKind::data, 2, 0.14, 0.6},
    {"lib/site/{pkg}/{sub}/", ".py", ContentKind::text, 30, 0.03, 1.0},
    {"share/doc/", ".txt", ContentKind::text, 6, 0.01, 0.8},
};

}  // namespace

const char *kind_name(ContentKind kind)
{
    switch (kind) {
    case ContentKind::binary: return "binary";
    case ContentKind::text: return "text";
    case ContentKind::data: return "data";
    case ContentKind::compressed: return "compressed";
    }
    return "?";
}

PayloadPlan plan_payload(uint64_t seed, uint64_t total_bytes, int file_count)
{
    PayloadPlan plan;
    plan.seed = seed;
    Vocabulary vocab(mix(seed, 1));
    Rng rng(mix(seed, 2));
    std::set<std::string> names = {"main.dll"};
    double share_sum = 0;
    for (const Group &g : groups)
        share_sum += g.share;
    int group_index = 0;
    std::string packages[3] = {vocab.words[rng.below(200)] + "kit", vocab.words[rng.below(200)] + "lib",
                               vocab.words[rng.below(200)] + "core"};
    for (const Group &g : groups) {
        ++group_index;
        int count = std::max(1, static_cast<int>(lround(g.count * (file_count - 1) / 89.0)));
        std::vector<double> weights;
        double weight_sum = 0;
        for (int i = 0; i < count; ++i) {
            weights.push_back(exp(rng.normal() * g.spread));
            weight_sum += weights.back();
        }
        uint64_t group_bytes = static_cast<uint64_t>(total_bytes * g.share / share_sum);
        for (int i = 0; i < count; ++i) {
            PayloadFile f;
            std::string dir = g.dir;
            auto place = [&](const char *token, const std::string &value) {
                size_t at = dir.find(token);
                if (at != std::string::npos)
                    dir.replace(at, strlen(token), value);
            };
            place("{pkg}", packages[i % 3]);
            place("{sub}", i % 2 ? "util" : vocab.words[10 + i % 5]);
            do {
                std::string stem = vocab.pick(rng);
                if (g.kind == ContentKind::binary || rng.chance(0.5))
                    stem += (rng.chance(0.5) ? "_" : "") + vocab.pick(rng);
                f.path = dir + stem + g.extension;
            } while (!names.insert(f.path).second);
            f.size = std::max<uint64_t>(1, static_cast<uint64_t>(group_bytes * weights[i] / weight_sum));
            if (g.kind == ContentKind::binary)
                f.size = std::max<uint64_t>(4096, f.size / 512 * 512);
            f.kind = g.kind;
            f.seed = mix(seed, 1000 + plan.files.size());
            f.family = static_cast<uint32_t>(group_index * 3 + i % 3);
            plan.files.push_back(f);
        }
    }
    return plan;
}

PayloadPlan plan_tree(uint64_t seed, uint64_t total_bytes, int file_count)
{
    PayloadPlan plan;
    plan.seed = seed;
    Vocabulary vocab(mix(seed, 1));
    Rng rng(mix(seed, 3));
    // Folders: each below an earlier one, at most four levels deep, about
    // a dozen files to a folder.
    std::vector<std::string> dirs = {""};
    std::vector<int> depths = {0};
    std::set<std::string> names = {"", "main.dll"};
    for (int wanted = std::max(2, file_count / 12); static_cast<int>(dirs.size()) < wanted;) {
        size_t parent = rng.below(static_cast<uint32_t>(dirs.size()));
        std::string dir = dirs[parent] + vocab.pick(rng) + "/";
        if (depths[parent] < 4 && names.insert(dir).second) {
            dirs.push_back(dir);
            depths.push_back(depths[parent] + 1);
        }
    }
    static const struct {
        const char *extension;
        ContentKind kind;
        double share;  // of the files
    } kinds[] = {{".c", ContentKind::text, 0.30}, {".h", ContentKind::text, 0.15}, {".py", ContentKind::text, 0.15},
                 {".txt", ContentKind::text, 0.10}, {".dat", ContentKind::data, 0.15},
                 {".dll", ContentKind::binary, 0.10}, {".png", ContentKind::compressed, 0.05}};
    int count = std::max(1, file_count - 1);
    std::vector<double> weights;
    double weight_sum = 0;
    for (int i = 0; i < count; ++i) {
        weights.push_back(exp(rng.normal()));
        weight_sum += weights.back();
    }
    for (int i = 0; i < count; ++i) {
        double u = rng.uniform();
        size_t k = 0;
        while (k + 1 < sizeof kinds / sizeof *kinds && u >= kinds[k].share)
            u -= kinds[k++].share;
        PayloadFile f;
        const std::string &dir = dirs[rng.below(static_cast<uint32_t>(dirs.size()))];
        do
            f.path = dir + vocab.pick(rng) + (rng.chance(0.5) ? "_" + vocab.pick(rng) : "") + kinds[k].extension;
        while (!names.insert(f.path).second);
        f.size = std::max<uint64_t>(1, static_cast<uint64_t>(total_bytes * weights[i] / weight_sum));
        f.kind = kinds[k].kind;
        f.seed = mix(seed, 1000 + plan.files.size());
        f.family = static_cast<uint32_t>(i % 3);
        plan.files.push_back(f);
    }
    return plan;
}

void generate_contents(const PayloadPlan &plan, const PayloadFile &file, std::vector<unsigned char> &out)
{
    out.clear();
    out.reserve(static_cast<size_t>(file.size));
    Writer w{out, file.size};
    Rng rng(file.seed);
    // One vocabulary per payload: the same words recur across files.
    static uint64_t cached_seed = 0;
    static Vocabulary *vocab = nullptr;
    if (vocab == nullptr || cached_seed != plan.seed) {
        delete vocab;
        vocab = new Vocabulary(mix(plan.seed, 1));
        cached_seed = plan.seed;
    }
    switch (file.kind) {
    case ContentKind::binary: {
        CodeFamily family(mix(plan.seed, 500 + file.family));
        binary_contents(w, rng, *vocab, family);
        break;
    }
    case ContentKind::text:
        if (file.path.size() > 3 && file.path.compare(file.path.size() - 3, 3, ".py") == 0)
            source_text(w, rng, *vocab, file.size);
        else
            prose_text(w, rng, *vocab, file.size);
        break;
    case ContentKind::data: data_contents(w, rng, *vocab); break;
    case ContentKind::compressed: compressed_contents(w, rng, file.path); break;
    }
    out.resize(static_cast<size_t>(file.size), 0);
}

bool write_payload(const PayloadPlan &plan, const std::string &dir, const std::string &main_dll,
                   std::string &error)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    fs::copy_file(main_dll, fs::path(dir) / "main.dll", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot copy " + main_dll + ": " + ec.message();
        return false;
    }
    std::vector<unsigned char> contents;
    for (const PayloadFile &f : plan.files) {
        fs::path path = fs::path(dir) / f.path;
        fs::create_directories(path.parent_path(), ec);
        generate_contents(plan, f, contents);
        FILE *file = fopen(path.c_str(), "wb");
        bool ok = file != nullptr && fwrite(contents.data(), 1, contents.size(), file) == contents.size();
        if (file != nullptr && fclose(file) != 0)
            ok = false;
        if (!ok) {
            error = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}
