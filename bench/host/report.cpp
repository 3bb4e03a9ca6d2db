/*
 * Turns the measurements of one benchmark run into three reports: an aligned text table, a
 * Markdown page and a JSON object. Samples arrive in Results as Series, times in seconds and
 * memory in bytes, and their medians are worked out again at each use. derive() makes the shared
 * ratios and limits, so the tables and the JSON agree on them. rows() turns medians and Derived
 * into finished text cells with verdicts, which format_table() and format_markdown() lay out;
 * format_json() prints numbers and no verdicts. Investigation figures are filtered twice, by a
 * lambda in rows() and by a set of keys in format_json(), and the two must be kept in step.
 */
#include "report.h"

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

// Divisor for memory and compressed sizes. Payload sizes in the labels and the header are decimal
// instead, divided by 1e6 or 1e3, so the same byte count reads about 5 percent larger there: 1 MiB
// is 1.048576 MB.
const double MiB = 1024.0 * 1024.0;

// Gives 0 whenever b is not above zero, which includes the median of an empty Series, so that no
// division by zero reaches a report. A printed 0.000 can therefore mean that there was nothing to
// divide by.
double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

// The format must hold exactly one conversion, and one that takes a double, such as %.1f. Whole
// numbers pass through here as doubles too and are printed with %.0f, which is exact up to 2 to
// the 53rd.
std::string fmt(const char *format, double value)
{
    // Holds 63 characters and the terminator. snprintf cuts longer results without overrunning, so
    // the format's fixed words count as much as the number does when a whole label is made here.
    char buffer[64];
    snprintf(buffer, sizeof buffer, format, value);
    // The conversion to std::string copies the text, so nothing refers to the local buffer after
    // the return.
    return buffer;
}

// Expects seconds, the unit of the time Series: 0.01234 becomes "12.3 ms".
std::string ms(double seconds)
{
    return fmt("%.1f ms", seconds * 1000);
}
// Expects bytes: 25165824 becomes "24.0 MiB".
std::string mib(double bytes)
{
    return fmt("%.1f MiB", bytes / MiB);
}
// Three decimals for display alone. The verdicts compare the unrounded ratio, so 0.8504 prints as
// 0.850 and still misses a goal of 0.85.
std::string x(double value)
{
    return fmt("%.3f", value);
}
// How much longer a's median is than b's, signed.
std::string diff_ms(const Series &a, const Series &b)
{
    // The + flag prints the sign of a gain as well as of a loss: medians of 0.050 s and 0.042 s
    // give "+8.0 ms", and swapped they give "-8.0 ms". It is the difference of two medians, not
    // the median of differences taken run by run.
    return fmt("%+.1f ms", (a.median() - b.median()) * 1000);
}

// Unpacking in parallel may take at most this share of the time the
// single-threaded unpacker takes for the full run's many-file tree, timed
// in the same rounds: its default-mode start and its first start with
// --reuse.
const double baseline_goal_share = 0.6;
// Today's peak working sets of the full run's launchers, in MiB, recorded
// with the single-threaded unpacker (the full run of 2026-12-21): unpacking
// in parallel may add at most 16 MiB to each.
const double today_big_working_set_mib = 203.6, today_tree_working_set_mib = 71.6;

// Values worked out from the medians once, for both the table rows and the JSON. Fields ending in
// _ratio are plain quotients with the subject above and its reference below, so less than 1 means
// faster or smaller than the reference.
struct Derived {
    double unpack_ratio, unpack_with_query_ratio, reference_1m_ratio, end_to_end_ratio, startup_ratio,
        startup_extra_ms;
    // Both rest on the decoding that writes nothing. The first puts it over the loop that writes
    // one file; the second uses it as the divisor for the whole unpack phase, to show what the
    // phase costs beyond decoding.
    double decode_ratio, unpack_decode_ratio;
    double reuse_ratio, default_tree_ratio, reuse_first_ratio, reuse_first_host_ratio, reuse_big_ratio;
    // These two mean something only while Results::baseline_missing is empty; rows() and
    // format_json() check that before they show them.
    double default_tree_baseline_ratio, reuse_first_baseline_ratio;
    // Limits in bytes, so that they compare directly with the working set medians. The JSON
    // divides them by MiB when it prints them.
    double ws_limit_big, ws_limit_small, ws_limit_tree;
    double pack_time_ratio, pack_size_ratio;
};

// The one place where the shared quotients are formed. A change of numerator or reference here
// shows in the table, the Markdown page and the JSON at once, but the labels in rows() spell out
// both sides and have to follow.
Derived derive(const Results &r)
{
    // Left uninitialised, so each field of Derived needs its assignment below. A field added to
    // the struct without one would be read with an indeterminate value.
    Derived d;
    // The phase as a launcher runs it: no folder query any more.
    d.unpack_ratio = ratio(r.unpack.median(), r.reference_32k.median());
    // Same divisor as unpack_ratio, so the distance between the two ratios is the cost of the
    // folder query expressed in units of the 32 KiB loop.
    d.unpack_with_query_ratio = ratio(r.unpack_with_query.median(), r.reference_32k.median());
    d.reference_1m_ratio = ratio(r.reference_1m.median(), r.reference_32k.median());
    d.decode_ratio = ratio(r.decode_alone.median(), r.reference_32k.median());
    // Ties in with the two ratios over the loop: unpack_ratio equals decode_ratio times this one.
    // With medians of 80, 70 and 100 ms for unpack, decoding and loop, that is 0.8 = 0.7 * 1.143.
    d.unpack_decode_ratio = ratio(r.unpack.median(), r.decode_alone.median());
    d.end_to_end_ratio = ratio(r.end_to_end.median(), r.zstd_decompress.median());
    d.startup_ratio = ratio(r.startup.median(), r.plain_host.median());
    // Already in milliseconds, unlike the Series it comes from, so the JSON prints it without
    // another factor of 1000.
    d.startup_extra_ms = (r.startup.median() - r.plain_host.median()) * 1000;
    // Each start is divided by the plain host Series of its own group: reuse_tree_host here,
    // first_plain_host for the first starts, reuse_big_host for the large payload. The host's
    // start moves between runs, so a host figure from another group would shift the ratio.
    d.reuse_ratio = ratio(r.reuse_tree.median(), r.reuse_tree_host.median());
    d.default_tree_ratio = ratio(r.default_tree.median(), r.first_plain_host.median());
    d.reuse_first_ratio = ratio(r.reuse_first.median(), r.default_tree.median());
    d.reuse_first_host_ratio = ratio(r.reuse_first.median(), r.first_plain_host.median());
    d.default_tree_baseline_ratio = ratio(r.default_tree.median(), r.default_tree_baseline.median());
    d.reuse_first_baseline_ratio = ratio(r.reuse_first.median(), r.reuse_first_baseline.median());
    d.reuse_big_ratio = ratio(r.reuse_big.median(), r.reuse_big_host.median());
    // The recorded peak plus the allowance of 16 MiB: 203.6 + 16 gives a limit of 219.6 MiB here,
    // and 71.6 + 16 gives 87.6 MiB for the tree. The goal cells in rows() carry the "+ 16" as
    // fixed text, so a new allowance has to be entered there as well.
    d.ws_limit_big = (today_big_working_set_mib + 16) * MiB;
    d.ws_limit_tree = (today_tree_working_set_mib + 16) * MiB;
    // A fixed limit that does not rest on a recorded figure, which is why it can be judged in each
    // mode of run.
    d.ws_limit_small = 24 * MiB;
    d.pack_time_ratio = ratio(r.pack_time.median(), r.zstd_time.median());
    // Two single byte counts rather than Series, so no median is taken.
    d.pack_size_ratio = ratio(static_cast<double>(r.pack_compressed), static_cast<double>(r.zstd_compressed));
    return d;
}

// One line of the table with its cells already formatted, so that both layouts show identical
// text. A row with a single figure leaves reference and ratio empty. The goal cell holds a limit
// with its verdict, a signed difference, a reason in words, or "-" when there is nothing to judge.
struct Row {
    std::string measure, quelta, reference, ratio, goal;
};

// Appended to the text of a limit to complete a goal cell. Callers wrap that text in std::string
// first, because + cannot join two character pointers.
const char *verdict(bool ok)
{
    return ok ? "met" : "MISSED";
}

// Where a default-mode start of the many-file tree goes: each part beside
// the whole start (or, inside the unpack phase, beside the phase).
void tree_start_rows(const Results &r, const std::function<void(Row)> &diagnosis)
{
    // The two divisors. The parts of the start are set against whole, the four steps inside the
    // unpack phase against unpack. The indented remove_tree row is still divided by the whole
    // start, as its label says.
    const Series &whole = r.default_tree, &unpack = r.tree_unpack;
    // The argument named of is used twice, as the reference column and as the divisor, so the
    // printed ratio belongs to the two times beside it. Rows go to the callback, which decides
    // whether to keep them, so nothing here looks at r.diagnose.
    auto part = [&](const std::string &what, const Series &s, const Series &of) {
        diagnosis({what, ms(s.median()), ms(of.median()), x(ratio(s.median(), of.median())), "-"});
    };
    part("  part: parent image with the tree's data, returning at once / start", r.idle_tree, whole);
    part("  part: target directory + unpack phase (launcher code) / start", unpack, whole);
    // These four steps are timed apart from the phase. In the phase itself worker threads write
    // files while the decoder runs, so the four shares need not add up to 1 and may exceed it.
    part("    of it: libzstd decoding alone, into memory / phase", r.tree_decode, unpack);
    part("    of it: table walk, names checked, paths built / phase", r.tree_walk, unpack);
    part("    of it: target directory made (make_target_tree) / phase", r.tree_directories, unpack);
    part("    of it: files made (create_tree_file), written from memory, closed / phase", r.tree_files_written, unpack);
    part("  part: application variables / start", r.tree_variables, whole);
    part("  part: child created, suspended, in its job / start", r.tree_child_create, whole);
    part("  part: child resumed to its entry (process start) / start", r.tree_child_entry, whole);
    part("  part: child's detect_child_role / start", r.tree_child_role, whole);
    part("  part: child's attached data to its first entry / start", r.tree_child_first, whole);
    part("  part: child's main.dll loaded, run_code returned / start", r.tree_child_dll, whole);
    part("  part: child's exit, the wait, removal of the tree / start", r.tree_child_rest, whole);
    part("    of it: remove_tree of an equal tree alone / start", r.tree_remove, whole);
    // The sweep runs while the child does, so this time is not a share of the start in the way the
    // rows above are, and it stays out of the sum below.
    part("    beside the child: the sweep of TEMP alone / start", r.tree_sweep, whole);
    // Adds the nine parts that follow one another. The "of it" rows are left out because their
    // work is already inside the unpack phase or the rest after the child's entry returned, and
    // counting them would add it twice. A new part of the start needs its term here as well as its
    // row above.
    double sum = r.idle_tree.median() + unpack.median() + r.tree_variables.median() + r.tree_child_create.median() +
                 r.tree_child_entry.median() + r.tree_child_role.median() + r.tree_child_first.median() +
                 r.tree_child_dll.median() + r.tree_child_rest.median();
    // Shows how well the split accounts for the start. Medians do not add exactly: parts of 1, 2,
    // 6 and 5, 1, 2 ms have medians of 2 and 2, together 4, while the runs themselves took 6, 3
    // and 8 ms with a median of 6. A ratio somewhat off 1 is therefore no sign of a lost part.
    diagnosis(
        {"  the parts' medians added up / start", ms(sum), ms(whole.median()), x(ratio(sum, whole.median())), "-"});
}

// Builds all lines in the order in which both layouts print them. Most rows follow one pattern:
// subject, reference, subject over reference, goal. A label names the two sides in that same order
// around its slash, so label, columns and quotient have to be changed together.
std::vector<Row> rows(const Results &r)
{
    Derived d = derive(r);
    // Payload sizes for the labels, rounded to whole decimal megabytes.
    std::string big = fmt("%.0f MB", r.big_bytes / 1e6), small = fmt("%.0f MB", r.small_bytes / 1e6);
    // Below one million bytes the megabyte form would round to "0 MB" or "1 MB", so the label
    // changes to kilobytes: 20480 bytes reads "20 KB".
    if (r.small_bytes < 1000000)
        small = fmt("%.0f KB", r.small_bytes / 1e3);
    std::vector<Row> out;
    // The investigation rows (breakdowns, alternatives compared) only with
    // --diagnose; the others are the goals and what they are measured by.
    auto diagnosis = [&](Row row) {
        // The caller has built the row by the time it is dropped here. Its medians and ratios are
        // thus computed without --diagnose too and have to cope with empty Series, which median()
        // and ratio() do by giving 0.
        if (r.diagnose)
            out.push_back(row);
    };
    // The limit is written twice, in the text and in the comparison, and both have to change
    // together. Medians of 160 ms and 200 ms give a ratio of 0.800 and the goal cell "<= 0.85
    // met"; exactly 0.85 would count as met too.
    out.push_back({"unpack phase / libzstd loop, 32 KiB writes", ms(r.unpack.median()), ms(r.reference_32k.median()),
                   x(d.unpack_ratio), std::string("<= 0.85 ") + verdict(d.unpack_ratio <= 0.85)});
    // Has no goal of its own. It shows the part of the loop that is pure decoding, and the next
    // row judges the phase against that same median.
    out.push_back({"libzstd decoding the same frame into memory alone (nothing written) / loop",
                   ms(r.decode_alone.median()), ms(r.reference_32k.median()), x(d.decode_ratio), "-"});
    out.push_back({"unpack phase / decoding alone", ms(r.unpack.median()), ms(r.decode_alone.median()),
                   x(d.unpack_decode_ratio), std::string("<= 1.2 ") + verdict(d.unpack_decode_ratio <= 1.2)});
    // The pool of one stands on top here, so a ratio above 1 is the gain from more workers: 150 ms
    // against 100 ms reads 1.500.
    out.push_back({"unpack phase, one worker / full pool", ms(r.unpack_one_worker.median()), ms(r.unpack.median()),
                   x(ratio(r.unpack_one_worker.median(), r.unpack.median())), "-"});
    // One figure without a counterpart, hence the empty reference and ratio cells.
    diagnosis(
        {"first {HOME} query (loads SHELL32), no longer in the phase", ms(r.folder_query.median()), "", "", "-"});
    diagnosis({"unpack phase with that query, as before / libzstd loop", ms(r.unpack_with_query.median()),
               ms(r.reference_32k.median()), x(d.unpack_with_query_ratio), "-"});
    // This row and the next share split_new as their link: the phase is compared with a loop that
    // opens its files in the same way, and that loop is then compared with the other way of
    // opening them.
    diagnosis({"unpack phase / loop into the files, CREATE_NEW", ms(r.unpack.median()), ms(r.split_new.median()),
               x(ratio(r.unpack.median(), r.split_new.median())), "-"});
    diagnosis({"libzstd loop into the files, CREATE_NEW / CREATE_ALWAYS", ms(r.split_new.median()),
               ms(r.split.median()), x(ratio(r.split_new.median(), r.split.median())), "-"});
    diagnosis({"deleting those files, CREATE_NEW / CREATE_ALWAYS", ms(r.split_new_delete.median()),
               ms(r.split_delete.median()), x(ratio(r.split_new_delete.median(), r.split_delete.median())), "-"});
    diagnosis({"libzstd loop, 1 MiB / 32 KiB writes", ms(r.reference_1m.median()), ms(r.reference_32k.median()),
               x(d.reference_1m_ratio), "-"});
    // The count sits in the label because the time depends on it. The cast makes the integer a
    // double, the one type fmt() can print.
    diagnosis(
        {"empty files + directories alone (" + fmt("%.0f", static_cast<double>(r.big_files)) + " files) / loop",
         ms(r.files_alone.median()), ms(r.reference_32k.median()),
         x(ratio(r.files_alone.median(), r.reference_32k.median())), "-"});
    // No limit applies, so the goal column carries the signed difference, which says more than a
    // ratio when both times are short.
    diagnosis({"remove_tree of the unpacked tree / deleting one file", ms(r.tree_removal.median()),
               ms(r.file_deletion.median()), x(ratio(r.tree_removal.median(), r.file_deletion.median())),
               diff_ms(r.tree_removal, r.file_deletion)});
    out.push_back({"end to end / zstd.exe -d + delete", ms(r.end_to_end.median()), ms(r.zstd_decompress.median()),
                   x(d.end_to_end_ratio), std::string("<= 1.0 ") + verdict(d.end_to_end_ratio <= 1.0)});
    out.push_back({"end to end, on one processor (pool of one) / on all", ms(r.end_to_end_one_processor.median()),
                   ms(r.end_to_end.median()), x(ratio(r.end_to_end_one_processor.median(), r.end_to_end.median())),
                   "-"});
    out.push_back({"start-up, 20 KB main.dll / plain host", ms(r.startup.median()), ms(r.plain_host.median()),
                   x(d.startup_ratio), diff_ms(r.startup, r.plain_host)});
    diagnosis({"plain host importing SHELL32 / plain host", ms(r.plain_host_shell32.median()),
               ms(r.plain_host.median()), x(ratio(r.plain_host_shell32.median(), r.plain_host.median())),
               diff_ms(r.plain_host_shell32, r.plain_host)});
    // --run: the default mode may cost what it costs a main.dll over a
    // plain host, plus one process start, all of it in the same driver run;
    // a repeated --reuse start one process start over the direct start.
    double run_default_extra = r.run_default.median() - r.run_direct.median();
    // (The main.dll launcher's extra over the plain host plus the plain
    // host's start is that launcher's start.)
    double run_default_limit = r.run_main_dll.median();
    // The cost of going through the launcher, as a difference from the direct start rather than a
    // ratio, since the allowance is itself a time.
    double run_reuse_extra = r.run_reuse.median() - r.run_direct.median();
    // Judged by the extra time, while the ratio is there for information. With 20 ms started
    // directly, 95 ms through the launcher and 80 ms for the main.dll launcher, the cell reads
    // "+75.0 ms <= +80.0 ms met".
    out.push_back({"start-up, --run small program, default mode / started directly", ms(r.run_default.median()),
                   ms(r.run_direct.median()), x(ratio(r.run_default.median(), r.run_direct.median())),
                   fmt("%+.1f ms", run_default_extra * 1000) + fmt(" <= +%.1f ms ", run_default_limit * 1000) +
                       verdict(run_default_extra <= run_default_limit)});
    // The same test with a tighter allowance, one start of the plain host from the same driver
    // run: 20 ms directly and 45 ms with --reuse make +25.0 ms, which is met if the plain host
    // takes 25 ms or more, apart from rounding.
    out.push_back({"start-up, --run small program, --reuse, repeated / started directly", ms(r.run_reuse.median()),
                   ms(r.run_direct.median()), x(ratio(r.run_reuse.median(), r.run_direct.median())),
                   fmt("%+.1f ms", run_reuse_extra * 1000) + fmt(" <= +%.1f ms ", r.run_host.median() * 1000) +
                       verdict(run_reuse_extra <= r.run_host.median())});
    // This row and the next show the medians that serve as allowances in the two --run rows above,
    // so that a reader can check those verdicts from the table itself.
    out.push_back({"plain host, same run (one process start)", ms(r.run_host.median()), "", "", "-"});
    out.push_back({"default mode, 20 KB main.dll, same run / plain host", ms(r.run_main_dll.median()),
                   ms(r.run_host.median()), x(ratio(r.run_main_dll.median(), r.run_host.median())),
                   diff_ms(r.run_main_dll, r.run_host)});
    // Common part of the labels for the many-file tree. The file count comes from the results, so
    // the labels stay right when a run uses a tree of another size.
    std::string tree = fmt("%.0f-file tree", static_cast<double>(r.tree_files));
    out.push_back({"repeated start, " + tree + ", --reuse / plain host", ms(r.reuse_tree.median()),
                   ms(r.reuse_tree_host.median()), x(d.reuse_ratio),
                   std::string("<= 1.3 ") + verdict(d.reuse_ratio <= 1.3)});
    // Against the single-threaded unpacker's launcher of the same data, in
    // the same rounds (see above); without it the row says why.
    auto against_baseline = [&](const std::string &what, const Series &now, const Series &before, double value) {
        // A text in baseline_missing is the reason why no comparison exists. The row is kept with
        // this launcher's own time and the reason as its goal, so the table has the same lines
        // with and without a baseline.
        if (!r.baseline_missing.empty()) {
            out.push_back({what, ms(now.median()), "", "", "- (" + r.baseline_missing + ")"});
            return;
        }
        // Text and comparison use the same constant. The text has one decimal, so a share such as
        // 0.65 would need a finer format to be shown as it is judged.
        std::string goal = fmt("<= %.1f ", baseline_goal_share) + verdict(value <= baseline_goal_share);
        // In other modes the two times and the ratio are still shown, but the verdict is replaced,
        // because the goal was set for the larger tree.
        if (r.mode != "full")
            goal = "- (set for the full run's tree)";
        out.push_back({what, ms(now.median()), ms(before.median()), x(value), goal});
    };
    against_baseline("start, " + tree + ", default mode / single-threaded unpacker (same run)", r.default_tree,
                     r.default_tree_baseline, d.default_tree_baseline_ratio);
    out.push_back({"start, " + tree + ", default mode / plain host", ms(r.default_tree.median()),
                   ms(r.first_plain_host.median()), x(d.default_tree_ratio), "-"});
    out.push_back({"start, " + tree + ", default mode, on one processor (pool of one) / on all",
                   ms(r.default_tree_one_processor.median()), ms(r.default_tree.median()),
                   x(ratio(r.default_tree_one_processor.median(), r.default_tree.median())), "-"});
    // Called at this place so that the breakdown follows the rows of the default-mode start that
    // it splits up.
    tree_start_rows(r, diagnosis);
    // Unlike its neighbours this row compares two modes of the launcher with each other: the first
    // start with --reuse may take at most a tenth longer than the default-mode start of the same
    // data.
    out.push_back({"first start, " + tree + ", --reuse (tree removed before) / default mode",
                   ms(r.reuse_first.median()), ms(r.default_tree.median()), x(d.reuse_first_ratio),
                   std::string("<= 1.1 ") + verdict(d.reuse_first_ratio <= 1.1)});
    against_baseline("first start, " + tree + ", --reuse / single-threaded unpacker (same run)", r.reuse_first,
                     r.reuse_first_baseline, d.reuse_first_baseline_ratio);
    out.push_back({"first start, " + tree + ", --reuse / plain host", ms(r.reuse_first.median()),
                   ms(r.first_plain_host.median()), x(d.reuse_first_host_ratio), "-"});
    out.push_back({"first start, " + tree + ", --reuse, on one processor (pool of one) / on all",
                   ms(r.reuse_first_one_processor.median()), ms(r.reuse_first.median()),
                   x(ratio(r.reuse_first_one_processor.median(), r.reuse_first.median())), "-"});
    out.push_back({"repeated start, " + big + " payload, --reuse / plain host", ms(r.reuse_big.median()),
                   ms(r.reuse_big_host.median()), x(d.reuse_big_ratio),
                   std::string("<= 1.3 ") + verdict(d.reuse_big_ratio <= 1.3)});
    diagnosis({"sweep of TEMP, first lookup of its security calls (once per parent)", ms(r.sweep_load.median()), "", "", "-"});
    // The label goes through fmt() and its 64-byte buffer. A count of three digits brings it to 62
    // characters of the 63 that fit, so this text has almost no room to grow.
    diagnosis({fmt("sweep of TEMP, 200 stale trees checked, %.0f taken / none stale", r.sweep_kept_taken),
               ms(r.sweep_kept.median()), ms(r.sweep_none.median()),
               x(ratio(r.sweep_kept.median(), r.sweep_none.median())), diff_ms(r.sweep_kept, r.sweep_none)});
    diagnosis({"sweep of TEMP, 200 stale trees removed (unelevated) / none stale", ms(r.sweep_removed.median()),
               ms(r.sweep_none.median()), x(ratio(r.sweep_removed.median(), r.sweep_none.median())),
               diff_ms(r.sweep_removed, r.sweep_none)});
    diagnosis({"image returning at once, " + big + " payload's data / 20 KB", ms(r.idle_big.median()),
               ms(r.idle_small.median()), x(ratio(r.idle_big.median(), r.idle_small.median())),
               diff_ms(r.idle_big, r.idle_small)});
    // Against today's figure plus 16 MiB; a quick run's payloads are
    // others, and there the rows judge nothing.
    auto against_today_ws = [&](const Series &s, double limit, double today) {
        // The std::string is needed: a lambda without a declared return type must return the same
        // type on each path, and the other path returns a std::string.
        if (r.mode != "full")
            return std::string("- (set for the full run's payload)");
        // For the large payload this reads "<= 219.6 MiB (today 203.6 MiB + 16) met" or the same
        // with MISSED. The limit and the recorded peak are passed in separately, so each caller
        // has to hand over a matching pair.
        return "<= " + mib(limit) + fmt(" (today %.1f MiB + 16) ", today) + verdict(s.median() <= limit);
    };
    out.push_back({"peak working set, " + big + " payload", mib(r.big_working_set.median()), "", "",
                   against_today_ws(r.big_working_set, d.ws_limit_big, today_big_working_set_mib)});
    out.push_back({"peak working set, " + tree + ", default mode", mib(r.tree_working_set.median()), "", "",
                   against_today_ws(r.tree_working_set, d.ws_limit_tree, today_tree_working_set_mib)});
    // Judged in each mode, as its limit does not depend on the payloads of the full run.
    out.push_back({"peak working set, " + small + " payload", mib(r.small_working_set.median()), "", "",
                   "<= " + mib(d.ws_limit_small) + " " + verdict(r.small_working_set.median() <= d.ws_limit_small)});
    out.push_back({"peak private bytes, " + big + " payload", mib(r.big_private.median()), "", "", "-"});
    out.push_back({"peak private bytes, " + small + " payload", mib(r.small_private.median()), "", "", "-"});
    // Packing times are long enough to be shown in seconds, so they bypass ms(); the example
    // further down gets a third decimal because it is much smaller.
    out.push_back({"packer time / zstd -19 -T0 --zstd=wlog=27", fmt("%.2f s", r.pack_time.median()),
                   fmt("%.2f s", r.zstd_time.median()), x(d.pack_time_ratio),
                   std::string("<= 1.0 ") + verdict(d.pack_time_ratio <= 1.0)});
    // Worked out here and not in Derived, so the JSON has no field for it. It carries the two
    // lists of samples, from which the ratio can be formed again.
    double small_ratio = ratio(r.small_pack_time.median(), r.small_zstd_time.median());
    out.push_back({fmt("packer time, example (%.0f KB) / zstd -19 --zstd=wlog=27", r.example_bytes / 1e3),
                   fmt("%.3f s", r.small_pack_time.median()), fmt("%.3f s", r.small_zstd_time.median()),
                   x(small_ratio), std::string("<= 1.2 ") + verdict(small_ratio <= 1.2)});
    // Compares the lengths of the compressed streams. The goal leaves 1 percent: a reference of
    // 100.0 MiB allows up to 101.0 MiB.
    out.push_back({"packer size / zstd -19 -T0 --zstd=wlog=27", mib(static_cast<double>(r.pack_compressed)),
                   mib(static_cast<double>(r.zstd_compressed)), x(d.pack_size_ratio),
                   std::string("<= 1.01 ") + verdict(d.pack_size_ratio <= 1.01)});
    return out;
}

// One line about the size and repetition of the run, shared by the table and the Markdown page. It
// ends without a full stop or a newline, because each caller adds its own ending.
std::string header_line(const Results &r)
{
    char buffer[512];
    // The arguments have to match the conversions in number, order and type. The file counts are
    // cast to unsigned long long for %llu, and the byte counts become doubles through the division
    // by 1e6. A result longer than 511 characters would be cut.
    snprintf(buffer, sizeof buffer,
             "%s run: %d cores; payload %llu files, %.1f MB (compressed %.1f MB), small payload %llu files, "
             "%.2f MB, tree %llu files, %.1f MB (compressed %.1f MB); medians of %d runs (repeated starts %d, "
             "memory %d, packer %d)",
             r.mode.c_str(), r.cores, static_cast<unsigned long long>(r.big_files), r.big_bytes / 1e6,
             r.big_compressed / 1e6, static_cast<unsigned long long>(r.small_files), r.small_bytes / 1e6,
             static_cast<unsigned long long>(r.tree_files), r.tree_bytes / 1e6, r.tree_compressed / 1e6, r.runs,
             r.start_runs, r.memory_runs, r.pack_runs);
    return buffer;
}

// Writes the samples in the order in which the Series holds them, not sorted, so drift between
// runs stays visible. The scale converts the unit on the way: 1000 for seconds to milliseconds, 1
// / MiB for bytes to MiB, 1 for seconds as they are. A Series without values gives "[]".
std::string json_series(const Series &s, double scale)
{
    std::string out = "[";
    // The separator goes before each value but the first, which leaves no trailing comma for JSON
    // to reject. Samples of 0.0123 s and 0.0125 s with a scale of 1000 give "[12.3000, 12.5000]".
    for (size_t i = 0; i < s.values.size(); ++i)
        out += (i ? ", " : "") + fmt("%.4f", s.values[i] * scale);
    return out + "]";
}

}  // namespace

// The middle value, so a single slow run does not move a figure the way it would move a mean. No
// samples give 0, which ratio() turns into a ratio of 0 when it is the divisor.
double Series::median() const
{
    if (values.empty())
        return 0;
    // Sorts a copy, because the method is const and json_series() prints the samples in their
    // stored order. The copy and the sort are repeated at each call.
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // An odd count has one middle element: 3, 1, 2 sorts to 1, 2, 3 and gives v[1] = 2. An even
    // count takes the mean of the two in the middle: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. The empty
    // case has to be gone by here, since v[n / 2 - 1] would lie outside the vector.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Works in two passes: the first finds the widest cell of each column, the second pads the cells
// to it. The rows are therefore collected before the first line is printed.
std::string format_table(const Results &r)
{
    std::vector<Row> table = rows(r);
    Row head = {"measure", "quelta", "reference", "ratio", "goal"};
    size_t w[5] = {0, 0, 0, 0, 0};
    auto widen = [&](const Row &row) {
        // Same column order as in Row and in the heading. Pointers avoid copying the strings and
        // let one loop handle the five cells.
        const std::string *cells[5] = {&row.measure, &row.quelta, &row.reference, &row.ratio, &row.goal};
        for (int i = 0; i < 5; ++i)
            w[i] = std::max(w[i], cells[i]->size());
    };
    // The heading takes part in the measuring, so a column of short cells is still as wide as its
    // title.
    widen(head);
    for (const Row &row : table)
        widen(row);
    auto line = [&](const Row &row) {
        char buffer[512];
        // The first column is aligned left and the three after it right, so that the figures line
        // up at their units. The goal comes last and unpadded, which leaves no trailing blanks. A
        // * width has to be an int, hence the casts. The line, newline included, has to fit into
        // 511 characters.
        snprintf(buffer, sizeof buffer, "%-*s  %*s  %*s  %*s  %s\n", static_cast<int>(w[0]), row.measure.c_str(),
                 static_cast<int>(w[1]), row.quelta.c_str(), static_cast<int>(w[2]), row.reference.c_str(),
                 static_cast<int>(w[3]), row.ratio.c_str(), row.goal.c_str());
        return std::string(buffer);
    };
    std::string out = "Benchmark, " + header_line(r) + "\n" + line(head);
    for (const Row &row : table)
        out += line(row);
    // A remark below the table and not a row, shown just when directories were left behind. The
    // JSON carries the count in each run, zero included.
    if (r.leftover_directories > 0)
        out += fmt("note: the launcher left %.0f target directories behind (removed)\n", r.leftover_directories);
    return out;
}

// The same rows as the text table, preceded by the machine, the payload and the baseline, and
// followed by a fixed description of how the figures are made.
std::string format_markdown(const Results &r)
{
    std::string out = "# Benchmark results\n\n";
    out += "`scripts/bench`, " + header_line(r) + ".\n\n";
    out += "Machine: " + std::to_string(r.cores) + " cores (" + r.cpu + "), " + r.wine_version + "; host " +
           r.zstd_version + ".\n\n";
    char digest[32];
    // Padded with zeros to 16 hexadecimal digits, the full width of a 64-bit value, so digests of
    // different runs compare as plain text.
    snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(r.payload_digest));
    out += "Payload: " + r.composition + "; contents digest (FNV-1a) " + digest + ".\n\n";
    // Names either the revision the baseline was built from or the reason for its absence, the
    // same choice that against_baseline() makes for its rows.
    out += r.baseline_missing.empty()
               ? "Single-threaded unpacker: the launcher template of revision " + r.baseline_revision + ".\n\n"
               : "Single-threaded unpacker: not measured (" + r.baseline_missing + ").\n\n";
    // The second line is the Markdown rule below the heading; "---:" aligns the three columns of
    // figures right. Its number of columns has to match the heading and the rows.
    out += "| measure | quelta | reference | ratio | goal |\n|---|---:|---:|---:|---|\n";
    // Cells are inserted as they are, so labels and goals must not contain a vertical bar, which
    // would start another column.
    for (const Row &row : rows(r))
        out += "| " + row.measure + " | " + row.quelta + " | " + row.reference + " | " + row.ratio + " | " +
               row.goal + " |\n";
    // The line break right after the opening parenthesis belongs to the string and gives the blank
    // line that ends the table. The limits quoted in this text, such as 0.6, 16 MiB and 24 MiB,
    // are typed in by hand and have to follow baseline_goal_share and derive(). The text itself
    // must not contain a closing parenthesis directly followed by a double quote, which would end
    // the literal.
    out += R"(
How the figures are made. Every comparison runs side by side, A B A B, in the
project's Wine prefix with a warm server; each figure is the median of its runs.
By default the bench measures what has a goal: the unpack phase, end to end,
start-up, the reusable tree, memory and the packer. `scripts/bench --diagnose`
adds the investigation rows (marked "--diagnose" below): the unpack phase's
breakdown and the alternatives it was compared with, remove_tree, what
SHELL32 and the attached data cost at start-up, and the sweep of TEMP.

- Unpack phase: a probe entry is linked with the launcher code into a launcher
  template, packed with the payload's attached data (`quelta-pack --template`).
  It times the parent's unpack phase, from making its private target
  directory to the end of `close_attached_data`, and, in the same process, a
  libzstd loop that decodes the same frame into one file (131,072-byte decoder
  output, 32 KiB writes) and the same loop writing nothing ("decoding alone":
  the floor of a format with one frame, which one thread must decode). The phase needs no profile folder (the target
  directory it made is the first known directory), and the probe checks that
  SHELL32 is not loaded after it. Each run is one process; the order of the
  measurements alternates. The unpacker makes, writes and closes files on a
  pool of worker threads (sized from the processors the process may run on,
  at most 4) while its own thread decodes; "one worker" runs the same probe
  with the pool fixed to one worker.
- One processor: the driver starts a launcher with its affinity set to one
  processor before its first thread runs (the label's "@1"), so that its
  unpacking and removal pools have one worker each and the decoder shares
  that processor: beside the same launcher on all processors, for end to
  end, the many-file tree's default-mode start and its first start with
  --reuse.
- Unpack phase, --diagnose: the same loop once more with 1 MiB for both; the
  payload's directories and empty files made without contents; remove_tree on
  the unpacked tree against deleting the loop's one file. The first
  profile-folder query, which loads SHELL32 and which the phase made at its
  first directory before, is timed last and apart; "with that query" adds it
  back. The loop "into the files" decodes the same way but writes the table's
  files straight from the decoder's output (opened CREATE_NEW as the unpacker
  opens them, and once more CREATE_ALWAYS), and the deletion of those files is
  timed too.
- End to end: a Windows-side driver starts the packed launcher (`run_code`
  returns at once) and waits for its end (unpack, child, clean-up), against
  `zstd.exe -d` of the same frame to a file followed by deleting that file
  (zstd.exe cross-built from the same zstd sources).
- Start-up: a launcher packed with only the 20 KB main.dll against a plain host
  executable (same runtime and image options) that loads the same DLL and calls
  `run_code`. With --diagnose once more with SHELL32 among the plain host's
  imports, to show what loading SHELL32 costs, and launcher images whose entry
  returns at once, with the large payload's attached data and with 20 KB, to
  show what the loader costs for the attached data alone.
- Reusable tree: launchers packed with `quelta-pack --reuse` from the same
  attached data as the default-mode ones, each with a product of its own, so
  that its tree is `{CACHE_DIR}\Quelta\<product>\<digest>` in the prefix. The
  many-file tree is generated from the seed: small files (sources, headers,
  text, data, a few small binaries and images) in folders nested up to four
  levels, and the 20 KB main.dll. The plain host loads main.dll from the
  launcher's own tree. First start: the driver removes the tree before each
  run of the reusable launcher (untimed), side by side with the default mode
  on the same data (unpack, child, removal, every start alike) and the plain
  host. Repeated start: the warm-up round makes the trees, the timed runs find
  them, for the many-file tree and the large payload, each beside the plain
  host. The bench checks that each product directory holds its one complete
  tree afterwards, then removes the trees.
- Default-mode start of the many-file tree in parts (--diagnose): a probe
  entry linked with the launcher code into a launcher image, packed with the
  tree's attached data, times in one process: libzstd decoding the frame
  alone; the table walk with the launcher's name rules and paths; the
  target directory made with `make_target_tree` (TEMP pinned, the private
  directory held); every file made with `create_tree_file` (its folders made
  on the way, relative to held handles), written from the frame decoded
  beforehand and closed (the file system's work without the decoder); `remove_tree` of that tree; the
  sweep of TEMP alone; the parent's unpack phase; `set_application_variables`; and `launch_child` on
  the unpacked tree. Its child is the same image, which runs
  `detect_child_role`, reads the first entry and calls
  `enter_application_dll`; both read the performance counter (one clock for
  the machine), so the child's start is split at its creation (suspended, in
  its job), its entry, its role found, its first entry and the return of
  `run_code`; the rest is its exit, the parent's wait and the tree's removal
  (the sweep of TEMP runs beside the child). The parent's own process start
  and end are an image with the same attached data returning at once, timed
  beside the default mode. The parts are medians of their own.
- Against the single-threaded unpacker: the full run builds the launcher
  template of the last revision before the worker pool (its unpacker and
  removal on one thread; the revision is named above) and packs the
  many-file tree's attached data into it twice, as the default mode and with
  `--reuse` (a product of its own), with the same packer. Each runs the tree
  once first (exit code 0; the reusable one leaves its one complete tree
  with every file of the table). Their default-mode start and first start
  (tree removed before each run) are timed in the same rounds as this
  launcher's, the same number of runs; the goals are at most 0.6 of them
  for the full run's tree. The same starts over the plain host are shown
  beside them, without a goal: the plain host's start moves between runs.
- Sweep (--diagnose): a probe entry linked into a launcher image times the parent's sweep
  of TEMP (made while the child runs, so the application waits for none of it)
  in a TEMP of its own: with no stale directory, with 200 stale trees (a DLL
  and a data file in a subfolder each) swept as an elevated token on a system
  that keeps labels, and with the same 200 swept as an unelevated token (the
  shipped launcher's case under Wine, which keeps no label). None of the trees
  carries a label, so the first sweep opens and checks every tree and keeps
  it, the second renames and removes them all. The first lookup of the sweep's security calls,
  which a parent makes once at its first candidate, is timed apart. Each run is one process; the
  order alternates.
- Memory: the launcher parent's GetProcessMemoryInfo, sampled every
  millisecond while it runs; the largest working set (PeakWorkingSetSize) and
  private bytes (PeakPagefileUsage) seen. Wine reports the current private
  (anonymous) bytes as PeakPagefileUsage and has no figures once the process has
  ended, hence the sampling. The goals for the large payload and for the
  many-file tree's default-mode launcher are today's peak working set (the
  single-threaded unpacker's, recorded) plus 16 MiB: the pool's threads and
  the decoder's pieces may take that much; under Wine each thread costs
  about 1 MiB. The 1 MB payload's limit is 24 MiB.
- Packer, example: `quelta-pack` at its defaults on the example application
  (out/target/examples/app) against `zstd -19 --zstd=wlog=27` of its files'
  bytes, side by side.
- Packer: `quelta-pack` at its defaults on the payload tree against
  `zstd -19 -T0 --zstd=wlog=27` on the concatenation of the same files in the
  packer's order; sizes compare the compressed streams.
)";
    return out;
}

// Writes one flat object of named figures, then a nested "samples" object with the values of
// single runs. Strings are put between quotes as they are, so the mode, composition and baseline
// texts must hold no quote, backslash or line break.
std::string format_json(const Results &r)
{
    Derived d = derive(r);
    std::string out = "{\n";
    // The investigation figures only when they were measured (--diagnose).
    static const std::set<std::string> diagnostic = {"folder_query_ms",       "unpack_with_query_ratio",
                                                     "unpack_with_query_ms",  "reference_1m_ms",
                                                     "reference_1m_ratio",    "files_alone_ms",
                                                     "tree_removal_ms",       "split_ms",
                                                     "split_delete_ms",       "split_new_ms",
                                                     "split_new_delete_ms",   "file_deletion_ms",
                                                     "idle_image_big_ms",     "idle_image_small_ms",
                                                     "plain_host_shell32_ms", "sweep_load_ms",
                                                     "sweep_none_ms",         "sweep_kept_ms",
                                                     "sweep_removed_ms",      "sweep_kept_taken",
                                                     "idle_image_tree_ms",    "tree_decode_ms",
                                                     "tree_walk_ms",          "tree_directories_ms",
                                                     "tree_files_ms",         "tree_remove_ms",
                                                     "tree_unpack_ms",        "tree_variables_ms",
                                                     "tree_child_create_ms",  "tree_child_entry_ms",
                                                     "tree_child_role_ms",    "tree_child_first_ms",
                                                     "tree_child_dll_ms",     "tree_child_rest_ms",
                                                     "tree_sweep_ms"};
    // Drops a key listed in diagnostic unless the run had --diagnose, so an absent key means not
    // measured, where a 0 could be taken for a result. A new investigation figure has to be added
    // to that set. The comma after each field is valid because "samples" always follows.
    auto field = [&](const char *key, const std::string &value) {
        if (r.diagnose || diagnostic.count(key) == 0)
            out += std::string("  \"") + key + "\": " + value + ",\n";
    };
    // Collected first and joined at the end: the filter may drop any of them, so which one is
    // last, and gets no comma, is known only afterwards.
    std::vector<std::string> samples;
    // Uses the same set of keys as field(), so one entry in diagnostic hides both the median and
    // the samples that share a name.
    auto sample = [&](const char *key, const Series &series, double scale) {
        if (r.diagnose || diagnostic.count(key) == 0)
            samples.push_back(std::string("    \"") + key + "\": " + json_series(series, scale));
    };
    // Four decimals for times, ratios and MiB. For a time in milliseconds that keeps a tenth of a
    // microsecond.
    auto number = [&](double v) { return fmt("%.4f", v); };
    // Prints counts without a fraction or exponent. They pass through a double, which is exact up
    // to 2 to the 53rd.
    auto integer = [&](double v) { return fmt("%.0f", v); };
    field("mode", "\"" + r.mode + "\"");
    // A JSON boolean, so it goes in without quotes. A reader can tell from it whether the
    // investigation keys are to be expected.
    field("diagnose", r.diagnose ? "true" : "false");
    field("cores", integer(r.cores));
    field("runs", integer(r.runs));
    field("memory_runs", integer(r.memory_runs));
    field("pack_runs", integer(r.pack_runs));
    field("payload", "\"" + r.composition + "\"");
    char digest[32];
    // The digest is written as a string with its own quotes, because many JSON readers turn
    // numbers into doubles, which cannot hold every 64-bit value exactly.
    snprintf(digest, sizeof digest, "\"%016llx\"", static_cast<unsigned long long>(r.payload_digest));
    field("payload_digest", digest);
    field("payload_files", integer(static_cast<double>(r.big_files)));
    field("payload_bytes", integer(static_cast<double>(r.big_bytes)));
    field("small_payload_files", integer(static_cast<double>(r.small_files)));
    field("small_payload_bytes", integer(static_cast<double>(r.small_bytes)));
    field("start_runs", integer(r.start_runs));
    field("tree_files", integer(static_cast<double>(r.tree_files)));
    field("tree_bytes", integer(static_cast<double>(r.tree_bytes)));
    field("tree_compressed_bytes", integer(static_cast<double>(r.tree_compressed)));
    field("app_dll_bytes", integer(static_cast<double>(r.app_dll_bytes)));
    // The 200mb in this key, as in those of the large payload's memory further down, is fixed
    // text: the value belongs to whatever large payload the run used, and payload_bytes gives its
    // real size.
    field("compressed_mib_200mb", number(r.big_compressed / MiB));
    field("unpack_ratio", number(d.unpack_ratio));
    field("unpack_ms", number(r.unpack.median() * 1000));
    field("folder_query_ms", number(r.folder_query.median() * 1000));
    // Once the phase without the folder query made ahead of it; now the
    // phase makes none, so these equal unpack_ratio and unpack_ms.
    field("unpack_loaded_ratio", number(d.unpack_ratio));
    field("unpack_loaded_ms", number(r.unpack.median() * 1000));
    field("unpack_with_query_ratio", number(d.unpack_with_query_ratio));
    field("unpack_with_query_ms", number(r.unpack_with_query.median() * 1000));
    field("reference_32k_ms", number(r.reference_32k.median() * 1000));
    field("decode_alone_ms", number(r.decode_alone.median() * 1000));
    field("decode_alone_ratio", number(d.decode_ratio));
    field("unpack_decode_ratio", number(d.unpack_decode_ratio));
    field("reference_1m_ms", number(r.reference_1m.median() * 1000));
    field("reference_1m_ratio", number(d.reference_1m_ratio));
    field("files_alone_ms", number(r.files_alone.median() * 1000));
    field("tree_removal_ms", number(r.tree_removal.median() * 1000));
    field("split_ms", number(r.split.median() * 1000));
    field("split_delete_ms", number(r.split_delete.median() * 1000));
    field("split_new_ms", number(r.split_new.median() * 1000));
    field("split_new_delete_ms", number(r.split_new_delete.median() * 1000));
    field("file_deletion_ms", number(r.file_deletion.median() * 1000));
    field("idle_image_big_ms", number(r.idle_big.median() * 1000));
    field("idle_image_small_ms", number(r.idle_small.median() * 1000));
    field("end_to_end_ratio", number(d.end_to_end_ratio));
    field("end_to_end_ms", number(r.end_to_end.median() * 1000));
    field("zstd_decompress_ms", number(r.zstd_decompress.median() * 1000));
    field("startup_ratio", number(d.startup_ratio));
    field("startup_extra_ms", number(d.startup_extra_ms));
    field("startup_ms", number(r.startup.median() * 1000));
    field("plain_host_ms", number(r.plain_host.median() * 1000));
    field("plain_host_shell32_ms", number(r.plain_host_shell32.median() * 1000));
    field("run_default_ms", number(r.run_default.median() * 1000));
    field("run_reuse_ms", number(r.run_reuse.median() * 1000));
    field("run_direct_ms", number(r.run_direct.median() * 1000));
    field("run_plain_host_ms", number(r.run_host.median() * 1000));
    field("run_main_dll_ms", number(r.run_main_dll.median() * 1000));
    field("reuse_startup_ratio", number(d.reuse_ratio));
    field("reuse_startup_ms", number(r.reuse_tree.median() * 1000));
    field("reuse_plain_host_ms", number(r.reuse_tree_host.median() * 1000));
    field("unpack_one_worker_ms", number(r.unpack_one_worker.median() * 1000));
    field("end_to_end_one_processor_ms", number(r.end_to_end_one_processor.median() * 1000));
    field("default_tree_one_processor_ms", number(r.default_tree_one_processor.median() * 1000));
    field("reuse_first_one_processor_ms", number(r.reuse_first_one_processor.median() * 1000));
    field("default_tree_ratio", number(d.default_tree_ratio));
    field("default_tree_ms", number(r.default_tree.median() * 1000));
    field("first_plain_host_ms", number(r.first_plain_host.median() * 1000));
    field("reuse_first_ratio", number(d.reuse_first_ratio));
    field("reuse_first_ms", number(r.reuse_first.median() * 1000));
    field("reuse_first_host_ratio", number(d.reuse_first_host_ratio));
    // Either the measured baseline fields or baseline_missing are written, not both, so a reader
    // can decide by which key is present. The ratios appear in any mode here, whereas rows()
    // judges them only for the full run.
    if (r.baseline_missing.empty()) {
        field("baseline_revision", "\"" + r.baseline_revision + "\"");
        field("default_tree_baseline_ms", number(r.default_tree_baseline.median() * 1000));
        field("default_tree_baseline_ratio", number(d.default_tree_baseline_ratio));
        field("reuse_first_baseline_ms", number(r.reuse_first_baseline.median() * 1000));
        field("reuse_first_baseline_ratio", number(d.reuse_first_baseline_ratio));
    } else {
        field("baseline_missing", "\"" + r.baseline_missing + "\"");
    }
    field("idle_image_tree_ms", number(r.idle_tree.median() * 1000));
    field("tree_decode_ms", number(r.tree_decode.median() * 1000));
    field("tree_walk_ms", number(r.tree_walk.median() * 1000));
    field("tree_directories_ms", number(r.tree_directories.median() * 1000));
    field("tree_files_ms", number(r.tree_files_written.median() * 1000));
    field("tree_remove_ms", number(r.tree_remove.median() * 1000));
    field("tree_sweep_ms", number(r.tree_sweep.median() * 1000));
    field("tree_unpack_ms", number(r.tree_unpack.median() * 1000));
    field("tree_variables_ms", number(r.tree_variables.median() * 1000));
    field("tree_child_create_ms", number(r.tree_child_create.median() * 1000));
    field("tree_child_entry_ms", number(r.tree_child_entry.median() * 1000));
    field("tree_child_role_ms", number(r.tree_child_role.median() * 1000));
    field("tree_child_first_ms", number(r.tree_child_first.median() * 1000));
    field("tree_child_dll_ms", number(r.tree_child_dll.median() * 1000));
    field("tree_child_rest_ms", number(r.tree_child_rest.median() * 1000));
    field("reuse_big_ratio", number(d.reuse_big_ratio));
    field("reuse_big_ms", number(r.reuse_big.median() * 1000));
    field("reuse_big_plain_host_ms", number(r.reuse_big_host.median() * 1000));
    field("sweep_load_ms", number(r.sweep_load.median() * 1000));
    field("sweep_none_ms", number(r.sweep_none.median() * 1000));
    field("sweep_kept_ms", number(r.sweep_kept.median() * 1000));
    field("sweep_removed_ms", number(r.sweep_removed.median() * 1000));
    field("sweep_kept_taken", integer(r.sweep_kept_taken));
    field("peak_ws_mib_200mb", number(r.big_working_set.median() / MiB));
    // The limits for the large payload and the tree go out beside the peaks, converted back from
    // bytes to MiB, whatever the mode. The verdict, and the exception for runs other than the full
    // one, exist in rows() alone.
    field("peak_ws_limit_mib_200mb", number(d.ws_limit_big / MiB));
    field("peak_ws_mib_1mb", number(r.small_working_set.median() / MiB));
    field("peak_ws_mib_tree", number(r.tree_working_set.median() / MiB));
    field("peak_ws_limit_mib_tree", number(d.ws_limit_tree / MiB));
    field("peak_private_mib_200mb", number(r.big_private.median() / MiB));
    field("peak_private_mib_1mb", number(r.small_private.median() / MiB));
    field("pack_time_ratio", number(d.pack_time_ratio));
    field("pack_seconds", number(r.pack_time.median()));
    field("zstd_compress_seconds", number(r.zstd_time.median()));
    field("pack_size_ratio", number(d.pack_size_ratio));
    field("pack_compressed_bytes", integer(static_cast<double>(r.pack_compressed)));
    field("zstd_compressed_bytes", integer(static_cast<double>(r.zstd_compressed)));
    field("leftover_directories", integer(r.leftover_directories));
    // Samples reuse the key of the median they belong to, with the same Series and the same scale,
    // so that the two can be matched by name. Some figures have a median field and no samples,
    // such as unpack_one_worker_ms.
    sample("unpack_ms", r.unpack, 1000);
    sample("unpack_with_query_ms", r.unpack_with_query, 1000);
    sample("folder_query_ms", r.folder_query, 1000);
    sample("unpack_loaded_ms", r.unpack, 1000);
    sample("reference_32k_ms", r.reference_32k, 1000);
    sample("decode_alone_ms", r.decode_alone, 1000);
    sample("reference_1m_ms", r.reference_1m, 1000);
    sample("files_alone_ms", r.files_alone, 1000);
    sample("tree_removal_ms", r.tree_removal, 1000);
    sample("split_ms", r.split, 1000);
    sample("split_delete_ms", r.split_delete, 1000);
    sample("split_new_ms", r.split_new, 1000);
    sample("split_new_delete_ms", r.split_new_delete, 1000);
    sample("file_deletion_ms", r.file_deletion, 1000);
    sample("idle_image_big_ms", r.idle_big, 1000);
    sample("idle_image_small_ms", r.idle_small, 1000);
    sample("end_to_end_ms", r.end_to_end, 1000);
    sample("zstd_decompress_ms", r.zstd_decompress, 1000);
    sample("startup_ms", r.startup, 1000);
    sample("plain_host_ms", r.plain_host, 1000);
    sample("plain_host_shell32_ms", r.plain_host_shell32, 1000);
    sample("run_default_ms", r.run_default, 1000);
    sample("run_reuse_ms", r.run_reuse, 1000);
    sample("run_direct_ms", r.run_direct, 1000);
    sample("run_plain_host_ms", r.run_host, 1000);
    sample("run_main_dll_ms", r.run_main_dll, 1000);
    sample("reuse_first_ms", r.reuse_first, 1000);
    sample("default_tree_ms", r.default_tree, 1000);
    sample("first_plain_host_ms", r.first_plain_host, 1000);
    // Follows the same condition as the fields above, so no empty lists appear for a baseline that
    // was not measured.
    if (r.baseline_missing.empty()) {
        sample("default_tree_baseline_ms", r.default_tree_baseline, 1000);
        sample("reuse_first_baseline_ms", r.reuse_first_baseline, 1000);
    }
    sample("idle_image_tree_ms", r.idle_tree, 1000);
    sample("tree_unpack_ms", r.tree_unpack, 1000);
    sample("tree_files_ms", r.tree_files_written, 1000);
    sample("tree_child_rest_ms", r.tree_child_rest, 1000);
    sample("reuse_startup_ms", r.reuse_tree, 1000);
    sample("reuse_plain_host_ms", r.reuse_tree_host, 1000);
    sample("reuse_big_ms", r.reuse_big, 1000);
    sample("reuse_big_plain_host_ms", r.reuse_big_host, 1000);
    sample("sweep_none_ms", r.sweep_none, 1000);
    sample("sweep_kept_ms", r.sweep_kept, 1000);
    sample("sweep_removed_ms", r.sweep_removed, 1000);
    // The scale is a factor, so bytes become MiB by multiplying with 1 / MiB, to agree with the
    // divisions in the fields above.
    sample("peak_ws_mib_200mb", r.big_working_set, 1 / MiB);
    sample("peak_ws_mib_1mb", r.small_working_set, 1 / MiB);
    sample("peak_ws_mib_tree", r.tree_working_set, 1 / MiB);
    sample("peak_private_mib_200mb", r.big_private, 1 / MiB);
    sample("peak_private_mib_1mb", r.small_private, 1 / MiB);
    sample("pack_seconds", r.pack_time, 1);
    sample("zstd_compress_seconds", r.zstd_time, 1);
    // The example's packing times appear here and not as median fields, so a reader has to take
    // the medians from these lists.
    sample("example_pack_seconds", r.small_pack_time, 1);
    sample("example_zstd_seconds", r.small_zstd_time, 1);
    out += "  \"samples\": {\n";
    // Each entry but the last gets a comma. i + 1 is compared rather than size() - 1, which would
    // wrap around for an empty vector because the size is unsigned.
    for (size_t i = 0; i < samples.size(); ++i)
        out += samples[i] + (i + 1 < samples.size() ? ",\n" : "\n");
    out += "  }\n}\n";
    return out;
}
