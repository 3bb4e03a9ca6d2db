// The benchmark run: its settings, the programs it uses, and the phases
// that fill in the results (each phase in phases.cpp).
#pragma once
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "attached.h"
#include "report.h"
#include "run.h"

struct Config {
    std::string root;
    std::string packer;  // default: the staged out/bin/quelta-pack
    // The launcher template of the single-threaded unpacker (scripts/bench
    // builds it for the full run) and its revision; or why there is none.
    std::string baseline_template, baseline_revision, baseline_missing;
    bool quick = false;
    bool diagnose = false;  // also the investigation rows (breakdowns, alternatives)
    int runs = 8, memory_runs = 5, pack_runs = 5;
    uint64_t seed = 20240601;
    uint64_t big_bytes = 200000000;
    int big_files = 90;
    uint64_t tree_bytes = 50000000;  // the many-file tree of the reusable-tree rows
    int tree_files = 2000;
    int start_runs = 24;  // the repeated starts of a reusable tree, cheap and noisy
    int first_start_warmups = 1;
    uint64_t small_bytes = 1000000;
    int small_files = 16;
};

struct Bench {
    Config config;
    // Programs and files.
    std::string work;  // payloads, launchers, intermediate files
    std::string pack, wine_run, zstd_exe, driver, host_exe, host_shell32_exe, app_dll;
    std::string small_program;  // the ordinary program of the --run rows
    // Packed with quelta-pack --template (all but the first only to diagnose).
    std::string probe_template, idle_template, sweep_template, tree_template;
    AttachedData big;  // the large payload's attached data, read back
    // The reusable trees' directories, as Windows paths with {CACHE_DIR};
    // the single-threaded unpacker's tree of the many-file tree (when
    // measured).
    std::string tree_dir, big_tree_dir, baseline_tree_dir;
    std::set<std::string> directories_before;  // target directories before the launcher phases
    Results results;
};

[[noreturn]] void die(const std::string &message);
void note(const std::string &message);

// The phases, in the order main runs them.
void prepare_payloads(Bench &b);
void measure_unpack(Bench &b);
void measure_end_to_end(Bench &b);
void measure_startup(Bench &b);
void measure_run_program(Bench &b);
void measure_reusable_tree(Bench &b);
void measure_tree_start(Bench &b);  // only to diagnose
void measure_sweep(Bench &b);       // only to diagnose
void measure_memory(Bench &b);
void measure_packer(Bench &b);
