// The packer's command line.
#pragma once
#include <stdio.h>
#include <string>
#include <vector>

#include "exclude.h"
#include "settings.h"

struct PackOptions {
    std::string app_dir;
    std::string output;
    std::string data_in;                   // link these attached data bytes as they are
    std::string data_out;                  // also write the attached data here
    std::string template_path;             // the launcher template; empty: the installed one
    std::string icon;                      // .ico file for the executable's icon resource
    std::string depfile;                   // write the inputs read as a Makefile rule here
    std::string list;                      // list this packed executable instead of packing
    std::string extract_exe, extract_dir;  // --extract: write its files there instead
    std::vector<ExcludePattern> exclude;   // names left out of the table
    BuildSettings settings;
    int level = 19;
    int threads = 0;             // 0: all cores
    bool console = false;        // console subsystem
    bool shared_target = false;  // the target spec has neither {RANDOM} nor {PID}
    bool reuse = false;          // --reuse: a reusable tree named by the data's digest
    bool quiet = false;
    bool help = false;
    bool version = false;         // print the packer's own version
    bool allow_bad_main = false;  // an unfit main.dll warns instead of failing
    bool strict = false;          // every warning is an error
    std::string run;              // --run: the program inside APP_DIR
    std::vector<std::string> run_args;   // --run-arg, in order
    std::string run_dll;                 // the program-starting DLL (installed)
    std::vector<std::string> dll_paths;  // --dll-path, in order
};

// Fills options from argv; on a usage error returns false with a one-line
// message.
bool parse_options(int argc, char **argv, PackOptions &options, std::string &error);
void print_usage(FILE *stream);
// The usage lines and where the rest is told, for a bare call.
void print_synopsis(FILE *stream);
