// The benchmark's phases: payloads and launchers, then each comparison.
// Windows-side timings come from the driver (bench_driver.exe) inside the
// project's Wine prefix, so that no Wine start-up is counted.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "bench.h"
#include "build/sha256.h"
#include "payload.h"
#include "payload/digest.h"

namespace fs = std::filesystem;

namespace {

std::string in_quotes(const std::string &windows_path)
{
    return "\"" + windows_path + "\"";
}

CommandResult must_run(const std::vector<std::string> &args, bool capture, const char *what)
{
    CommandResult r = run_command(args, capture);
    if (r.status != 0) {
        std::string line;
        for (const std::string &a : args)
            line += " " + a;
        die(std::string(what) + " failed (status " + std::to_string(r.status) + "):" + line +
            (r.output.empty() ? "" : "\n" + r.output));
    }
    return r;
}

// One driver invocation inside Wine; its output lines.
std::vector<std::string> drive(const Bench &b, const std::vector<std::string> &args)
{
    std::vector<std::string> command = {b.wine_run, b.driver};
    command.insert(command.end(), args.begin(), args.end());
    CommandResult r = must_run(command, true, "the Windows-side driver");
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("error", 0) == 0)
            die("the driver or a program it ran failed: " + line);
        lines.push_back(line);
    }
    return lines;
}

// The driver's "run LABEL INDEX SECONDS EXIT_CODE" lines of one label.
void collect_times(const std::vector<std::string> &lines, const std::string &label, Series &series)
{
    for (const std::string &line : lines) {
        char l[64];
        int index = 0;
        double seconds = 0;
        unsigned long code = 0;
        if (sscanf(line.c_str(), "run %63s %d %lf %lu", l, &index, &seconds, &code) == 4 && label == l) {
            if (code != 0)
                die("'" + label + "' ended with exit code " + std::to_string(code));
            series.values.push_back(seconds);
        }
    }
    if (series.values.empty())
        die("no timings for '" + label + "'");
}

// The runs of a probe: rounds of the probe in its forward order and in its
// reverse order (each followed by options), each run one process. The
// probe prints its lines (each starting with the label) before the driver's
// "run LABEL" line of that run; the warm-up round has no driver line.
// measure gets each timed run's probe lines and the driver's line.
void probe_runs(
    const Bench &b, const std::string &what, const std::string &label, const std::string &command,
    const std::string &options,
    const std::function<void(const std::vector<std::string> &probe_lines, const std::string &run_line)> &measure)
{
    int rounds = (b.config.runs + 1) / 2;
    std::vector<std::string> lines =
        drive(b, {"time", std::to_string(rounds), "1", label, "-", command + " forward" + options, label, "-",
                  command + " reverse" + options});
    std::vector<std::string> probe_lines;
    int runs = 0;
    for (const std::string &line : lines) {
        if (line.rfind(label, 0) == 0) {
            probe_lines.push_back(line);
            continue;
        }
        if (line.rfind("run " + label + " ", 0) != 0)
            continue;
        measure(probe_lines, line);
        probe_lines.clear();
        ++runs;
    }
    if (runs != 2 * rounds)
        die("the " + what + " did not report every run");
}

// The probe's line that starts with "PREFIX ", or an empty one.
std::string line_of(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const std::string &line : lines)
        if (line.rfind(prefix + " ", 0) == 0)
            return line;
    return "";
}

std::string program(const Bench &b, const std::string &name)
{
    return in_quotes(wine_path(b.work + "/" + name));
}

// The users folder of the Wine prefix, as a Linux path. The prefix is the
// one scripts/wine-env names; scripts/bench sources it before the bench.
fs::path prefix_users()
{
    const char *prefix = getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0')
        die("WINEPREFIX is not set (run the bench through scripts/bench)");
    return fs::path(prefix) / "drive_c/users";
}

std::set<std::string> target_directories()
{
    std::set<std::string> found;
    std::error_code ec;
    for (const auto &user : fs::directory_iterator(prefix_users(), ec)) {
        std::error_code ec2;
        for (const auto &entry : fs::directory_iterator(user.path() / "Temp", ec2))
            if (entry.path().filename().string().rfind("onefile_", 0) == 0)
                found.insert(entry.path().string());
    }
    return found;
}

// The launcher removes its target directory itself; what it leaves behind
// is counted, and removed so that runs of 200 MB don't pile up.
void remove_new_target_directories(Bench &b)
{
    std::error_code ec;
    for (const std::string &dir : target_directories()) {
        if (b.directories_before.count(dir) == 0) {
            ++b.results.leftover_directories;
            fs::remove_all(dir, ec);
        }
    }
}

// A payload directory, generated afresh from its plan. Gives its size and,
// if asked, a line on what it is made of.
uint64_t make_payload(const Bench &b, const std::string &dir, const PayloadPlan &plan,
                      std::string *composition = nullptr)
{
    std::error_code ec;
    fs::remove_all(dir, ec);
    uint64_t seed = plan.seed;
    std::string error;
    if (!write_payload(plan, dir, b.app_dll, error))
        die(error);
    uint64_t dll_bytes = fs::file_size(b.app_dll);
    uint64_t total = dll_bytes, largest = 0, small_files = 0;
    uint64_t by_kind[4] = {0, 0, 0, 0};
    size_t depth = 0;
    for (const PayloadFile &f : plan.files) {
        total += f.size;
        by_kind[static_cast<int>(f.kind)] += f.size;
        largest = std::max(largest, f.size);
        small_files += f.size < 1000000 ? 1 : 0;
        depth = std::max(depth, static_cast<size_t>(std::count(f.path.begin(), f.path.end(), '/')));
    }
    if (composition != nullptr) {
        char line[512];
        snprintf(line, sizeof line,
                 "seed %llu; by bytes %.0f%% PE-like binaries, %.0f%% structured data, %.0f%% text and source, "
                 "%.0f%% already compressed; largest file %.1f MB, %llu files under 1 MB, directories %zu levels "
                 "deep; main.dll a real %llu-byte DLL",
                 static_cast<unsigned long long>(seed),
                 100.0 * by_kind[static_cast<int>(ContentKind::binary)] / total,
                 100.0 * by_kind[static_cast<int>(ContentKind::data)] / total,
                 100.0 * by_kind[static_cast<int>(ContentKind::text)] / total,
                 100.0 * by_kind[static_cast<int>(ContentKind::compressed)] / total, largest / 1e6,
                 static_cast<unsigned long long>(small_files), depth, static_cast<unsigned long long>(dll_bytes));
        *composition = line;
    }
    return total;
}

// quelta-pack at its defaults; the attached data it made goes to data_out.
void pack(const Bench &b, const std::string &app, const std::string &exe, const std::string &data)
{
    must_run({b.pack, "-q", b.work + "/" + app, "--data-out", b.work + "/" + data, "-o", b.work + "/" + exe}, false,
             "quelta-pack");
}

// The products of the reusable launchers: their trees, and nothing else, lie
// in {CACHE_DIR}\Quelta\<product>. The single-threaded unpacker's launcher
// of the many-file tree has one of its own.
const char tree_product[] = "QueltaBenchTree", big_product[] = "QueltaBenchBig", run_product[] = "QueltaBenchRun",
           baseline_product[] = "QueltaBenchTreeBaseline";

// The name of a reusable tree made from this attached data, as the packer
// writes it into the target spec.
std::string data_digest(const std::string &data_path)
{
    std::ifstream in(data_path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty())
        die("cannot read " + data_path);
    Sha256State state;
    sha256_begin(state);
    sha256_update(state, data.data(), data.size());
    unsigned char digest[32];
    sha256_end(state, digest);
    char text[DIGEST_TEXT_LENGTH + 1];
    format_digest(digest, text);
    return text;
}

// The product directories of the reusable launchers in the prefix, as Linux
// paths (users/*/AppData/Local/Quelta/<product>, those that exist).
std::vector<fs::path> product_directories()
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto &user : fs::directory_iterator(prefix_users(), ec))
        for (const char *product : {tree_product, big_product, run_product, baseline_product})
            if (fs::is_directory(user.path() / "AppData/Local/Quelta" / product, ec))
                found.push_back(user.path() / "AppData/Local/Quelta" / product);
    return found;
}

// The reusable trees stay on disk by design: the bench removes them (and
// the Quelta folder when nothing else is in it).
void remove_reusable_trees()
{
    std::error_code ec;
    for (const fs::path &dir : product_directories()) {
        fs::remove_all(dir, ec);
        fs::remove(dir.parent_path(), ec);  // only when empty
    }
}

// After the runs: each product directory holds its one tree, complete, and
// nothing beside it (no sibling left by an unpack, no tree renamed away).
void check_reusable_trees(const Bench &b)
{
    std::vector<fs::path> dirs;
    for (const fs::path &dir : product_directories())
        if (dir.filename() == tree_product || dir.filename() == big_product)
            dirs.push_back(dir);
    if (dirs.size() != 2)
        die("expected the two reusable trees' product directories, found " + std::to_string(dirs.size()));
    for (const fs::path &dir : dirs) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        const std::string &tree = dir.filename() == tree_product ? b.tree_dir : b.big_tree_dir;
        std::string digest = tree.substr(tree.size() - DIGEST_TEXT_LENGTH);
        if (names.size() != 1 || names[0] != digest || !fs::is_regular_file(dir / digest / ".quelta-complete"))
            die("the reusable tree in " + dir.string() + " is not the one complete tree " + digest);
    }
}

// Before they are timed, the single-threaded unpacker's launchers run the
// many-file tree once: each ends with run_code's exit code, and the
// reusable one leaves its one complete tree, every file of the table in it,
// where the timed runs remove it before each start.
void check_baseline_launchers(const Bench &b)
{
    note("single-threaded unpacker: its launchers run the many-file tree");
    std::vector<std::string> lines =
        drive(b, {"time", "1", "0", "default-baseline", "-", program(b, "launcher-tree-baseline.exe"),
                  "reuse-first-baseline", "before:" + b.baseline_tree_dir,
                  program(b, "launcher-tree-baseline-reuse.exe")});
    Series once;
    collect_times(lines, "default-baseline", once);
    collect_times(lines, "reuse-first-baseline", once);
    std::string digest = b.baseline_tree_dir.substr(b.baseline_tree_dir.size() - DIGEST_TEXT_LENGTH);
    for (const fs::path &dir : product_directories()) {
        if (dir.filename() != baseline_product)
            continue;
        fs::path tree = dir / digest;
        if (std::distance(fs::directory_iterator(dir), fs::directory_iterator()) != 1 ||
            !fs::is_regular_file(tree / ".quelta-complete"))
            die("the single-threaded unpacker's reusable launcher did not leave its one complete tree " +
                tree.string());
        uint64_t files = 0;
        for (const auto &entry : fs::recursive_directory_iterator(tree))
            files += entry.is_regular_file() && entry.path().filename() != ".quelta-complete" ? 1 : 0;
        if (files != b.results.tree_files)
            die("the single-threaded unpacker's tree holds " + std::to_string(files) + " files, the table " +
                std::to_string(b.results.tree_files));
        return;
    }
    die("the single-threaded unpacker's reusable launcher made no tree in its product directory");
}

}  // namespace

void prepare_payloads(Bench &b)
{
    const Config &c = b.config;
    Results &r = b.results;
    const std::string &w = b.work;
    std::error_code ec;

    prefix_users();  // fails at once outside scripts/bench, not after the payloads
    note("generating the payloads");
    r.app_dll_bytes = fs::file_size(b.app_dll);
    r.big_bytes = make_payload(b, w + "/app-big", plan_payload(c.seed, c.big_bytes, c.big_files), &r.composition);
    r.small_bytes = make_payload(b, w + "/app-small", plan_payload(c.seed + 1, c.small_bytes, c.small_files));
    r.tree_bytes = make_payload(b, w + "/app-tree", plan_tree(c.seed + 2, c.tree_bytes, c.tree_files));
    fs::remove_all(w + "/app-startup", ec);
    fs::create_directories(w + "/app-startup", ec);
    fs::copy_file(b.app_dll, w + "/app-startup/main.dll", fs::copy_options::overwrite_existing, ec);
    if (ec)
        die("cannot copy main.dll: " + ec.message());
    fs::remove_all(w + "/app-run", ec);
    fs::create_directories(w + "/app-run", ec);
    fs::copy_file(b.small_program, w + "/app-run/small.exe", fs::copy_options::overwrite_existing, ec);
    if (ec)
        die("cannot copy small.exe: " + ec.message());

    note("packing the launchers");
    pack(b, "app-big", "launcher-big.exe", "data-big.bin");
    pack(b, "app-small", "launcher-small.exe", "data-small.bin");
    pack(b, "app-startup", "launcher-startup.exe", "data-startup.bin");
    pack(b, "app-tree", "launcher-tree.exe", "data-tree.bin");
    // The ordinary program packed as it is, in both modes.
    for (bool reuse : {false, true}) {
        std::vector<std::string> args = {b.pack, "-q", w + "/app-run", "--run", "small.exe", "--console", "-o",
                                         w + (reuse ? "/launcher-run-reuse.exe" : "/launcher-run.exe")};
        if (reuse)
            args.insert(args.end(), {"--reuse", "--product", run_product});
        must_run(args, false, "quelta-pack --run");
    }
    // The reusable launchers: the same attached data, a tree of their own
    // product each ({CACHE_DIR}\Quelta\{PRODUCT}\<digest>).
    auto reusable = [&](const std::string &data, const char *product, const std::string &exe) {
        must_run({b.pack, "-q", "--data-in", w + "/" + data, "--reuse", "--product", product, "-o", w + "/" + exe},
                 false, "quelta-pack --reuse");
        return std::string("{CACHE_DIR}\\Quelta\\") + product + "\\" + data_digest(w + "/" + data);
    };
    b.tree_dir = reusable("data-tree.bin", tree_product, "launcher-tree-reuse.exe");
    b.big_tree_dir = reusable("data-big.bin", big_product, "launcher-big-reuse.exe");
    // The single-threaded unpacker's launchers of the many-file tree, packed
    // as the two above from the same attached data into its template (the
    // packer and the format have not changed since that revision).
    if (!c.baseline_template.empty()) {
        must_run({b.pack, "-q", "--data-in", w + "/data-tree.bin", "--template", c.baseline_template, "-o",
                  w + "/launcher-tree-baseline.exe"},
                 false, "quelta-pack (single-threaded unpacker)");
        must_run({b.pack, "-q", "--data-in", w + "/data-tree.bin", "--template", c.baseline_template, "--reuse",
                  "--product", baseline_product, "-o", w + "/launcher-tree-baseline-reuse.exe"},
                 false, "quelta-pack --reuse (single-threaded unpacker)");
        b.baseline_tree_dir =
            std::string("{CACHE_DIR}\\Quelta\\") + baseline_product + "\\" + data_digest(w + "/data-tree.bin");
    }
    // The probes: the same attached data, an entry of their own.
    auto probe = [&](const std::string &launcher, const std::string &data, const std::string &exe) {
        must_run({b.pack, "-q", "--data-in", w + "/" + data, "--template", launcher, "-o", w + "/" + exe}, false,
                 "quelta-pack (probe)");
    };
    probe(b.probe_template, "data-big.bin", "unpack-probe.exe");
    if (c.diagnose) {
        probe(b.idle_template, "data-big.bin", "idle-big.exe");
        probe(b.idle_template, "data-startup.bin", "idle-small.exe");
        probe(b.sweep_template, "data-startup.bin", "sweep-probe.exe");
        probe(b.idle_template, "data-tree.bin", "idle-tree.exe");
        probe(b.tree_template, "data-tree.bin", "tree-probe.exe");
    }

    AttachedData small, tree;
    std::string error;
    if (!read_attached_data(w + "/data-big.bin", b.big, error) ||
        !read_attached_data(w + "/data-small.bin", small, error) ||
        !read_attached_data(w + "/data-tree.bin", tree, error))
        die(error);
    r.tree_files = tree.entries.size();
    r.tree_compressed = tree.frame_size;
    uint64_t sum = 0;
    for (const AttachedEntry &e : b.big.entries)
        sum += e.size;
    if (sum != r.big_bytes)
        die("the packed table holds " + std::to_string(sum) + " bytes, the payload " + std::to_string(r.big_bytes));
    r.big_files = b.big.entries.size();
    r.big_compressed = b.big.frame_size;
    r.small_files = small.entries.size();
    r.small_compressed = small.frame_size;
    r.pack_compressed = b.big.frame_size;
    // What zstd gets: the same frame to decode, the same bytes to compress.
    if (!write_frame(w + "/data-big.bin", b.big, w + "/frame-big.zst", error) ||
        !write_concatenation(w + "/app-big", b.big, w + "/concat-big.bin", r.payload_digest, error))
        die(error);

    b.directories_before = target_directories();
}

void measure_unpack(Bench &b)
{
    Results &r = b.results;
    note("unpack phase against the libzstd loop");
    // Without --diagnose the probe times the unpack phase, the libzstd loop
    // and the same decoding writing nothing; the other figures of its line
    // are 0 and not shown.
    std::string all = b.config.diagnose ? " all" : "";
    probe_runs(
        b, "unpack probe", "probe", program(b, "unpack-probe.exe"), all,
        [&](const std::vector<std::string> &probe_lines, const std::string &line) {
            std::string probe_line = line_of(probe_lines, "probe");
            double folder = 0, unpack = 0, ref32k = 0, decode = 0, ref1m = 0, alone = 0, removal = 0, deletion = 0;
            double split = 0, split_delete = 0, split_new = 0, split_new_delete = 0;
            unsigned long long files = 0, bytes = 0;
            int shell32 = 0;
            if (sscanf(
                    probe_line.c_str(),
                    "probe folder-query %lf unpack %lf ref32k %lf decode %lf ref1m %lf files-alone %lf removal %lf "
                    "delete %lf split %lf split-delete %lf split-new %lf split-new-delete %lf files %llu bytes %llu "
                    "shell32 %d",
                    &folder, &unpack, &ref32k, &decode, &ref1m, &alone, &removal, &deletion, &split, &split_delete,
                    &split_new, &split_new_delete, &files, &bytes, &shell32) != 15)
                die("the unpack probe reported nothing for a run (" + line + ")");
            // The default path of a parent needs no profile folder.
            if (shell32 != 0)
                die("the unpack phase loaded SHELL32");
            // A phase that wrote less than the payload measured something else.
            if (files != r.big_files || bytes != r.big_bytes)
                die("the unpack phase wrote " + std::to_string(files) + " files of " + std::to_string(bytes) +
                    " bytes, expected " + std::to_string(r.big_files) + " of " + std::to_string(r.big_bytes));
            r.folder_query.values.push_back(folder);
            r.unpack.values.push_back(unpack);
            r.unpack_with_query.values.push_back(folder + unpack);
            r.reference_32k.values.push_back(ref32k);
            r.decode_alone.values.push_back(decode);
            r.reference_1m.values.push_back(ref1m);
            r.files_alone.values.push_back(alone);
            r.tree_removal.values.push_back(removal);
            r.file_deletion.values.push_back(deletion);
            r.split.values.push_back(split);
            r.split_delete.values.push_back(split_delete);
            r.split_new.values.push_back(split_new);
            r.split_new_delete.values.push_back(split_new_delete);
        });
    // The same phase with the pool forced to one worker: what the pipeline
    // gains over one thread doing the file work.
    probe_runs(b, "unpack probe (one worker)", "probe", program(b, "unpack-probe.exe"), " workers=1",
               [&](const std::vector<std::string> &probe_lines, const std::string &line) {
                   double unpack = 0;
                   if (sscanf(line_of(probe_lines, "probe").c_str(), "probe folder-query %*f unpack %lf", &unpack) != 1)
                       die("the unpack probe reported nothing for a run (" + line + ")");
                   r.unpack_one_worker.values.push_back(unpack);
               });
}

void measure_end_to_end(Bench &b)
{
    note("end to end against zstd.exe -d");
    std::string zstd_out = "{TEMP}\\quelta-bench-zstd.out";
    // Beside it the launcher on one processor (its pool sized to one).
    std::vector<std::string> lines = drive(b, {"time", std::to_string(b.config.runs), "1", "launcher", "-",
                                               program(b, "launcher-big.exe"), "zstd", zstd_out,
                                               in_quotes(wine_path(b.zstd_exe)) + " -d -q -f " +
                                                   program(b, "frame-big.zst") + " -o " + in_quotes(zstd_out),
                                               "launcher@1", "-", program(b, "launcher-big.exe")});
    collect_times(lines, "launcher", b.results.end_to_end);
    collect_times(lines, "launcher@1", b.results.end_to_end_one_processor);
    collect_times(lines, "zstd", b.results.zstd_decompress);
    remove_new_target_directories(b);
}

void measure_startup(Bench &b)
{
    // A launcher with only the 20 KB main.dll against the plain host that
    // loads the same DLL; and, to show where start-up goes (--diagnose), the
    // same host importing SHELL32 (which the parent loads), and launcher
    // images that return at once with the large payload's attached data and
    // with 20 KB.
    note("start-up against the plain host");
    std::string dll = " " + program(b, "app-startup/main.dll");
    std::vector<std::string> args = {"time",
                                     std::to_string(b.config.runs),
                                     "1",
                                     "launcher",
                                     "-",
                                     program(b, "launcher-startup.exe"),
                                     "host",
                                     "-",
                                     in_quotes(wine_path(b.host_exe)) + dll};
    if (b.config.diagnose)
        args.insert(args.end(), {"host-shell32", "-", in_quotes(wine_path(b.host_shell32_exe)) + dll, "idle-big",
                                 "-", program(b, "idle-big.exe"), "idle-small", "-", program(b, "idle-small.exe")});
    std::vector<std::string> lines = drive(b, args);
    collect_times(lines, "launcher", b.results.startup);
    collect_times(lines, "host", b.results.plain_host);
    if (b.config.diagnose) {
        collect_times(lines, "host-shell32", b.results.plain_host_shell32);
        collect_times(lines, "idle-big", b.results.idle_big);
        collect_times(lines, "idle-small", b.results.idle_small);
    }
    remove_new_target_directories(b);
}

void measure_run_program(Bench &b)
{
    // The warm-up round makes the reusable tree; every timed --reuse run
    // finds it. Side by side in one driver run: the program started
    // directly, the plain host (one process start, the unit of the goals)
    // and the default-mode launcher of a 20 KB main.dll (what the default
    // mode costs over the plain host).
    note("--run: a small program through the launcher against the program started directly");
    remove_reusable_trees();
    std::vector<std::string> lines =
        drive(b, {"time", std::to_string(b.config.start_runs), "1", "run-default", "-", program(b, "launcher-run.exe"),
                  "run-reuse", "-", program(b, "launcher-run-reuse.exe"), "run-direct", "-",
                  program(b, "app-run/small.exe"), "run-host", "-",
                  in_quotes(wine_path(b.host_exe)) + " " + program(b, "app-startup/main.dll"), "run-main-dll", "-",
                  program(b, "launcher-startup.exe")});
    collect_times(lines, "run-default", b.results.run_default);
    collect_times(lines, "run-reuse", b.results.run_reuse);
    collect_times(lines, "run-direct", b.results.run_direct);
    collect_times(lines, "run-host", b.results.run_host);
    collect_times(lines, "run-main-dll", b.results.run_main_dll);
    remove_new_target_directories(b);
    remove_reusable_trees();
}

void measure_reusable_tree(Bench &b)
{
    Results &r = b.results;
    remove_reusable_trees();  // left by a bench that did not end
    bool baseline = !b.baseline_tree_dir.empty();
    if (baseline)
        check_baseline_launchers(b);
    // A first start every run: the tree goes before the reusable launcher
    // starts (untimed), against the default mode on the same data, which
    // unpacks, starts its child and removes its tree every time; beside
    // them the plain host loads main.dll from the tree just made.
    note("reusable tree: first start against the default mode");
    // With --diagnose also an image with the tree's attached data that
    // returns at once: the parent's own process start and end. In the full
    // run the single-threaded unpacker's launchers of the same data start
    // in the same rounds, first start and default mode.
    std::string host = in_quotes(wine_path(b.host_exe));
    std::vector<std::string> args = {"time",
                                     std::to_string(b.config.runs),
                                     std::to_string(b.config.first_start_warmups),
                                     "reuse-first",
                                     "before:" + b.tree_dir,
                                     program(b, "launcher-tree-reuse.exe"),
                                     "default",
                                     "-",
                                     program(b, "launcher-tree.exe"),
                                     "host",
                                     "-",
                                     host + " " + in_quotes(b.tree_dir + "\\main.dll")};
    if (baseline)
        args.insert(args.end(), {"reuse-first-baseline", "before:" + b.baseline_tree_dir,
                                 program(b, "launcher-tree-baseline-reuse.exe"), "default-baseline", "-",
                                 program(b, "launcher-tree-baseline.exe")});
    args.insert(args.end(), {"reuse-first@1", "before:" + b.tree_dir, program(b, "launcher-tree-reuse.exe"),
                             "default@1", "-", program(b, "launcher-tree.exe")});
    if (b.config.diagnose)
        args.insert(args.end(), {"idle-tree", "-", program(b, "idle-tree.exe")});
    std::vector<std::string> lines = drive(b, args);
    collect_times(lines, "reuse-first", r.reuse_first);
    collect_times(lines, "default", r.default_tree);
    collect_times(lines, "host", r.first_plain_host);
    collect_times(lines, "reuse-first@1", r.reuse_first_one_processor);
    collect_times(lines, "default@1", r.default_tree_one_processor);
    if (baseline) {
        collect_times(lines, "reuse-first-baseline", r.reuse_first_baseline);
        collect_times(lines, "default-baseline", r.default_tree_baseline);
    }
    if (b.config.diagnose)
        collect_times(lines, "idle-tree", r.idle_tree);
    remove_new_target_directories(b);

    // Repeated starts: the warm-up round makes the trees, every run after
    // it finds them.
    note("reusable tree: repeated start against the plain host");
    lines = drive(b, {"time", std::to_string(b.config.start_runs), "1", "reuse-tree", "-",
                      program(b, "launcher-tree-reuse.exe"), "host-tree", "-",
                      host + " " + in_quotes(b.tree_dir + "\\main.dll"), "reuse-big", "-",
                      program(b, "launcher-big-reuse.exe"), "host-big", "-",
                      host + " " + in_quotes(b.big_tree_dir + "\\main.dll")});
    collect_times(lines, "reuse-tree", r.reuse_tree);
    collect_times(lines, "host-tree", r.reuse_tree_host);
    collect_times(lines, "reuse-big", r.reuse_big);
    collect_times(lines, "host-big", r.reuse_big_host);
    check_reusable_trees(b);
    remove_reusable_trees();
}

void measure_tree_start(Bench &b)
{
    Results &r = b.results;
    note("default-mode start of the many-file tree, its parts");
    probe_runs(b, "tree probe", "tree", program(b, "tree-probe.exe"), "",
               [&](const std::vector<std::string> &probe_lines, const std::string &line) {
                   std::string parent = line_of(probe_lines, "tree"), child = line_of(probe_lines, "tree-child");
                   double decode = 0, walk = 0, dirs = 0, files = 0, removal = 0, sweep = 0, unpack = 0;
                   double variables = 0;
                   double start = 0, created = 0, end = 0, entry = 0, role = 0, first = 0, dll = 0;
                   unsigned long long made = 0;
                   if (sscanf(parent.c_str(),
                              "tree decode %lf walk %lf directories %lf files %lf removal %lf sweep %lf unpack %lf "
                              "variables %lf launch-start %lf child-created %lf launch-end %lf files %llu",
                              &decode, &walk, &dirs, &files, &removal, &sweep, &unpack, &variables, &start, &created,
                              &end, &made) != 12 ||
                       sscanf(child.c_str(), "tree-child entry %lf role %lf first %lf dll %lf", &entry, &role,
                              &first, &dll) != 4)
                       die("the tree probe reported nothing for a run (" + line + ")");
                   if (made != r.tree_files)
                       die("the tree probe made " + std::to_string(made) + " files, the table holds " +
                           std::to_string(r.tree_files));
                   r.tree_decode.values.push_back(decode);
                   r.tree_walk.values.push_back(walk);
                   r.tree_directories.values.push_back(dirs);
                   r.tree_files_written.values.push_back(files);
                   r.tree_remove.values.push_back(removal);
                   r.tree_sweep.values.push_back(sweep);
                   r.tree_unpack.values.push_back(unpack);
                   r.tree_variables.values.push_back(variables);
                   r.tree_child_create.values.push_back(created - start);
                   r.tree_child_entry.values.push_back(entry - created);
                   r.tree_child_role.values.push_back(role - entry);
                   r.tree_child_first.values.push_back(first - role);
                   r.tree_child_dll.values.push_back(dll - first);
                   r.tree_child_rest.values.push_back(end - dll);
               });
}

void measure_sweep(Bench &b)
{
    Results &r = b.results;
    note("sweep of stale directories, 0 and 200");
    probe_runs(b, "sweep probe", "sweep", program(b, "sweep-probe.exe"), "",
               [&](const std::vector<std::string> &probe_lines, const std::string &line) {
                   std::string probe_line = line_of(probe_lines, "sweep");
                   double load = 0, none = 0, kept = 0, removed = 0;
                   int kept_taken = 0, removed_taken = 0;
                   if (sscanf(probe_line.c_str(),
                              "sweep load %lf none %lf kept %lf removed %lf kept-taken %d removed-taken %d", &load,
                              &none, &kept, &removed, &kept_taken, &removed_taken) != 6)
                       die("the sweep probe reported nothing for a run (" + line + ")");
                   if (removed_taken != 200)
                       die("the unelevated sweep took " + std::to_string(removed_taken) + " of 200 stale trees");
                   r.sweep_load.values.push_back(load);
                   r.sweep_none.values.push_back(none);
                   r.sweep_kept.values.push_back(kept);
                   r.sweep_removed.values.push_back(removed);
                   r.sweep_kept_taken = kept_taken;
               });
}

void measure_memory(Bench &b)
{
    Results &r = b.results;
    note("peak memory of the launcher");
    for (const std::string &line :
         drive(b, {"memory", std::to_string(b.config.memory_runs), "big", program(b, "launcher-big.exe"), "small",
                   program(b, "launcher-small.exe"), "tree", program(b, "launcher-tree.exe")})) {
        char label[64];
        int index = 0, samples = 0;
        unsigned long long ws = 0, priv = 0;
        unsigned long code = 0;
        if (sscanf(line.c_str(), "mem %63s %d %llu %llu %lu %d", label, &index, &ws, &priv, &code, &samples) != 6)
            continue;
        if (code != 0)
            die(std::string("the launcher (") + label + ") ended with exit code " + std::to_string(code));
        if (ws == 0)
            die(std::string("no memory figures for the launcher (") + label + ")");
        bool big = strcmp(label, "big") == 0, tree = strcmp(label, "tree") == 0;
        (big ? r.big_working_set : tree ? r.tree_working_set : r.small_working_set)
            .values.push_back(static_cast<double>(ws));
        (big ? r.big_private : tree ? r.tree_private : r.small_private).values.push_back(static_cast<double>(priv));
    }
    if (r.big_working_set.values.empty() || r.small_working_set.values.empty() || r.tree_working_set.values.empty())
        die("the memory runs reported nothing");
    remove_new_target_directories(b);
}

void measure_packer(Bench &b)
{
    Results &r = b.results;
    const std::string &w = b.work;
    note("packer against zstd -19 -T0 --zstd=wlog=27");
    for (int i = 0; i < b.config.pack_runs; ++i) {
        CommandResult pack =
            must_run({b.pack, "-q", w + "/app-big", "-o", w + "/pack-timed.exe"}, false, "quelta-pack");
        CommandResult zstd = must_run(
            {"zstd", "-q", "-19", "-T0", "--zstd=wlog=27", "-f", w + "/concat-big.bin", "-o", w + "/concat-big.zst"},
            false, "zstd");
        r.pack_time.values.push_back(pack.seconds);
        r.zstd_time.values.push_back(zstd.seconds);
    }
    r.zstd_compressed = fs::file_size(w + "/concat-big.zst");

    // The example application (about 317 KB): what packing a small
    // application costs besides compressing it, against the command-line
    // compressor on the same bytes (one thread, as the packer has one job).
    note("packer against zstd -19 --zstd=wlog=27 on the example application");
    std::string example = b.config.root + "/out/target/examples/app";
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(example))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    {
        std::ofstream concat(w + "/concat-example.bin", std::ios::binary);
        for (const std::string &file : files)
            concat << std::ifstream(file, std::ios::binary).rdbuf();
    }
    r.example_bytes = fs::file_size(w + "/concat-example.bin");
    for (int i = 0; i < 3 * b.config.pack_runs; ++i) {
        CommandResult pack = must_run({b.pack, "-q", example, "-o", w + "/pack-example.exe"}, false, "quelta-pack");
        CommandResult zstd = must_run({"zstd", "-q", "-19", "--zstd=wlog=27", "-f", w + "/concat-example.bin", "-o",
                                       w + "/concat-example.zst"},
                                      false, "zstd");
        r.small_pack_time.values.push_back(pack.seconds);
        r.small_zstd_time.values.push_back(zstd.seconds);
    }
    // The large intermediate files go; payloads and launchers stay for a
    // look by hand.
    std::error_code ec;
    for (const char *name : {"/concat-big.bin", "/concat-big.zst", "/pack-timed.exe", "/frame-big.zst",
                             "/concat-example.bin", "/concat-example.zst", "/pack-example.exe"})
        fs::remove(w + name, ec);
}
