// quelta-bench: generates the payloads, packs them, runs every comparison
// side by side (A B A B) in the project's Wine prefix and prints one table,
// also written as JSON and Markdown. By default only the measures that have
// a goal; --diagnose adds the investigation rows.
//   quelta-bench --root DIR [--quick] [--diagnose] [--runs N] [--memory-runs N]
//                [--pack-runs N] [--start-runs N] [--seed N] [--packer PATH]
//                [--baseline-template PATH --baseline-revision HASH | --baseline-missing WHY]
// scripts/bench builds it and the Windows-side programs, then runs it.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

// Printed by --help and appended to option errors. The defaults and quick sizes named here repeat
// the values in Config and parse_options, so they have to change together.
const char usage[] =
    "usage: quelta-bench --root DIR [--quick] [--diagnose] [--runs N] [--memory-runs N] [--pack-runs N]\n"
    "                    [--start-runs N] [--seed N] [--packer PATH]\n"
    "                    [--baseline-template PATH --baseline-revision HASH | --baseline-missing WHY]\n"
    "  --quick        a 2 MB payload and a 200-file tree, few runs: a few seconds\n"
    "  --diagnose     also the investigation rows: the unpack phase's breakdown and alternatives,\n"
    "                 remove_tree, SHELL32's cost, the loader's cost of attached data, the parts of a\n"
    "                 default-mode start of the many-file tree, the sweep of TEMP\n"
    "  --runs N       side-by-side runs of the unpack phase, end to end, start-up, first start\n"
    "                 and the sweep (default 8)\n"
    "  --start-runs N repeated starts of a reusable tree (default 24)\n"
    "  --memory-runs N, --pack-runs N   runs of the memory and packer measures (default 5)\n"
    "  --seed N       the payloads' seed\n"
    "  --packer PATH  the quelta-pack to measure (default: the staged out/bin/quelta-pack)\n"
    "  --baseline-template PATH, --baseline-revision HASH   the launcher template of the\n"
    "                 single-threaded unpacker and its revision: the many-file tree's default-mode\n"
    "                 and first --reuse starts are timed beside it (scripts/bench builds it)\n"
    "  --baseline-missing WHY   there is none: the rows that compare with it say why\n"
    "Run it through scripts/bench, which sets the Wine environment (WINEPREFIX) it needs.";

// Accepts the text only if strtol consumes it to the end, so "8x" and an empty string are refused,
// as is 0. A number too large for long is clamped by strtol and then fails the upper limit. A bad
// value ends the program, so callers get a usable count.
int count_value(const std::string &text)
{
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || n < 1 || n > 1000)
        die("a run count must be a number from 1 to 1000, not '" + text + "'");
    return static_cast<int>(n);
}

void parse_options(int argc, char **argv, Config &config)
{
    // Remember which counts were given explicitly, since a value equal to the default would look
    // the same in config. --quick lowers just the others, wherever it stands on the command line.
    bool runs_given = false, memory_given = false, pack_given = false, start_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and advances i through the reference capture, so the loop does
        // not see the value as an option of its own.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die("option " + arg + " needs a value\n" + usage);
            return argv[++i];
        };
        if (arg == "--root") {
            config.root = value();
        } else if (arg == "--packer") {
            config.packer = value();
        } else if (arg == "--baseline-template") {
            config.baseline_template = value();
        } else if (arg == "--baseline-revision") {
            config.baseline_revision = value();
        } else if (arg == "--baseline-missing") {
            config.baseline_missing = value();
        } else if (arg == "--help") {
            puts(usage);
            exit(0);
        } else if (arg == "--quick") {
            config.quick = true;
        } else if (arg == "--diagnose") {
            config.diagnose = true;
        } else if (arg == "--runs") {
            config.runs = count_value(value());
            runs_given = true;
        } else if (arg == "--memory-runs") {
            config.memory_runs = count_value(value());
            memory_given = true;
        } else if (arg == "--pack-runs") {
            config.pack_runs = count_value(value());
            pack_given = true;
        } else if (arg == "--start-runs") {
            config.start_runs = count_value(value());
            start_given = true;
        } else if (arg == "--seed") {
            config.seed = strtoull(value().c_str(), nullptr, 10);
        } else {
            die("unknown option " + arg + "\n" + usage);
        }
    }
    if (config.root.empty())
        die(std::string("--root DIR is required\n") + usage);
    // True when exactly one of the two is set; both or neither is accepted.
    if (config.baseline_template.empty() != config.baseline_revision.empty())
        die(std::string("--baseline-template and --baseline-revision go together\n") + usage);
    // Applied after the loop, so "--runs 5 --quick" and "--quick --runs 5" both keep 5 runs. The
    // payload sizes have no options of their own and are replaced without a check.
    if (config.quick) {
        // A few seconds: the same steps on a small payload, few rounds.
        config.big_bytes = 2000000;
        config.big_files = 30;
        config.small_files = 12;
        config.tree_bytes = 2000000;
        config.tree_files = 200;
        if (!start_given)
            config.start_runs = 3;
        config.first_start_warmups = 0;
        if (!runs_given)
            config.runs = 2;
        if (!memory_given)
            config.memory_runs = 1;
        if (!pack_given)
            config.pack_runs = 1;
    }
}

std::string first_line(const std::vector<std::string> &args)
{
    CommandResult r = run_command(args, true, true);
    // Without a newline, find gives npos and substr keeps the whole output.
    std::string line = r.output.substr(0, r.output.find('\n'));
    return line.empty() ? "unknown" : line;
}

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // The rfind call with position 0 tests for a prefix. The value starts two characters after the
    // colon, past the colon and its space: "model name : X" gives "X". Processors whose cpuinfo
    // has no such line fall through to the text below.
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

}  // namespace

// Ends the process with status 1. Because it never returns, callers can go on as if the condition
// they tested holds. exit does not unwind the stack, so destructors of the callers' locals do not
// run.
[[noreturn]] void die(const std::string &message)
{
    fprintf(stderr, "quelta-bench: %s\n", message.c_str());
    exit(1);
}

void note(const std::string &message)
{
    // Set on the first call only, so times count from the first note, not from the start of the
    // process. The notes go to stderr, which leaves stdout to the table.
    static const auto start = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fprintf(stderr, "bench: %6.1f s  %s\n", elapsed, message.c_str());
}

int main(int argc, char **argv)
{
    Bench b;
    parse_options(argc, argv, b.config);
    // A reference to the settings inside b, so the phases and main read the same values.
    const Config &c = b.config;
    std::string out = c.root + "/out", bench_out = out + "/bench";
    // Quick runs get their own results and work directories, so a short trial does not overwrite
    // the figures of a full run.
    std::string results_dir = c.quick ? bench_out + "/quick" : bench_out;

    b.work = bench_out + (c.quick ? "/work-quick" : "/work");
    b.pack = c.packer.empty() ? out + "/bin/quelta-pack" : c.packer;
    b.wine_run = c.root + "/scripts/wine-run";
    b.zstd_exe = out + "/deps/zstd-ucrt/bin/zstd.exe";
    b.driver = bench_out + "/target/bench_driver.exe";
    b.host_exe = bench_out + "/target/bench_host.exe";
    b.host_shell32_exe = bench_out + "/target/bench_host_shell32.exe";
    b.app_dll = bench_out + "/target/main.dll";
    b.small_program = bench_out + "/target/small.exe";
    b.probe_template = bench_out + "/target/bench_unpack_probe.exe";
    b.idle_template = bench_out + "/target/bench_idle_probe.exe";
    b.sweep_template = bench_out + "/target/bench_sweep_probe.exe";
    b.tree_template = bench_out + "/target/bench_tree_probe.exe";
    // Checked before anything is measured, so that an incomplete build stops at once and not in
    // the middle of a long run. The diagnostic templates are required even without --diagnose.
    for (const std::string &p : {b.pack, b.zstd_exe, b.driver, b.host_exe, b.host_shell32_exe, b.app_dll,
                                 b.small_program, b.probe_template, b.idle_template, b.sweep_template,
                                 b.tree_template})
        if (!fs::exists(p))
            die("missing " + p + " (run scripts/bench)");
    if (!c.baseline_template.empty() && !fs::exists(c.baseline_template))
        die("missing " + c.baseline_template);
    std::error_code ec;
    fs::create_directories(b.work, ec);
    fs::create_directories(results_dir, ec);

    // A reference as well: the phases fill b.results, and the formatting at the end reads it
    // through r.
    Results &r = b.results;
    r.mode = c.quick ? "quick" : "full";
    r.diagnose = c.diagnose;
    // The standard allows 0 here when the number of cores cannot be determined.
    r.cores = static_cast<int>(std::thread::hardware_concurrency());
    r.runs = c.runs;
    r.memory_runs = c.memory_runs;
    r.pack_runs = c.pack_runs;
    r.start_runs = c.start_runs;
    r.baseline_revision = c.baseline_revision;
    // The reason is empty when a template was given, even if --baseline-missing came too.
    // Otherwise the caller's reason wins over the two built-in ones.
    r.baseline_missing = !c.baseline_template.empty() ? ""
                         : !c.baseline_missing.empty() ? c.baseline_missing
                         : c.quick                     ? "full run only"
                                                       : "no baseline template given";
    r.cpu = cpu_model();
    r.wine_version = first_line({"wine", "--version"});
    // "*** Zstandard CLI (64-bit) v1.5.4, by ..." -> "zstd v1.5.4"
    std::string zstd = first_line({"zstd", "--version"});
    size_t v = zstd.find(" v");
    // The search for the end starts at v + 1, since the space at v would match at once. For the
    // line above it stops at the comma, leaving " v1.5.4". If nothing follows the version, substr
    // stops at the end of the line; a line without " v", such as "unknown", is kept whole.
    r.zstd_version = v == std::string::npos ? zstd : "zstd" + zstd.substr(v, zstd.find_first_of(", ", v + 1) - v);

    note("start");
    // Runs first because it makes the payloads that the later phases measure. Each phase gets the
    // same b, so paths and results set by one are there for the next.
    prepare_payloads(b);
    measure_unpack(b);
    measure_end_to_end(b);
    measure_startup(b);
    measure_run_program(b);
    measure_reusable_tree(b);
    if (c.diagnose) {
        measure_tree_start(b);
        measure_sweep(b);
    }
    measure_memory(b);
    measure_packer(b);

    note("done");
    // The table is printed before the files are written, so the figures reach the terminal
    // whatever happens to the files. Each temporary stream closes at the end of its statement,
    // before the paths are announced.
    fputs(format_table(r).c_str(), stdout);
    std::ofstream(results_dir + "/results.json") << format_json(r);
    std::ofstream(results_dir + "/RESULTS.md") << format_markdown(r);
    printf("written: %s/results.json and RESULTS.md\n", results_dir.c_str());
    return 0;
}
