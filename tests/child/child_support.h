// Shared by the tests that run packed launchers: where they are, what the
// test application reports, and a private temporary directory per run so
// that its target directory is the only one there.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

typedef std::map<std::wstring, std::wstring> Report;

// CHILD_LAUNCHERS/<name>.exe as Wine sees it.
std::wstring launcher_path(const char *name);

// The report the test application wrote (empty when there is none).
Report read_report(const std::wstring &path);
// Values of prefix.0, prefix.1, ... up to the first missing index.
std::vector<std::wstring> report_list(const Report &report, const std::wstring &prefix);
// The value, or "<absent>".
std::wstring report_value(const Report &report, const std::wstring &key);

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
    RunOptions options;  // TEMP, TMP and QT_REPORT set
};
RunPlace make_run_place(const wchar_t *prefix);
void remove_run_place(const RunPlace &place);
