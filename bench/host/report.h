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
    std::string mode;  // "full" or "quick"
    int cores = 0;
    int runs = 0, pack_runs = 0, memory_runs = 0;
    std::string cpu, wine_version, zstd_version;
    std::string composition;  // what the large payload is made of

    uint64_t big_files = 0, big_bytes = 0, big_compressed = 0;
    uint64_t payload_digest = 0;  // of the large payload's bytes in table order
    uint64_t small_files = 0, small_bytes = 0, small_compressed = 0;
    uint64_t app_dll_bytes = 0;

    Series unpack, reference_32k, reference_1m;        // seconds
    // The first profile-folder query (loads SHELL32), made ahead of the
    // unpack phase in the probe; the phase as a launcher runs it is both.
    Series folder_query, unpack_cold;
    Series files_alone;  // the payload's directories and empty files, seconds
    Series tree_removal, file_deletion;  // remove_tree on the unpacked tree; one file's deletion
    // The libzstd loop writing the table's files, opened CREATE_ALWAYS and
    // CREATE_NEW, and the deletion of those files; seconds.
    Series split, split_delete, split_new, split_new_delete;
    Series idle_big, idle_small;  // an image that returns at once, with the large payload's data / 20 KB
    Series end_to_end, zstd_decompress;                // seconds
    Series startup, plain_host, plain_host_shell32;    // seconds
    Series big_working_set, big_private, small_working_set, small_private;  // bytes
    Series pack_time, zstd_time;                       // seconds
    Series small_pack_time, small_zstd_time;           // the example application, seconds
    uint64_t example_bytes = 0;
    uint64_t pack_compressed = 0, zstd_compressed = 0; // bytes
    int leftover_directories = 0;
};

// The table as text (stdout), as JSON and as Markdown.
std::string format_table(const Results &r);
std::string format_json(const Results &r);
std::string format_markdown(const Results &r);
