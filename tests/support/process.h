// Test support: running real programs under Wine from a Windows-side test,
// so that full 32-bit exit codes, standard handles and environments are
// under the test's control.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/create_process.h"

struct RunOptions {
    // Variables to set (or, with an empty optional-like flag, remove) in the
    // child's environment on top of the test's own.
    std::map<std::wstring, std::wstring> set_env;
    std::vector<std::wstring> unset_env;
    std::wstring current_directory;  // empty: the test's own
    bool no_std_handles = false;     // start without any standard handles
    bool detached = false;           // without a console (DETACHED_PROCESS), as from a desktop
    std::string stdin_text;
    DWORD timeout_ms = 60000;
    // Full command line instead of quoting the program and arguments.
    std::wstring raw_command_line;
};

struct RunResult {
    DWORD exit_code = 0;
    bool timed_out = false;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
};

// Runs program with the arguments (quoted for the Windows splitting rules).
// A launcher run that ends with child_launch_hiccup is made again, a few
// times at most.
RunResult run_program(const std::wstring &program, const std::vector<std::wstring> &args,
                      const RunOptions &options = RunOptions());

// The same in two halves, for a test that works beside a running program.
struct StartedProgram {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE in = nullptr, out = nullptr, err = nullptr;
    std::wstring in_path, out_path, err_path;
    DWORD timeout_ms = 60000;
};
StartedProgram start_program(const std::wstring &program, const std::vector<std::wstring> &args,
                             const RunOptions &options = RunOptions());
// What the program has written to standard output so far.
std::string output_so_far(const StartedProgram &started);
RunResult finish_program(StartedProgram &started);

// A launcher that ended because Wine's CreateProcessW failed for its child
// with ERROR_INTERNAL_ERROR under heavy load: it rightly reports that and
// does not try again, but it is the test machine's hiccup, so a test makes
// such a run again (at most TRANSIENT_ATTEMPTS times in all).
bool child_launch_hiccup(const RunResult &result);

// A path of the Linux build tree as this Wine process sees it (drive Z:).
std::wstring wine_path(const std::string &unix_path);
std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

// The test's temporary directory without its trailing backslash, as a
// target directory below it starts.
std::wstring temp_directory();
// A fresh, empty directory under the test's temporary directory.
std::wstring make_temp_directory(const wchar_t *prefix);
bool path_exists(const std::wstring &path);
std::string read_file(const std::wstring &path);
void write_file(const std::wstring &path, const std::string &bytes);
// Removes a tree the test made (plain recursion; tests only).
void remove_test_tree(const std::wstring &path);

// Names in a directory, "." and ".." left out.
std::vector<std::wstring> directory_names(const std::wstring &directory);
// The path up to its last backslash (empty without one).
std::wstring directory_of(const std::wstring &path);

// The system's own text for a code, trimmed as the launcher trims it.
std::string system_text(DWORD code);
