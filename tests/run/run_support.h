// Shared by the --run tests: the packed launchers, and a private temporary
// directory per test so that its target directory is the only one there.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/lines.h"
#include "tests/support/process.h"

// RUN_LAUNCHERS/<name>.exe as Wine sees it.
std::wstring run_launcher(const char *name);

// The fixed arguments the echo launchers are packed with (--run-arg).
extern const std::vector<std::wstring> echo_fixed_arguments;

struct RunScratch {
    std::wstring root;  // removed at the end
    std::wstring temp;  // TEMP and TMP of the launchers
    RunOptions options;
};
RunScratch make_scratch(const wchar_t *prefix);
void remove_scratch(const RunScratch &scratch);

// A file's bytes as UTF-16 text (what the fixtures write their paths as).
std::wstring read_wide_file(const std::wstring &path);
// The failure line of a system error as the launcher writes it, its text's
// first insert being path.
std::string system_error_line_about(const char *message, DWORD code, const std::wstring &path);
