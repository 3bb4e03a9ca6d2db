// Running the programs that the benchmark measures or drives.
#pragma once
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;     // exit status, or -1 if the command did not run or end normally
    double seconds = 0;  // wall time from start to exit
    std::string output;  // standard output, when captured
};

// Runs args (args[0] looked up on PATH); standard output captured when
// capture is set, otherwise discarded; standard error passed through unless
// quiet_errors.
CommandResult run_command(const std::vector<std::string> &args, bool capture, bool quiet_errors = false);

// A Linux path as Wine's Z: drive shows it.
std::string wine_path(const std::string &unix_path);
