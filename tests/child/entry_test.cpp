// The DLL entry through a probe image: the application DLL in a
// subdirectory of the target directory, its import at the top of it.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"
#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"

class ChildEntry : public ::testing::Test {
protected:
    RunPlace place;
    std::wstring target;
    void SetUp() override
    {
        place = make_run_place(L"child_entry");
        target = place.root + L"\\target";
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((target + L"\\bin").c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(wine_path(CHILD_REPORT_DLL).c_str(), (target + L"\\bin\\main.dll").c_str(), FALSE));
    }
    void TearDown() override { remove_run_place(place); }
};

// The import is found through the target directory added to the DLL
// search; run_code gets the vector and the DLL path exactly as given (here
// in other letter cases than on disk), and its result is the exit code.
TEST_F(ChildEntry, ImportIsFoundInTheTargetDirectory)
{
    ASSERT_TRUE(CopyFileW(wine_path(CHILD_DEPENDENCY_DLL).c_str(), (target + L"\\fixture_dep.dll").c_str(), FALSE));
    std::wstring dll = target + L"\\BIN\\Main.DLL";
    RunOptions options = place.options;
    options.set_env[L"TESTAPP_EXIT"] = L"9";
    RunResult r = run_program(launcher_path("child_entry_probe"), {target, dll, L"extra arg"}, options);
    EXPECT_EQ(r.exit_code, 9u) << r.out << r.err;
    Report report = read_report(place.report);
    EXPECT_EQ(report_value(report, L"dependency"), L"42");
    EXPECT_EQ(narrow(report_value(report, L"dll_path")), narrow(dll));
    std::vector<std::wstring> expected = {launcher_path("child_entry_probe"), target, dll, L"extra arg"};
    EXPECT_EQ(report_list(report, L"argv"), expected);
}

// Neither the current directory nor PATH is searched for it.
TEST_F(ChildEntry, ImportOnlyInTheCurrentDirectoryOrOnPathIsNotFound)
{
    std::wstring elsewhere = place.root + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(
        CopyFileW(wine_path(CHILD_DEPENDENCY_DLL).c_str(), (elsewhere + L"\\fixture_dep.dll").c_str(), FALSE));
    wchar_t path[32768];
    GetEnvironmentVariableW(L"PATH", path, 32768);
    RunOptions options = place.options;
    options.current_directory = elsewhere;
    options.set_env[L"PATH"] = elsewhere + L";" + path;
    RunResult r = run_program(launcher_path("child_entry_probe"), {target, target + L"\\bin\\main.dll"}, options);
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.out, "");
    // The second line names what is missing and, relative to the DLL's
    // own directory, who imports it.
    EXPECT_EQ(r.err, system_error_line("Error, load DLL.", ERROR_MOD_NOT_FOUND) +
                         crlf("Error, missing DLL 'fixture_dep.dll', imported by 'main.dll'.\n"));
    EXPECT_FALSE(path_exists(place.report));
}
