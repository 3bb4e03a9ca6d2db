// Helpers of the hard-case tests: many processes at once, each with its own
// environment, standard streams and time bound; file trees; small texts.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

struct ProcessSpec {
    std::wstring program;
    std::vector<std::wstring> args;
    RunOptions options;
};

// Runs every spec, at most parallel at a time; each one that outlives its
// time bound (options.timeout_ms) is ended and marked; one that ends with
// child_launch_hiccup is made again, as run_program does.
std::vector<RunResult> run_all(const std::vector<ProcessSpec> &specs, size_t parallel);

// How many runs to keep in flight: the processors there are, 2 to 8.
size_t parallel_runs();

// A number from the environment, or fallback.
uint64_t environment_number(const wchar_t *name, uint64_t fallback);

std::wstring lower_case(const std::wstring &text);
std::string hex_code(uint32_t code);
// Bytes with control characters and non-ASCII shown as escapes.
std::string printable(const std::string &bytes);

// A new directory root\tag_PID (root and its parents made as needed).
std::wstring fresh_work_directory(const std::wstring &root, const wchar_t *tag);
