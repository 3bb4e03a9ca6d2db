/*
 * Starts a program with its output captured in files, builds and clears directory trees, makes
 * test data, and takes images and attached data apart. Set-up trouble goes to ADD_FAILURE, which
 * fails the test but lets it run on, so callers still get a value such as 0 or a default PackRun.
 * The two attached-data readers return false with a reason instead, so a test can expect a
 * rejection. They work in order: parse_attached checks the layout and fills in the offset and size
 * that decompress_stream_to then takes on faith.
 */
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zstd.h>

#include <gtest/gtest.h>

#include "payload/format.h"

namespace fs = std::filesystem;

extern char **environ;

static std::string slurp(const std::string &path)
{
    // A file that can't be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

PackRun run_pack(const std::vector<std::string> &args, const std::vector<std::string> &prefix,
                 const std::string &program)
{
    PackRun run;
    // Output goes to files, not pipes, so a child that prints a lot can't block while the parent
    // waits for it. The directory goes when run_pack returns, so both files are read before that.
    TempDir capture;
    std::string out_path = capture / "out", err_path = capture / "err";
    std::vector<std::string> all = prefix;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must not grow or change from here until the
    // spawn.
    std::vector<char *> argv;
    for (std::string &arg : all)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    // The first element of prefix, if there is one, is what gets started, and a name without a
    // slash is looked up in PATH.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The error comes back as the result. The run returned here has exit_code -1 and signal 0,
    // which tells it from a child ended by a signal.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << all[0];
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

TempDir::TempDir()
{
    std::string base = fs::temp_directory_path().string() + "/quelta-pack-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back('\0');
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot make a temporary directory";
    path = pattern.data();
}

TempDir::~TempDir()
{
    // The error_code overloads keep the destructor from throwing. Symlinks are passed over below
    // because fs::permissions follows them and would change a target that may lie outside the
    // tree.
    std::error_code ec;
    // Tests take rights away from some files; give them back to remove them.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator visits only what is below path, so the top directory needs its own call.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string &path)
{
    return slurp(path);
}

std::string fixture(const std::string &name)
{
    return std::string(FIXTURE_DIR) + "/" + name;
}

std::vector<std::string> list_tree(const std::string &dir)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        paths.push_back(fs::relative(it->path(), dir, ec).string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string make_deep_directory(const std::string &root, int levels)
{
    std::string relative;
    for (int i = 0; i < levels; ++i)
        relative += (i == 0 ? "" : "/") + std::string(250, static_cast<char>('a' + i));
    std::error_code ec;
    fs::create_directories(root + "/" + relative, ec);
    if (ec)
        ADD_FAILURE() << "cannot make the deep directory: " << ec.message();
    return relative;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

uint16_t image_u16(const std::string &image, size_t at)
{
    // Testing at against the size first keeps the subtraction from wrapping. In a 10-byte image,
    // offset 8 is the last that passes.
    if (at > image.size() || image.size() - at < 2) {
        ADD_FAILURE() << "a 16-bit field at " << at << " of a " << image.size() << "-byte image";
        return 0;
    }
    return read_u16(image.data() + at);
}

uint32_t image_u32(const std::string &image, size_t at)
{
    if (at > image.size() || image.size() - at < 4) {
        ADD_FAILURE() << "a 32-bit field at " << at << " of a " << image.size() << "-byte image";
        return 0;
    }
    return read_u32(image.data() + at);
}

PeHeaders pe_headers(const std::string &image)
{
    PeHeaders h;
    h.pe = image_u32(image, 0x3c);
    h.optional = h.pe + 24;  // "PE\0\0" and the 20-byte file header
    // With pe at 0x80 the optional header is at 0x98; if the field at pe + 20 holds 0xF0, the
    // section table starts at 0x188.
    h.sections = h.optional + image_u16(image, h.pe + 20);
    h.count = image_u16(image, h.pe + 6);
    return h;
}

std::string mixed_bytes(size_t size, uint64_t seed)
{
    std::string bytes(size, '\0');
    // The + 1 gives seed 0 a nonzero start; from a zero state the shifts and xors below would
    // yield zeros forever.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (size_t at = 0; at < size;) {
        // One draw decides the whole run: its top two bits pick the kind, so text comes up for two
        // values of four, and its remainder gives a length of 1 to 70000, cut to what is left.
        uint64_t pick = next();
        size_t run = std::min<size_t>(size - at, 1 + pick % 70000);
        switch (pick >> 62) {
        case 0:  // noise
            for (size_t i = 0; i < run; ++i)
                bytes[at + i] = static_cast<char>(next());
            break;
        case 1:  // zeros
            // The string was built from zero bytes, so skipping ahead is enough.
            break;
        default:  // text
            for (size_t i = 0; i < run; ++i)
                bytes[at + i] = "the quick brown fox jumps over the lazy dog\n"[(i + pick % 7) % 44];
        }
        at += run;
    }
    return bytes;
}

std::u16string to_u16(const std::string &utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the lead byte. For D0 9F, length 2 gives mask 0x1F, so
        // 0x10, then 0x10 << 6 | 0x1F = U+041F. The input must be well-formed UTF-8, as nothing
        // here checks it.
        unsigned long point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
        // DE00.
        if (point >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
        i += length;
    }
    return out;
}

bool parse_attached(const std::string &data, Attached &attached, std::string &why)
{
    // Clears results of an earlier call. After a failure, attached holds whatever was read up to
    // that point.
    attached = Attached();
    if (data.size() < 24) {
        why = "shorter than header and trailer";
        return false;
    }
    attached.table_size = read_u64(data.data());
    attached.compressed_size = read_u64(data.data() + 8);
    // Comparing by subtraction avoids a sum of two untested 64-bit sizes that could wrap. The
    // 24-byte minimum covers the first subtraction, and the first test covers the second.
    if (attached.table_size > data.size() - 16 ||
        attached.compressed_size > data.size() - 16 - attached.table_size) {
        why = "header sizes reach beyond the data";
        return false;
    }
    uint64_t at = 16, table_end = 16 + attached.table_size;
    bool last = false;
    while (at < table_end) {
        if (last) {
            why = "bytes after the entry marked last";
            return false;
        }
        // 12 bytes of flags and size, plus at least the 2-byte terminator of an empty name.
        if (table_end - at < 14) {
            why = "entry cut short";
            return false;
        }
        TableEntry entry;
        entry.flags = read_u32(data.data() + at);
        entry.size = read_u64(data.data() + at + 4);
        at += 12;
        for (;;) {
            // The limit is the table's end, not the data's, so a name can't run on into the frame.
            if (table_end - at < 2) {
                why = "name without terminator";
                return false;
            }
            char16_t unit = static_cast<char16_t>(read_u16(data.data() + at));
            at += 2;
            if (unit == 0)
                break;
            entry.name.push_back(unit);
        }
        last = (entry.flags & 4) != 0;
        attached.entries.push_back(entry);
    }
    // A table of size 0 has no entries and passes.
    if (!attached.entries.empty() && !last) {
        why = "no entry marked last";
        return false;
    }
    attached.stream_at = table_end;
    uint64_t end = table_end + attached.compressed_size;
    attached.trailer_at = attached_trailer_offset(end);
    // Equality rejects both a missing trailer and extra bytes after it, and makes the reads below
    // stay in range.
    if (data.size() != attached.trailer_at + 8) {
        why = "length is not that of padding and trailer after the frame";
        return false;
    }
    for (uint64_t i = end; i < attached.trailer_at; ++i) {
        if (data[i] != 0) {
            why = "padding is not zero";
            return false;
        }
    }
    if (read_u64(data.data() + attached.trailer_at) != attached.trailer_at) {
        why = "size trailer does not hold its own offset";
        return false;
    }
    return true;
}

bool decompress_stream_to(const std::string &data, const Attached &attached,
                          void (*sink)(void *context, const char *bytes, size_t size), void *context,
                          std::string &why)
{
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    ZSTD_inBuffer input = {data.data() + attached.stream_at, attached.compressed_size, 0};
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    // ZSTD_decompressStream returns 0 once a frame is complete and flushed; 1 just gets the loop
    // started.
    size_t left = 1;
    while (left != 0) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        left = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(left)) {
            why = ZSTD_getErrorName(left);
            ok = false;
            break;
        }
        // The buffer is reused, so the sink must copy what it wants to keep. It may have received
        // pieces before a later error makes the result false.
        sink(context, buffer.data(), output.pos);
        // Used-up input alone doesn't mean a short frame, since a full output buffer may leave
        // more to flush. Spare room in the output shows that the decoder had nothing left to give.
        if (left != 0 && input.pos == input.size && output.pos < output.size) {
            why = "frame ends early";
            ok = false;
            break;
        }
    }
    // The loop stops at the end of the first frame, so anything following it is still unread in
    // input.
    if (ok && input.pos != input.size) {
        why = "bytes after the frame";
        ok = false;
    }
    ZSTD_freeDCtx(decoder);
    return ok;
}
