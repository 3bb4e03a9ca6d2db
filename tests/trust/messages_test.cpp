// What a real launcher says and publishes where paths leave the usual
// ground: a temporary directory the system can't give, a launcher at a
// drive root.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"

namespace {

const DWORD ABORT_EXIT = 3;  // how the runtime's abort ends a process

// A TMP longer than MAX_PATH makes GetTempPathW fail: the target directory
// spec can't be expanded, and that is said before the process ends.
TEST(LauncherMessages, TargetSpecFailureIsReported)
{
    RunPlace place = make_run_place(L"spec_failure");
    RunOptions options = place.options;
    options.set_env[L"TMP"] = L"C:\\" + std::wstring(300, L'x');
    options.set_env[L"TEMP"] = options.set_env[L"TMP"];
    RunResult r = run_program(launcher_path("trust_app_launcher"), {}, options);
    EXPECT_EQ(r.exit_code, ABORT_EXIT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, crlf("Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\n"));
    EXPECT_FALSE(path_exists(place.report)) << "the application ran";
    remove_run_place(place);
}

// The directory of C:\x.exe is C:\ (C: alone names the current directory
// of drive C, which the run's is).
TEST(LauncherMessages, LauncherAtADriveRootPublishesTheRoot)
{
    RunPlace place = make_run_place(L"drive_root");
    const std::wstring launcher = L"C:\\quelta_root_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(CopyFileW(launcher_path("trust_app_launcher").c_str(), launcher.c_str(), FALSE));
    RunOptions options = place.options;
    options.current_directory = place.root;
    RunResult r = run_program(launcher, {}, options);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(narrow(report_value(read_report(place.report), L"env.QUELTA_ONEFILE_DIRECTORY")), "C:\\");
    DeleteFileW(launcher.c_str());
    remove_run_place(place);
}

}  // namespace
