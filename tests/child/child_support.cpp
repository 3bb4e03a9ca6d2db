/*
 * Helpers for launcher tests: they build a launcher's path and its expected error line, run a
 * program while exposing its process id, and set up and remove a scratch directory.
 */
#include "tests/child/child_support.h"
#include "tests/support/lines.h"

#include <gtest/gtest.h>

std::wstring launcher_path(const char *name)
{
    return wine_path(std::string(CHILD_LAUNCHERS) + "/" + name + ".exe");
}

std::string system_error_line(const char *message, DWORD code)
{
    return crlf(std::string(message) + " ([Error " + std::to_string(code) + "] " + system_text(code) + ")\n");
}

RunResult run_program_with_pid(const std::wstring &program, const std::vector<std::wstring> &args,
                               const RunOptions &options, DWORD &pid)
{
    StartedProgram started = start_program(program, args, options);
    pid = started.pid;
    return finish_program(started);
}

RunPlace make_run_place(const wchar_t *prefix)
{
    RunPlace place;
    place.root = make_temp_directory(prefix);
    place.temp = place.root + L"\\temp";
    // The directory has to exist before the run, since GetTempPathW does not check that.
    CreateDirectoryW(place.temp.c_str(), nullptr);
    place.report = place.root + L"\\report.bin";
    // GetTempPathW looks at TMP before TEMP, so both name the private directory.
    place.options.set_env[L"TEMP"] = place.temp;
    place.options.set_env[L"TMP"] = place.temp;
    place.options.set_env[L"TESTAPP_REPORT"] = place.report;
    return place;
}

void remove_run_place(const RunPlace &place)
{
    // temp and report lie below root, so they go with it.
    remove_test_tree(place.root);
}
