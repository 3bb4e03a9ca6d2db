// The run sequence of both roles, seen from a packed application: what the
// parent leaves in the environment for its child, where the child finds the
// application, and that a process in the child role publishes nothing.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

struct Report {
    std::map<std::string, std::string> values;  // "env NAME" lines under NAME
    std::vector<std::string> args;
    bool complete = false;
};

Report parse_report(const std::string &text)
{
    Report report;
    for (const std::string &line : text_lines(text)) {
        if (line == "end") {
            report.complete = true;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key.rfind("env ", 0) == 0)
            key = key.substr(4);
        if (key == "arg")
            report.args.push_back(value);
        else
            report.values[key] = value;
    }
    return report;
}

std::wstring launcher()
{
    return wine_path(SEQUENCE_APP);
}

std::string directory_of(const std::string &path)
{
    return path.substr(0, path.rfind('\\'));
}

// The temporary directory without its trailing backslash, as the target
// directory starts.
std::string temp_directory()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring text = temp;
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return narrow(text);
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
    options.raw_command_line = L"sequence_app --exit 7 *";
    options.current_directory = widen(directory_of(narrow(launcher())));
    RunResult r = run_program(launcher(), {}, options);
    ASSERT_EQ(r.exit_code, 7u) << r.out << r.err;
    Report report = parse_report(r.out);
    ASSERT_TRUE(report.complete) << r.out;

    // The parent names itself: the child's parent process.
    EXPECT_EQ(report.values["QUELTA_ONEFILE_PARENT"], report.values["parent_pid"]);
    EXPECT_EQ(report.values["QUELTA_ONEFILE_START"], "<absent>");
    const std::string time_us = report.values["QUELTA_ONEFILE_TIME_US"];
    const std::string random = report.values["QUELTA_ONEFILE_RANDOM"];
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_TRUE(all_digits(time_us)) << time_us;
    EXPECT_EQ(random.size(), 11u) << random;

    // The application DLL lies in the directory those values name.
    const std::string dll = report.values["dll"];
    EXPECT_EQ(dll, temp_directory() + "\\onefile_" + report.values["parent_pid"] + "_" + time_us + "_" + random +
                       "\\main.dll");

    // Published after unpacking, for the application.
    wchar_t short_dir[MAX_PATH];
    std::wstring dir = widen(directory_of(narrow(launcher())));
    ASSERT_NE(GetShortPathNameW(dir.c_str(), short_dir, MAX_PATH), 0u);
    EXPECT_EQ(report.values["QUELTA_ONEFILE_DIRECTORY"], narrow(short_dir));
    EXPECT_EQ(report.values["QUELTA_ORIGINAL_ARGV0"], "sequence_app");

    // The child runs as the launcher's module, with the user's arguments.
    EXPECT_EQ(report.args, (std::vector<std::string>{narrow(launcher()), "--exit", "7", "*"}));

    // The child splits no command line and, with the default target spec,
    // asks for no folder: SHELL32 (and USER32 with it) stays unloaded.
    EXPECT_EQ(report.values["shell32"], "not loaded");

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
    StartedProgram parent = start_program(launcher(), {L"--nested", nested});
    ASSERT_NE(parent.process, nullptr);
    DWORD parent_pid = parent.pid;
    RunResult outer = finish_program(parent);
    EXPECT_EQ(outer.exit_code, 0u) << outer.out << outer.err;
    Report first = parse_report(outer.out);
    ASSERT_TRUE(first.complete) << outer.out;
    ASSERT_EQ(first.values["QUELTA_ONEFILE_PARENT"], std::to_string(parent_pid));

    EXPECT_EQ(first.values["nested_exit"], "11");
    Report report = parse_report(read_file(nested));
    ASSERT_TRUE(report.complete) << read_file(nested);
    EXPECT_EQ(report.values["dll"], first.values["dll"]);
    EXPECT_EQ(report.values["QUELTA_ONEFILE_PARENT"], first.values["QUELTA_ONEFILE_PARENT"]);
    EXPECT_EQ(report.values["QUELTA_ONEFILE_DIRECTORY"], "<absent>");
    EXPECT_EQ(report.values["QUELTA_ORIGINAL_ARGV0"], "<absent>");
    // Its own starter, the application, not a launcher of its own, is its
    // parent process.
    EXPECT_EQ(report.values["parent_pid"], first.values["pid"]);

    EXPECT_FALSE(path_exists(widen(directory_of(first.values["dll"]))));
    remove_test_tree(scratch);
}

}  // namespace
