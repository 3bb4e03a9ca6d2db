// Shared by the tests that run packed launchers: where they are, and a
// private temporary directory per run so that its target directory is the
// only one there (the application's report: tests/support/report.h).
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/report.h"

// CHILD_LAUNCHERS/<name>.exe as Wine sees it.
std::wstring launcher_path(const char *name);

// The failure line of a system error as the launcher writes it.
std::string system_error_line(const char *message, DWORD code);

// run_program that also gives the started program's process id.
RunResult run_program_with_pid(const std::wstring &program, const std::vector<std::wstring> &args,
                               const RunOptions &options, DWORD &pid);

// A scratch place for one run: a temporary directory for the launcher
// (TEMP and TMP) and a file name for the report.
struct RunPlace {
    std::wstring root;
    std::wstring temp;
    std::wstring report;
    RunOptions options;  // TEMP, TMP and TESTAPP_REPORT set
};
RunPlace make_run_place(const wchar_t *prefix);
void remove_run_place(const RunPlace &place);
