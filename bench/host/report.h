// The figures of one benchmark run, the table that shows them and the JSON
// and Markdown files that keep them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct Series {
    std::vector<double> values;
    double median() const;
};

struct Results {
    std::string mode;       // "full" or "quick"
    bool diagnose = false;  // the investigation rows were measured too
    int cores = 0;
    int runs = 0, pack_runs = 0, memory_runs = 0, start_runs = 0;
    std::string cpu, wine_version, zstd_version;
    std::string composition;  // what the large payload is made of

    uint64_t big_files = 0, big_bytes = 0, big_compressed = 0;
    uint64_t payload_digest = 0;  // of the large payload's bytes in table order
    uint64_t small_files = 0, small_bytes = 0, small_compressed = 0;
    uint64_t app_dll_bytes = 0;
    uint64_t tree_files = 0, tree_bytes = 0, tree_compressed = 0;  // the many-file tree

    // The unpack phase as the parent runs it (making its target directory
    // first, no profile-folder query), and the libzstd loops; seconds.
    Series unpack, reference_32k, reference_1m;
    // The same decoding as reference_32k, writing nothing: the floor of a
    // format with one frame, which one thread decodes.
    Series decode_alone;
    // The first profile-folder query (loads SHELL32), which the phase made
    // at its first directory before the parent made the target directory
    // itself; and the phase with it, as it was.
    Series folder_query, unpack_with_query;
    Series files_alone;                  // the payload's directories and empty files, seconds
    Series tree_removal, file_deletion;  // remove_tree on the unpacked tree; one file's deletion
    // The libzstd loop writing the table's files, opened CREATE_ALWAYS and
    // CREATE_NEW, and the deletion of those files; seconds.
    Series split, split_delete, split_new, split_new_delete;
    Series idle_big, idle_small;         // an image that returns at once, with the large payload's data / 20 KB
    Series end_to_end, zstd_decompress;  // seconds
    // The unpacker's pool forced to one worker (the unpack probe's own
    // setting), and launchers run on one processor (their affinity, which
    // sizes the pool to one): what the pipeline gains; seconds.
    Series unpack_one_worker, end_to_end_one_processor, default_tree_one_processor, reuse_first_one_processor;
    Series startup, plain_host, plain_host_shell32;  // seconds
    // A small console program packed with --run (default mode, repeated
    // --reuse starts) against the same program started directly, and the
    // plain host as the unit of one process start, in one run; seconds.
    Series run_default, run_reuse, run_direct, run_host, run_main_dll;
    // A reusable tree (quelta-pack --reuse), seconds. First start (its tree
    // removed before each run) of the many-file tree, side by side with the
    // default mode on the same data and the plain host loading main.dll
    // from the tree; repeated starts of that tree and of the large payload,
    // each beside the plain host loading main.dll from its tree.
    Series reuse_first, default_tree, first_plain_host;
    // The same two starts by launchers of the single-threaded unpacker (its
    // revision's template, packed with the same attached data), in the same
    // driver run; or why they were not measured.
    Series default_tree_baseline, reuse_first_baseline;
    std::string baseline_revision, baseline_missing;
    Series reuse_tree, reuse_tree_host, reuse_big, reuse_big_host;
    // A default-mode start of the many-file tree in parts (--diagnose),
    // seconds: an image with the tree's attached data returning at once
    // (beside the default mode); then, in the tree probe, with the
    // launcher's calls: decoding alone, the table walk, the walk making the
    // folders, the files made, written from memory and closed, remove_tree
    // of that tree, the sweep of TEMP alone, the parent's unpack phase, the application variables,
    // and launch_child split at the child's creation, its entry, its role
    // found, its first entry read, its run_code returned and the end of
    // launch_child (the child's exit, the wait and the tree's removal).
    Series idle_tree;
    Series tree_decode, tree_walk, tree_directories, tree_files_written, tree_remove, tree_sweep, tree_unpack,
        tree_variables;
    Series tree_child_create, tree_child_entry, tree_child_role, tree_child_first, tree_child_dll, tree_child_rest;
    // The parent's sweep of TEMP: the first advapi32 lookup, none stale,
    // 200 stale trees checked and kept (elevated token, no label), 200
    // removed; seconds. And how many trees the first sweep took (the
    // second must take all 200).
    Series sweep_load, sweep_none, sweep_kept, sweep_removed;
    int sweep_kept_taken = 0;
    Series big_working_set, big_private, small_working_set, small_private;  // bytes
    Series tree_working_set, tree_private;                                  // bytes, the many-file tree
    Series pack_time, zstd_time;                                            // seconds
    Series small_pack_time, small_zstd_time;                                // the example application, seconds
    uint64_t example_bytes = 0;
    uint64_t pack_compressed = 0, zstd_compressed = 0;  // bytes
    int leftover_directories = 0;
};

// The table as text (stdout), as JSON and as Markdown.
std::string format_table(const Results &r);
std::string format_json(const Results &r);
std::string format_markdown(const Results &r);
