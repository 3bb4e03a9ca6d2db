// Host program, run by the build: writes the round-trip test tree and a
// manifest of what it wrote.
//   make_tree TREE_DIR MANIFEST
// The tree is the same on every run (a fixed pseudo-random sequence): nested
// folders, empty files, names with accents, CJK and an emoji (a surrogate
// pair in UTF-16), files one byte either side of the unpacker's write size
// (32,768) and of its decoder buffer (131,072), and a few MB of compressible
// and random content. The manifest has one line per file,
// "relative/path<TAB>size", in the order written.
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {
uint64_t state = 0x9e3779b97f4a7c15ull;

// splitmix64: small, fixed, good enough to defeat the compressor.
uint64_t next_random()
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::string random_bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(next_random() >> 56);
    return bytes;
}

// Log-like lines: repetitive, but not a single repeated block.
std::string text_bytes(size_t size)
{
    static const char *const words[] = {"open", "read", "write", "close", "seek", "flush", "wait", "done"};
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + ": " + words[next_random() % 8] + " " + words[next_random() % 8] +
                " offset=" + std::to_string(next_random() % 100000) + "\n";
    }
    text.resize(size);
    return text;
}

// Random runs and zero runs of varying length, alternating.
std::string mixed_bytes(size_t size)
{
    std::string bytes;
    for (bool random = true; bytes.size() < size; random = !random) {
        size_t run = 1024 + next_random() % 16384;
        bytes += random ? random_bytes(run) : std::string(run, '\0');
    }
    bytes.resize(size);
    return bytes;
}

std::string root;
FILE *manifest = nullptr;
bool failed = false;

void make_parents(const std::string &relative)
{
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        mkdir((root + "/" + relative.substr(0, slash)).c_str(), 0755);
}

void put(const std::string &relative, const std::string &bytes)
{
    make_parents(relative);
    std::string path = root + "/" + relative;
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
        fprintf(stderr, "make_tree: cannot write %s\n", path.c_str());
        failed = true;
        return;
    }
    fprintf(manifest, "%s\t%zu\n", relative.c_str(), bytes.size());
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_tree TREE_DIR MANIFEST\n");
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0755);
    manifest = fopen(argv[2], "w");
    if (manifest == nullptr) {
        fprintf(stderr, "make_tree: cannot write %s\n", argv[2]);
        return 1;
    }

    put("readme.txt", "The round-trip test tree.\n");
    put("empty", "");
    put("a/empty.txt", "");
    put("a/b/note.txt", text_bytes(1000));
    put("a/b/c/empty", "");
    put("a/b/c/d/leaf.bin", random_bytes(4096));
    put("a/b/c/d/deepest/1.txt", "1");

    // Sizes around the unpacker's 32,768-byte writes and its 131,072-byte
    // decoder buffer; random, so the compressed stream is as long as they.
    for (size_t size : {32767u, 32768u, 32769u, 131071u, 131072u, 131073u})
        put("sizes/" + std::to_string(size) + ".bin", random_bytes(size));
    put("sizes/131072.txt", text_bytes(131072));

    put("caf\u00e9 cr\u00e8me/r\u00e9sum\u00e9 \u00c5ngstr\u00f6m.txt", text_bytes(5000));
    put("caf\u00e9 cr\u00e8me/na\u00efve/\u00fcber.bin", random_bytes(777));
    put("\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb\u540d.txt", text_bytes(3000));
    put("\u65e5\u672c\u8a9e/\u7a7a.txt", "");
    put("emoji \U0001F600/\U0001F389 party.bin", random_bytes(65536));
    put("\U0001F4C1/\u4e2d\u6587/\U0001F600\U0001F600.txt", "two faces\n");

    // The bulk: about 3 MB in all.
    put("data/text.log", text_bytes(1200000));
    put("data/random.bin", random_bytes(800000));
    put("data/mixed.bin", mixed_bytes(900000));

    if (fclose(manifest) != 0)
        failed = true;
    return failed ? 1 : 0;
}
