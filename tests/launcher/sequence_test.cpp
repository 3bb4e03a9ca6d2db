// The run sequence of both roles, seen from a packed application: what the
// parent leaves in the environment for its child, where the child finds the
// application, and that a process in the child role publishes nothing.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/report.h"

namespace {

// A value of the application's report, as UTF-8 for the comparisons below.
std::string value(const Report &report, const wchar_t *key)
{
    return narrow(report_value(report, key));
}

std::wstring launcher()
{
    return wine_path(SEQUENCE_APP);
}

std::string directory_of(const std::string &path)
{
    return path.substr(0, path.rfind('\\'));
}

bool all_digits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

TEST(ParentRole, StartsTheChildWithFreshRunIdentityAndItsOwnId)
{
    RunOptions options;
    // Left over from an outer run: the parent must discard all of them.
    options.set_env = {{L"QUELTA_ONEFILE_PARENT", L"999999"},   {L"QUELTA_ONEFILE_START", L"1"},
                       {L"QUELTA_ONEFILE_TIME_US", L"12345x"},  {L"QUELTA_ONEFILE_RANDOM", L"inherited"},
                       {L"QUELTA_ONEFILE_DIRECTORY", L"C:\\x"}, {L"QUELTA_ORIGINAL_ARGV0", L"outer"}};
    // argv[0] as typed: relative, without extension; "*" would match the
    // files of the current directory if arguments were wildcard-expanded.
    options.raw_command_line = L"sequence_app first 7 *";
    options.current_directory = widen(directory_of(narrow(launcher())));
    std::wstring scratch = make_temp_directory(L"sequence");
    options.set_env[L"TESTAPP_REPORT"] = scratch + L"\\report.txt";
    options.set_env[L"TESTAPP_EXIT"] = L"7";
    RunResult r = run_program(launcher(), {}, options);
    ASSERT_EQ(r.exit_code, 7u) << r.out << r.err;
    Report report = read_report(scratch + L"\\report.txt");
    remove_test_tree(scratch);
    ASSERT_TRUE(report_complete(report)) << r.out << r.err;

    // The parent names itself: the child's parent process.
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_PARENT"), value(report, L"parent_pid"));
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_START"), "<absent>");
    const std::string time_us = value(report, L"env.QUELTA_ONEFILE_TIME_US");
    const std::string random = value(report, L"env.QUELTA_ONEFILE_RANDOM");
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_TRUE(all_digits(time_us)) << time_us;
    EXPECT_EQ(random.size(), 11u) << random;

    // The application DLL lies in the directory those values name.
    const std::string dll = value(report, L"dll_path");
    EXPECT_EQ(dll, narrow(temp_directory()) + "\\onefile_" + value(report, L"parent_pid") + "_" + time_us + "_" +
                       random + "\\main.dll");

    // Published after unpacking, for the application.
    wchar_t short_dir[MAX_PATH];
    std::wstring dir = widen(directory_of(narrow(launcher())));
    ASSERT_NE(GetShortPathNameW(dir.c_str(), short_dir, MAX_PATH), 0u);
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_DIRECTORY"), narrow(short_dir));
    EXPECT_EQ(value(report, L"env.QUELTA_ORIGINAL_ARGV0"), "sequence_app");
    // The unpacked tree by name, for scripts and the processes it starts.
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_TARGET_DIRECTORY"), directory_of(dll));

    // The child runs as the launcher's module, with the user's arguments.
    EXPECT_EQ(report_list(report, L"argv"), (std::vector<std::wstring>{launcher(), L"first", L"7", L"*"}));

    // The child splits no command line and, with the default target spec,
    // asks for no folder: SHELL32 (and USER32 with it) stays unloaded.
    EXPECT_EQ(value(report, L"shell32"), "not loaded");

    // And the parent removed the target directory after the run.
    EXPECT_FALSE(path_exists(widen(directory_of(dll))));
}

// The launcher started again from inside its application descends from the
// running parent and takes the child role: it loads the parent's application
// and publishes nothing itself.
TEST(ChildRole, LoadsTheParentsApplicationAndPublishesNothing)
{
    std::wstring scratch = make_temp_directory(L"sequence");
    std::wstring nested = scratch + L"\\nested.txt";
    RunOptions options;
    options.set_env = {{L"TESTAPP_REPORT", scratch + L"\\outer.txt"},
                       {L"TESTAPP_MODE", L"reenter"},
                       {L"TESTAPP_NESTED_REPORT", nested},
                       {L"TESTAPP_NESTED_EXIT", L"11"}};
    StartedProgram parent = start_program(launcher(), {}, options);
    ASSERT_NE(parent.process, nullptr);
    DWORD parent_pid = parent.pid;
    RunResult outer = finish_program(parent);
    EXPECT_EQ(outer.exit_code, 0u) << outer.out << outer.err;
    Report first = read_report(scratch + L"\\outer.txt");
    ASSERT_TRUE(report_complete(first)) << outer.out << outer.err;
    ASSERT_EQ(value(first, L"env.QUELTA_ONEFILE_PARENT"), std::to_string(parent_pid));

    EXPECT_EQ(value(first, L"nested_exit"), "11");
    Report report = read_report(nested);
    ASSERT_TRUE(report_complete(report)) << read_file(nested);
    EXPECT_EQ(value(report, L"dll_path"), value(first, L"dll_path"));
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_PARENT"), value(first, L"env.QUELTA_ONEFILE_PARENT"));
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_DIRECTORY"), "<absent>");
    EXPECT_EQ(value(report, L"env.QUELTA_ORIGINAL_ARGV0"), "<absent>");
    EXPECT_EQ(value(report, L"env.QUELTA_ONEFILE_TARGET_DIRECTORY"), "<absent>");
    // Its own starter, the application, not a launcher of its own, is its
    // parent process.
    EXPECT_EQ(value(report, L"parent_pid"), value(first, L"pid"));

    EXPECT_FALSE(path_exists(widen(directory_of(value(first, L"dll_path")))));
    remove_test_tree(scratch);
}

}  // namespace
