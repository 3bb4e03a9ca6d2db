// Damaged attached data, thousands of variants of small valid data (see
// damage_variants.h), in bulk through the damage probe, which runs the real
// unpacker and failure routines on many variants per process, in both
// roles. Every run must end with a row of the failure table and its end, or
// complete, as the format's rules allow for the data (damage_oracle.h),
// leave on disk what they allow, and neither crash nor hang.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/hard/damage_oracle.h"
#include "tests/hard/damage_variants.h"
#include "tests/hard/hard_support.h"
#include "tests/payload/attached_builder.h"
#include "tests/support/file_listing.h"
#include "tests/support/process.h"

namespace {

const uint64_t default_seed = 0x6861726463617365ull;  // "hardcase"

// Both arrays are indexed by the role byte of the results file, 0 for the child and 1 for the
// parent. A run counts only when its ended flag is set; until then its RunRecord holds nothing
// that came from the probe.
struct VariantRuns {
    bool begun[2] = {false, false};
    bool ended[2] = {false, false};
    RunRecord runs[2];
};

// A cursor over the results bytes, which it only refers to, so they must outlive it. The ok flag
// never turns true again after a failed read: later reads then give zero or an empty string, which
// lets read_results take a whole record and test ok once at its end.
struct Reader {
    const std::string &bytes;
    size_t pos = 0;
    bool ok = true;
    bool take(void *out, size_t n)
    {
        // Compares with what is left instead of adding n to pos, so a large n can't wrap. With 10
        // bytes and pos 8, a read of 4 finds 2 left and fails, and pos stays at 8; pos therefore
        // never passes the end and the subtraction can't go below zero.
        if (!ok || bytes.size() - pos < n)
            return ok = false;
        memcpy(out, bytes.data() + pos, n);
        pos += n;
        return true;
    }
    uint8_t u8()
    {
        uint8_t v = 0;
        take(&v, 1);
        return v;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        take(&v, 4);
        return v;
    }
    std::string blob()
    {
        uint32_t n = u32();
        if (!ok || bytes.size() - pos < n) {
            ok = false;
            return std::string();
        }
        std::string out = bytes.substr(pos, n);
        pos += n;
        return out;
    }
    std::wstring wide()
    {
        // put_wide writes the length in bytes, not in units, so it is read as a blob and halved:
        // 12 bytes make 6 units.
        std::string b = blob();
        std::wstring out(b.size() / 2, L'\0');
        memcpy(&out[0], b.data(), out.size() * 2);
        return out;
    }
};

// What one probe process left behind, pieced together by read_results. last_begun stays -1 when no
// run began; otherwise it and last_role name the run that was under way when a crash or hang ended
// the process.
struct ChunkResult {
    std::map<uint32_t, VariantRuns> variants;
    bool finished = false;  // the probe wrote its final record
    bool crashed = false;
    uint32_t crash_code = 0;
    bool hung = false;
    int last_begun = -1;
    int last_role = 0;
};

// Replays the event records in file order and stops at the first that is cut short or unknown.
// What was read before it is kept, so the runs that a probe completed before dying can still be
// judged.
ChunkResult read_results(const std::string &bytes)
{
    ChunkResult result;
    Reader r{bytes};
    while (r.ok && r.pos < bytes.size()) {
        uint8_t kind = r.u8();
        if (kind == 'B') {
            uint32_t index = r.u32();
            uint8_t role = r.u8();
            if (!r.ok || role > 1)
                break;
            result.variants[index].begun[role] = true;
            result.last_begun = static_cast<int>(index);
            result.last_role = role;
        } else if (kind == 'E') {
            uint32_t index = r.u32();
            uint8_t role = r.u8();
            RunRecord run;
            run.child = role == 0;
            run.end = r.u8();
            run.code = r.u32();
            run.remove_target_on_exit = r.u8() != 0;
            run.target_exists = r.u8() != 0;
            run.out = r.blob();
            run.err = r.blob();
            run.full_path = r.wide();
            run.dll_path = r.wide();
            // The run is stored only when its whole record was read; one cut off in the middle
            // leaves ended false, as if it had never been written.
            if (!r.ok || role > 1)
                break;
            result.variants[index].ended[role] = true;
            result.variants[index].runs[role] = run;
        } else if (kind == 'C') {
            result.crashed = true;
            result.crash_code = r.u32();
        } else if (kind == 'H') {
            result.hung = true;
        } else if (kind == 'F') {
            result.finished = true;
        } else {
            break;
        }
    }
    return result;
}

// Packs the variants from up to, but not including, to in the layout that the probe's wWinMain
// reads. A variant of 20 bytes takes 28, with its index and length in front. The probe takes the
// count and lengths as they are, so they must match the bytes.
std::string batch_bytes(const std::vector<Variant> &variants, size_t from, size_t to)
{
    std::string out = "QHDB" + le32(static_cast<uint32_t>(to - from));
    for (size_t i = from; i < to; ++i)
        out += le32(variants[i].index) + le32(static_cast<uint32_t>(variants[i].data.size())) + variants[i].data;
    return out;
}

std::wstring variant_directory(const std::wstring &chunk, uint32_t index)
{
    return chunk + L"\\v" + std::to_wstring(index);
}

// Has to give the same path as the format string for target in the probe, since the predicted file
// paths begin with it and are looked up on disk. For index 1501 in chunk directory c3 that is
// c3\v1501\d\t.
std::wstring variant_target(const std::wstring &chunk, uint32_t index)
{
    return variant_directory(chunk, index) + L"\\d\\t";
}

// Returns an empty string when the disk looks as disk says, otherwise the first difference as text
// for the report. The paths in disk.files have to begin with target, because the names shown and
// compared are cut off by its length.
std::string check_disk(const std::wstring &variant_dir, const std::wstring &target, const DiskCheck &disk)
{
    // The parent's own target directory is there from the start.
    if (disk.nothing_created)
        return !list_files(variant_dir).empty() || !directory_names(target).empty()
                   ? "something was made although no file was to be written"
                   : "";
    for (const FileCheck &file : disk.files) {
        if (!path_exists(file.path))
            return "missing file " + narrow(file.path.substr(target.size()));
        std::string contents = read_file(file.path);
        std::string name = narrow(file.path.substr(target.size()));
        // A run that stopped early may leave a file of any length from shortest to the full
        // contents. With shortest 17233 and 50000 bytes of contents, 17232 and 50001 are refused
        // and 17233 is accepted; for a complete file both bounds are the same.
        if (contents.size() < file.shortest || contents.size() > file.contents.size())
            return "file " + name + " holds " + std::to_string(contents.size()) + " bytes, not " +
                   (file.shortest == file.contents.size()
                        ? "the expected " + std::to_string(file.contents.size())
                        : std::to_string(file.shortest) + " to " + std::to_string(file.contents.size()));
        if (file.contents.compare(0, contents.size(), contents) != 0)
            return "file " + name + " holds other bytes than its contents";
    }
    // The loop above finds missing files but not surplus ones; comparing the sets finds both.
    // Names go in lower case because Windows paths don't normally differ by case, and the + 1
    // drops the backslash after target.
    if (disk.exact_listing) {
        std::set<std::wstring> expected, found;
        for (const FileCheck &file : disk.files)
            expected.insert(lower_case(file.path.substr(target.size() + 1)));
        for (const std::wstring &name : list_files(target))
            found.insert(lower_case(name));
        if (expected != found)
            return "the target holds " + std::to_string(found.size()) + " files, expected " +
                   std::to_string(expected.size());
    }
    return "";
}

std::string describe(const Variant &v, const RunRecord *run)
{
    std::string text = "variant " + std::to_string(v.index) + " (" + v.what + ")";
    if (run != nullptr)
        text += std::string(", ") + (run->child ? "child" : "parent") + ": out \"" + printable(run->out) +
                "\" err \"" + printable(run->err) + "\"";
    return text;
}

// The oracle's rules on hand-made data: an oracle that allowed too much
// would let every variant pass. Each case lists the ends it must allow, as
// outcome@entry (the last one the end required when no other comes).
std::string allowed_ends(const Prediction &p)
{
    std::string out;
    for (const Stop &stop : p.stops)
        out += (out.empty() ? "" : " ") + std::string(outcome_name(stop.outcome)) + "@" + std::to_string(stop.entry);
    return out;
}

TEST(DamageOracle, EachBrokenRuleGivesItsFailureAtItsEntry)
{
    const std::wstring target = L"C:\\t";
    std::string a = test_bytes(70000, 1), b = "bee";
    std::vector<File> two = {{L"a.bin", a}, {L"b.txt", b}};
    std::string table = table_of(two), contents = contents_of(two);
    FrameKind checked;
    checked.checksum = true;
    std::string sound = frame(contents, checked);
    std::string bad_checksum = sound;
    bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
    Layout long_table;
    long_table.has_table_size = true;
    // The header takes 16 bytes, so size - 16 is the largest table that could fit and size - 15 is
    // the first value beyond it.
    long_table.table_size = attached_data(table, sound).size() - 15;
    std::string skippable = skippable_frame("sk", 0xf);
    // An empty frame that declares 64 bytes (its one-byte content size).
    std::string declares_more = frame("");
    declares_more[5] = 64;
    struct Case {
        const char *what;
        std::string data;
        const char *parent, *child;
    } cases[] = {
        {"two files", attached_data(table, sound), "complete@2", "complete@0"},
        {"table_size one past the bound", attached_data(table, sound, long_table), "header@0", "header@0"},
        {"no stream", attached_data(table, ""), "decode@0", "complete@0"},
        {"frame one byte short", attached_data(table, frame(contents.substr(0, contents.size() - 1))), "decode@1",
         "complete@0"},
        {"frame one byte over", attached_data(table, frame(contents + "+")), "decode@2", "complete@0"},
        // The failing decoder call loses up to 128 KiB, and the call that
        // meets the checksum loses the frame's last byte with the rest:
        // either file, never the end.
        {"checksum wrong", attached_data(table, bad_checksum), "decode@0 decode@1", "complete@0"},
        {"skippable frame after the frame", attached_data(table, sound + skippable), "complete@2", "complete@0"},
        {"a byte after the frame", attached_data(table, sound + std::string(1, '\0')), "decode@2", "complete@0"},
        {"skippable frame first", attached_data(table, skippable + sound), "decode@0", "complete@0"},
        {"second entry with extra", attached_data(entry(0, a.size(), L"a.bin") + entry(6, 3, L"b.txt", L"x"), sound),
         "header@1", "complete@0"},
        {"same name in other case", attached_data(entry(0, a.size(), L"a.bin") + entry(4, 3, L"A.BIN"), sound),
         "open@1", "complete@0"},
        {"name below a file", attached_data(entry(0, a.size(), L"a.bin") + entry(4, 3, L"a.bin\\c"), sound),
         "open@1", "complete@0"},
        {"name with ..", attached_data(entry(0, a.size(), L"a.bin") + entry(4, 3, L"..\\b.txt"), sound), "header@1",
         "complete@0"},
        {"no entry marked last", attached_data(entry(0, a.size(), L"a.bin") + entry(0, 3, L"b.txt"), sound),
         "header@2", "complete@0"},
        {"bytes after the entry marked last", attached_data(table + std::string(2, '\0'), sound), "header@2",
         "complete@0"},
        {"empty table, empty frame", attached_data("", frame("")), "complete@0", "header@0"},
        {"content size the frame doesn't give", attached_data(entry(4, 0, L"e.txt"), declares_more), "decode@1",
         "complete@0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(allowed_ends(predict_run(c.data, target, false)), c.parent) << c.what << ", parent";
        EXPECT_EQ(allowed_ends(predict_run(c.data, target, true)), c.child) << c.what << ", child";
    }

    // Where the stream runs dry the file holds its first bytes, short of
    // what the frame gives by less than one 32 KiB write; the files before
    // it are complete.
    std::vector<File> cut_files = {{L"b.txt", b}, {L"a.bin", a}};
    std::string cut = attached_data(table_of(cut_files), frame(contents_of(cut_files).substr(0, 3 + 50000)));
    const Stop &dry = predict_run(cut, target, false).stops.back();
    ASSERT_EQ(dry.disk.files.size(), 2u);
    EXPECT_EQ(dry.disk.files[0].contents, b);
    EXPECT_EQ(dry.disk.files[0].shortest, b.size());
    EXPECT_EQ(dry.disk.files[1].contents, a.substr(0, 50000));
    EXPECT_EQ(dry.disk.files[1].shortest, 50000u - 32767u);
    EXPECT_TRUE(dry.disk.exact_listing);
}

// The variants' files stay until the test's CTest clean-up removes the work
// tree from the host side: removing some 70,000 entries through Wine takes
// longer than all the runs.
class DamagedData : public ::testing::Test {
protected:
    std::wstring work;
    void SetUp() override { work = fresh_work_directory(wine_path(HARD_WORK_DIR), L"bulk"); }
};

// Makes all the variants first, hands them to the probes in chunks through batch files, and judges
// the results files only after the probes have ended. The disk is therefore seen as it stands
// after both roles of a variant have run.
TEST_F(DamagedData, EveryVariantInBothRolesEndsAsTheDataAllows)
{
    // A variant depends on the bases, the seed and its own index, not on the count. A reported
    // variant 42 can be made again with the same seed and any count above 42.
    uint64_t seed = environment_number(L"QUELTA_HARD_SEED", default_seed);
    size_t count = static_cast<size_t>(environment_number(L"QUELTA_HARD_VARIANTS", 10000));
    std::vector<BaseData> bases = damage_bases(read_file(wine_path(HARD_TINY_APP)));
    std::vector<Variant> variants;
    for (uint32_t i = 0; i < count; ++i)
        variants.push_back(make_variant(bases, seed, i));

    // Chunks of variants, one probe process each, several at once.
    const size_t chunk_size = 500;
    // chunk_dirs, probes and ended share one index c, and chunk c covers the variants from c *
    // 500. A count of 1200 gives the ranges 0 to 499, 500 to 999 and 1000 to 1199.
    std::vector<std::wstring> chunk_dirs;
    std::vector<ProcessSpec> probes;
    for (size_t from = 0; from < variants.size(); from += chunk_size) {
        size_t to = std::min(variants.size(), from + chunk_size);
        std::wstring dir = work + L"\\c" + std::to_wstring(chunk_dirs.size());
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        write_file(dir + L"\\batch.bin", batch_bytes(variants, from, to));
        ProcessSpec spec;
        spec.program = wine_path(HARD_DAMAGE_PROBE);
        spec.args = {L"--batch", dir + L"\\batch.bin", L"--results", dir + L"\\results.bin", L"--work", dir};
        // This limit is for a whole chunk, up to 1000 runs; a single run that hangs is ended much
        // sooner, by the probe's own watchdog after about 30 seconds.
        spec.options.timeout_ms = 600000;
        probes.push_back(spec);
        chunk_dirs.push_back(dir);
    }
    std::vector<RunResult> ended = run_all(probes, parallel_runs());

    size_t problems = 0;
    auto report = [&](const std::string &text) {
        if (++problems <= 25)
            ADD_FAILURE() << "seed " << seed << ", " << text;
    };
    std::map<std::string, size_t> tally;
    size_t past_header = 0;
    for (size_t c = 0; c < chunk_dirs.size(); ++c) {
        const std::wstring &dir = chunk_dirs[c];
        size_t from = c * chunk_size, to = std::min(variants.size(), from + chunk_size);
        ChunkResult result = read_results(read_file(dir + L"\\results.bin"));
        // A chunk is in order only with its final record, exit code 0 and no time-out. Otherwise
        // one problem is reported for the process as a whole, and the runs it did record are still
        // judged below.
        if (!result.finished || ended[c].exit_code != 0 || ended[c].timed_out) {
            std::string how =
                ended[c].timed_out ? "timed out"
                : result.hung      ? "hung"
                              : "ended with " + hex_code(result.crashed ? result.crash_code : ended[c].exit_code);
            // make_variant was called with i as the index, so a variant's index is also its place
            // in variants and last_begun can be used directly.
            if (result.last_begun >= 0)
                report(std::string("the probe ") + how + " in the " + (result.last_role ? "parent" : "child") +
                       " run of " + describe(variants[result.last_begun], nullptr));
            else
                report("the probe " + how + " before its first run");
        }
        for (size_t i = from; i < to; ++i) {
            const Variant &v = variants[i];
            const VariantRuns &runs = result.variants[v.index];
            std::wstring target = variant_target(dir, v.index);
            for (int role = 0; role < 2; ++role) {
                if (!runs.ended[role]) {
                    // When the probe died, the runs it never reached follow from the problem
                    // reported above and would only use up the 25 that are shown.
                    if (result.finished)
                        report(describe(v, nullptr) + ": no record of a run");
                    continue;
                }
                const RunRecord &run = runs.runs[role];
                Judgement j = judge_unpacker_run(v.data, target, run);
                if (!j.problem.empty()) {
                    report(describe(v, &run) + ": " + j.problem);
                    continue;
                }
                tally[std::string(role ? "parent " : "child ") + outcome_name(j.outcome)]++;
                // Both roles work on the same target directory and the parent runs last, so the
                // disk is checked once, with the parent's record.
                if (role == 1) {
                    if (j.header_valid)
                        ++past_header;
                    // The disk must look as one of the allowed ends says.
                    std::string disk_problem;
                    // Several ends can be allowed for the same data, each with its own disk state,
                    // and one match is enough. If none fits, the report carries the difference
                    // from the last one tried.
                    for (const DiskCheck &disk : j.disks) {
                        disk_problem = check_disk(variant_directory(dir, v.index), target, disk);
                        if (disk_problem.empty())
                            break;
                    }
                    if (!disk_problem.empty())
                        report(describe(v, &run) + ": " + disk_problem);
                }
            }
        }
    }
    EXPECT_EQ(problems, 0u) << "runs that ended otherwise than the data allows (the first 25 are shown)";

    // The variants must reach every part of the walk: a generator that only
    // broke headers would pass the checks above and test little.
    std::string summary;
    for (const auto &entry : tally)
        summary += entry.first + " " + std::to_string(entry.second) + ", ";
    printf("[ hard     ] %zu variants, seed %llu: %s%zu past the header test\n", variants.size(),
           static_cast<unsigned long long>(seed), summary.c_str(), past_header);
    // With fewer variants, as set through QUELTA_HARD_VARIANTS, a rare end could miss its minimum
    // by chance alone. An end that never came counts as 0, since tally makes the missing entry.
    if (variants.size() >= 10000) {
        for (const char *kind :
             {"child complete", "child header", "parent complete", "parent header", "parent decode", "parent open"})
            EXPECT_GE(tally[kind], 50u) << kind;
        EXPECT_GE(past_header, variants.size() / 2);
    }
}

}  // namespace
