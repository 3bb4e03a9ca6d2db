// What a real launcher says and publishes where paths leave the usual
// ground: a temporary directory the system can't give or in a script other
// than Latin, a launcher at a drive root.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"
#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"

namespace {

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

// A profile folder named in Cyrillic or CJK: the failure quotes the whole
// path. (Here the temporary directory is a file, so nothing can be made in
// it.)
TEST(LauncherMessages, FailureQuotesAPathInAnyScriptWhole)
{
    for (const wchar_t *profile : {L"Пётр", L"山田太郎"}) {
        SCOPED_TRACE(narrow(profile));
        RunPlace place = make_run_place(L"wide_message");
        std::wstring folder = place.root + L"\\" + profile;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        std::wstring temp = folder + L"\\Temp";
        write_file(temp, "a file, not a directory");
        RunOptions options = place.options;
        options.set_env[L"TMP"] = temp;
        options.set_env[L"TEMP"] = temp;
        DWORD pid = 0;
        RunResult r = run_program_with_pid(launcher_path("trust_app_launcher"), {}, options, pid);
        EXPECT_EQ(r.exit_code, FAILURE_EXIT);
        EXPECT_EQ(r.err.rfind("Error, ", 0), 0u) << r.err;
        std::string quoted = "'" + narrow(temp + L"\\onefile_" + std::to_wstring(pid) + L"_");
        EXPECT_NE(r.err.find(quoted), std::string::npos) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        remove_run_place(place);
    }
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
