// Contents in the manner of zstd's datagen: literals drawn from skewed
// distributions (made-up words, a family's instruction idioms, slowly
// varying numbers) and repeats of earlier output, so that each kind
// compresses about as its real counterpart does.
#include "payload.h"

#include <math.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// splitmix64: small, fast and good enough for synthetic contents.
struct Rng {
    uint64_t state;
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
    // Index in [0, n) with a 1/x distribution: a few items are very common,
    // most are rare, as with words and instructions.
    uint32_t zipf(uint32_t n) { return std::min(n - 1, static_cast<uint32_t>(exp(uniform() * log(n + 1.0))) - 1); }
    double normal() { return sqrt(-2.0 * log(uniform() + 1e-12)) * cos(6.283185307179586 * uniform()); }
};

uint64_t mix(uint64_t a, uint64_t b)
{
    return Rng{a * 0x100000001b3ull ^ b}.next();
}

// One vocabulary per payload (3000 made-up words) for names, text and
// strings, so that the same words recur across files.
struct Words {
    std::vector<std::string> list;
    explicit Words(uint64_t seed)
    {
        static const char *onsets[] = {"b", "c", "d", "f", "g",  "h",  "k",  "l",  "m",  "n",  "p",  "r",
                                       "s", "t", "v", "w", "st", "tr", "pr", "ch", "sh", "gr", "cl", "fl"};
        static const char *vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai"};
        static const char *codas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "x", "nd", "st", "ck"};
        Rng rng{seed};
        for (std::set<std::string> seen; list.size() < 3000;) {
            std::string w;
            for (uint32_t i = 0, n = 1 + rng.zipf(4); i < n; ++i) {
                w += onsets[rng.below(24)];
                w += vowels[rng.below(9)];
                if (i + 1 == n || rng.chance(0.3))
                    w += codas[rng.below(13)];
            }
            if (seen.insert(w).second)
                list.push_back(w);
        }
    }
    const std::string &pick(Rng &rng) const { return list[rng.zipf(3000)]; }
    std::string identifier(Rng &rng) const  // also a file's or a folder's name
    {
        std::string s = pick(rng);
        return rng.chance(0.4) ? s + "_" + pick(rng) : s;
    }
};

// The output of one file; each kind writes a little past its size, cut after.
struct Gen {
    std::string &out;
    size_t size;
    Rng rng;
    const Words &words;
    bool below(double share) const { return out.size() < size * share; }
    void put(const void *p, size_t n) { out.append(static_cast<const char *>(p), n); }
    void text(const std::string &s, bool nul = false) { out.append(s.c_str(), s.size() + nul); }
    void le(uint64_t v, int n) { put(&v, static_cast<size_t>(n)); }  // the host is little-endian, as the target
    void align(size_t a, char fill) { out.resize((out.size() + a - 1) / a * a, fill); }
    // Earlier output again (inlined code, recurring records), a byte
    // changed here and there.
    void repeat(size_t distance, size_t length)
    {
        for (size_t from = out.size() - std::min(distance, out.size()), i = 0; i < length; ++i)
            out.push_back(rng.chance(0.01) ? static_cast<char>(rng.next()) : out[from + i]);
    }
};

// Source lines ('@' an identifier, '>' opens a block), or prose wrapped at
// 72 columns.
void text_contents(Gen &g, bool source)
{
    static const char *lines[] = {"@ = @.@(@)",   "return @",        "def @(self, @):>", "if @ is not None:>",
                                  "# @ @ @",      "self.@ = @",      "for @ in @:>",     "raise @(\"@\")",
                                  "class @(@):>", "from @ import @", "@(@, @)",          "@.@ = @(@)"};
    for (size_t column = 0, depth = 0; g.below(1);) {
        std::string s = source ? std::string(depth * 4, ' ') : g.words.pick(g.rng);
        for (const char *p = source ? lines[g.rng.zipf(12)] : ""; *p; ++p)
            s += *p == '@'   ? g.words.identifier(g.rng)
                 : *p == '>' ? (depth = std::min<size_t>(depth + 1, 4), "")
                             : std::string(1, *p);
        if (source && depth > 0 && g.rng.chance(0.15))
            --depth;
        if (!source && g.rng.chance(0.09))
            s += g.rng.chance(0.8) ? "." : ",";
        column += s.size() + 1;
        g.text(source || column > 72 ? (column = 0, s + "\n") : s + " ");
    }
}

// A PE-like image: headers, code of a family's idioms (binaries of one
// family share them), read-only names and pointer tables, then zero-filled
// data and ascending records (unwind data, relocations).
void binary_contents(Gen &g, uint64_t family_seed)
{
    static const unsigned char common[] = {0x48, 0x48, 0x48, 0x4c, 0x89, 0x8b, 0x83, 0xe8, 0xff,
                                           0x0f, 0x85, 0x74, 0x75, 0xeb, 0x31, 0x33, 0xc7, 0x8d};
    Rng family{family_seed};
    uint64_t idioms[600];  // the length (1-6) in the low byte, the instruction's bytes above it
    for (uint64_t &idiom : idioms) {
        idiom = 1 + family.below(6);
        for (int k = 1; k < 8; ++k)
            idiom |= static_cast<uint64_t>(family.chance(0.5) ? common[family.below(18)] : family.below(256))
                     << 8 * k;
    }
    g.text("MZ\x90");
    g.out.resize(64, 0);
    g.text("This program cannot be run in DOS mode.\r\r\n$");
    g.align(128, 0);
    g.put("PE\0\0\x64\x86", 6);
    g.align(1024, 0);
    while (g.below(0.58)) {
        bool again = g.out.size() > 2048 && g.rng.chance(0.4);
        if (again)
            g.repeat(16 * (1 + g.rng.zipf(4096)), 32 + g.rng.zipf(1024));
        for (uint32_t i = 0, n = again ? 0 : 8 + g.rng.zipf(300); i < n; ++i) {
            uint64_t idiom = idioms[g.rng.zipf(600)];
            g.le(idiom >> 8, static_cast<int>(idiom & 7));
            if (g.rng.chance(0.18))
                g.le(g.rng.below(64), 1);  // an immediate
            else if (g.rng.chance(0.15))
                g.le(g.rng.below(1 << 21) * 8, 4);  // a displacement or a call's target
        }
        g.put("\x5d\xc3", 2);
        g.align(16, '\xcc');
    }
    for (uint64_t pointer = 0x180001000ull; g.below(0.82);) {
        if (g.rng.chance(0.55)) {
            for (uint32_t i = 0, n = 16 + g.rng.below(200); i < n; ++i)
                g.le(pointer += 16 * (1 + g.rng.zipf(64)), 8);
            continue;
        }
        for (uint32_t i = 0, n = 8 + g.rng.below(40); i < n; ++i) {
            std::string name = "?" + g.words.pick(g.rng) + "@";
            g.text(name + g.words.pick(g.rng) + "@@QEAAXXZ", true);  // a decorated name
        }
    }
    for (uint32_t rva = 0x1000; g.below(1);) {
        if (g.rng.chance(0.5))
            g.out.resize(g.out.size() + 16 * (1 + g.rng.zipf(256)), 0);
        for (int i = 0; i < 32; ++i)
            g.le(rva += 16 * (1 + g.rng.zipf(200)), 4);
    }
}

// Structured data: string tables, slowly varying 16-bit samples, ascending
// offsets, sparse tables of hashes.
void data_contents(Gen &g)
{
    for (g.text("DATA"); g.below(1);) {
        size_t end = g.out.size() + 4096 * (1 + g.rng.below(16));
        double u = g.rng.uniform();
        for (uint32_t value = g.rng.below(65536); g.out.size() < end;) {
            if (u < 0.35)
                g.text(g.words.pick(g.rng), true);
            else if (u < 0.7)
                g.le(value = (value + g.rng.zipf(8) - 2) & 0xffff, 2);
            else if (u < 0.9)
                g.le(value += g.rng.zipf(4), 4);
            else
                g.le(g.rng.chance(0.3) ? 0 : g.rng.next(), 4);
        }
    }
}

// Files of one kind: shares of the files and of the bytes, in folders that
// dir names ("{pkg}" one of three packages, "{sub}" one of four folders in
// it, "*" any folder of the tree), sizes spread log-normally.
struct Group {
    const char *dir, *extension;
    ContentKind kind;
    double files, bytes, spread;
};

PayloadPlan plan(uint64_t seed, uint64_t total_bytes, int file_count, const Group *groups, size_t group_count,
                 const std::vector<std::string> &tree)
{
    PayloadPlan plan{{}, seed};
    Words words(mix(seed, 1));
    Rng rng{mix(seed, 2)};
    std::set<std::string> names = {"main.dll"};
    double files_sum = 0, bytes_sum = 0;
    for (size_t k = 0; k < group_count; ++k)
        files_sum += groups[k].files, bytes_sum += groups[k].bytes;
    for (size_t k = 0; k < group_count; ++k) {
        const Group &group = groups[k];
        std::vector<double> weights(std::max<size_t>(1, lround(group.files / files_sum * (file_count - 1))));
        double sum = 0;
        for (double &w : weights)
            sum += (w = exp(rng.normal() * group.spread));
        for (size_t i = 0; i < weights.size(); ++i) {
            PayloadFile f{"", 0, group.kind, mix(seed, 1000 + plan.files.size()),
                          static_cast<uint32_t>(3 * k + i % 3)};
            do {
                f.path = group.dir;
                for (auto [token, value] : {std::pair<std::string, std::string>{"{pkg}", words.list[i % 3] + "kit"},
                                            {"{sub}", words.list[10 + rng.below(4)]},
                                            {"*", tree.empty() ? "" : tree[rng.below(uint32_t(tree.size()))]}})
                    if (size_t at = f.path.find(token); at != std::string::npos)
                        f.path.replace(at, token.size(), value);
                f.path += words.identifier(rng) + group.extension;
            } while (!names.insert(f.path).second);
            f.size = std::max<uint64_t>(
                1, static_cast<uint64_t>(total_bytes * group.bytes / bytes_sum * weights[i] / sum));
            if (group.kind == ContentKind::binary)
                f.size = std::max<uint64_t>(4096, f.size / 512 * 512);
            plan.files.push_back(f);
        }
    }
    return plan;
}

}  // namespace

PayloadPlan plan_payload(uint64_t seed, uint64_t total_bytes, int file_count)
{
    using K = ContentKind;
    static const Group application[] = {
        {"", ".dll", K::binary, 3, 0.40, 0.4},  // the big libraries
        {"", ".dll", K::binary, 6, 0.10, 0.6},  // runtime libraries
        {"lib/", ".pyd", K::binary, 8, 0.12, 0.8},
        {"lib/plugins/{pkg}/", ".dll", K::binary, 12, 0.05, 0.7},
        {"resources/", ".pak", K::compressed, 3, 0.05, 0.5},
        {"resources/locales/", ".pak", K::data, 12, 0.02, 0.3},
        {"resources/fonts/", ".ttf", K::data, 3, 0.02, 0.4},
        {"resources/images/", ".png", K::compressed, 4, 0.015, 0.9},
        {"share/data/", ".dat", K::data, 2, 0.14, 0.6},
        {"lib/site/{pkg}/{sub}/", ".py", K::text, 30, 0.03, 1.0},
        {"share/doc/", ".txt", K::text, 6, 0.01, 0.8},
    };
    return plan(seed, total_bytes, file_count, application, std::size(application), {});
}

PayloadPlan plan_tree(uint64_t seed, uint64_t total_bytes, int file_count)
{
    // Folders, each below an earlier one, at most four levels deep, about a
    // dozen files to a folder.
    Words words(mix(seed, 1));
    Rng rng{mix(seed, 3)};
    std::vector<std::string> tree = {""};
    for (std::set<std::string> seen; static_cast<int>(tree.size()) < std::max(2, file_count / 12);) {
        std::string dir = tree[rng.below(static_cast<uint32_t>(tree.size()))] + words.pick(rng) + "/";
        if (std::count(dir.begin(), dir.end(), '/') <= 4 && seen.insert(dir).second)
            tree.push_back(dir);
    }
    using K = ContentKind;
    static const Group sources[] = {
        {"*", ".c", K::text, 0.30, 0.30, 1},         {"*", ".h", K::text, 0.15, 0.15, 1},
        {"*", ".py", K::text, 0.15, 0.15, 1},        {"*", ".txt", K::text, 0.10, 0.10, 1},
        {"*", ".dat", K::data, 0.15, 0.15, 1},       {"*", ".dll", K::binary, 0.10, 0.10, 1},
        {"*", ".png", K::compressed, 0.05, 0.05, 1},
    };
    return plan(seed, total_bytes, file_count, sources, std::size(sources), tree);
}

bool write_payload(const PayloadPlan &plan, const std::string &dir, const std::string &main_dll, std::string &error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy_file(main_dll, fs::path(dir) / "main.dll", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot make " + dir + " with its main.dll: " + ec.message();
        return false;
    }
    Words words(mix(plan.seed, 1));
    std::string out;
    for (const PayloadFile &f : plan.files) {
        out.clear();
        Gen g{out, static_cast<size_t>(f.size), Rng{f.seed}, words};
        bool png = f.path.size() > 4 && f.path.compare(f.path.size() - 4, 4, ".png") == 0;
        if (f.kind == ContentKind::binary)
            binary_contents(g, mix(plan.seed, 500 + f.family));
        else if (f.kind == ContentKind::text)
            text_contents(g, f.path.find(".txt") == std::string::npos);
        else if (f.kind == ContentKind::data)
            data_contents(g);
        else  // already compressed: a signature, then what a compressor leaves, noise
            for (g.put(png ? "\x89PNG\r\n\x1a\n" : "PK\x03\x04", png ? 8 : 4); g.below(1);)
                g.le(g.rng.next(), 8);
        out.resize(g.size, 0);
        fs::path path = fs::path(dir) / f.path;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream file(path, std::ios::binary);
        if (!file.write(out.data(), static_cast<std::streamsize>(out.size())) || (file.close(), !file)) {
            error = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}
