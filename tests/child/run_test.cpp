// Whole runs of packed launchers under Wine: the parent unpacks, starts the
// child with its arguments, handles, environment and directory, the child
// enters the test application, and the parent ends with its exit code and
// without the target directory.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"
#include "tests/child/quote_cases.h"
#include "tests/support/create_process.h"
#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"

class ChildRun : public ::testing::Test {
protected:
    RunPlace place;
    void SetUp() override { place = make_run_place(L"child_run"); }
    void TearDown() override { remove_run_place(place); }

    // The target directory as the child reports it, checked against the
    // parent's identity: TEMP\onefile_{PID}_{TIME_US}_{RANDOM}.
    void expect_target_directory(const Report &report, DWORD parent_pid)
    {
        std::wstring expected = place.temp + L"\\onefile_" + std::to_wstring(parent_pid) + L"_" +
                                report_value(report, L"env.QUELTA_ONEFILE_TIME_US") + L"_" +
                                report_value(report, L"env.QUELTA_ONEFILE_RANDOM") + L"\\main.dll";
        EXPECT_EQ(narrow(report_value(report, L"dll_path")), narrow(expected));
    }
};

// The parent's arguments arrive in run_code unchanged, by the child's own
// run-time split as by CommandLineToArgvW, behind the module path.
TEST_F(ChildRun, ArgumentsReachRunCodeUnchanged)
{
    std::vector<std::wstring> arguments;
    for (const QuoteCase &c : quote_cases)
        arguments.push_back(c.argument);
    arguments.push_back(L"ünïcödé ✓ 名前");
    // UTF-16 that is not UTF-16 text: the launcher passes code units on.
    arguments.push_back(L"lone \xD800 high, lone \xDC00 low");
    RunResult r = run_program(launcher_path("child_report"), arguments, place.options);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report report = read_report(place.report);

    std::vector<std::wstring> expected = {launcher_path("child_report")};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    std::vector<std::wstring> by_runtime = report_list(report, L"argv");
    std::vector<std::wstring> by_shell = report_list(report, L"split");
    ASSERT_EQ(by_runtime.size(), expected.size()) << narrow(report_value(report, L"command_line"));
    ASSERT_EQ(by_shell.size(), expected.size()) << narrow(report_value(report, L"command_line"));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(narrow(by_runtime[i]), narrow(expected[i])) << "argument " << i;
        EXPECT_EQ(narrow(by_shell[i]), narrow(expected[i])) << "argument " << i;
    }
    EXPECT_EQ(report_value(report, L"argc"), std::to_wstring(expected.size()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Whatever form argv[0] had, the child's first argument is the module path,
// quoted as a whole when it holds a blank; QUELTA_ORIGINAL_ARGV0 keeps the
// typed form.
TEST_F(ChildRun, ModulePathWithABlankIsTheChildsFirstArgument)
{
    std::wstring directory = place.root + L"\\dir with blank";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    std::wstring copy = directory + L"\\Child Report.exe";
    ASSERT_TRUE(CopyFileW(launcher_path("child_report").c_str(), copy.c_str(), FALSE));

    RunOptions options = place.options;
    options.raw_command_line = L"\"dir with blank\\child REPORT\" one \"two three\"";
    RunResult r = run_program(copy, {}, options);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report report = read_report(place.report);

    std::vector<std::wstring> expected = {copy, L"one", L"two three"};
    EXPECT_EQ(report_list(report, L"argv"), expected);
    EXPECT_EQ(report_list(report, L"split"), expected);
    EXPECT_EQ(narrow(report_value(report, L"command_line")), narrow(L"\"" + copy + L"\" one \"two three\""));
    EXPECT_EQ(narrow(report_value(report, L"env.QUELTA_ORIGINAL_ARGV0")), "dir with blank\\child REPORT");
    wchar_t short_directory[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(directory.c_str(), short_directory, MAX_PATH), 0u);
    EXPECT_EQ(narrow(report_value(report, L"env.QUELTA_ONEFILE_DIRECTORY")), narrow(short_directory));
}

TEST_F(ChildRun, ExitCodeOfRunCodeIsTheParentsExitCode)
{
    struct Case {
        const wchar_t *returned;
        DWORD exit_code;
    } cases[] = {
        {L"0", 0}, {L"3", 3}, {L"256", 256}, {L"259", 259}, {L"0xC0000005", 0xC0000005}, {L"-5", 0xFFFFFFFB},
    };
    for (const Case &c : cases) {
        RunOptions options = place.options;
        options.set_env[L"TESTAPP_EXIT"] = c.returned;
        RunResult r = run_program(launcher_path("child_report"), {}, options);
        EXPECT_EQ(r.exit_code, c.exit_code) << narrow(c.returned) << " " << r.out << r.err;
        EXPECT_EQ(directory_names(place.temp).size(), 0u) << narrow(c.returned);
    }
}

// What the application leaves in its tree goes with it: read-only files, a
// read-only hidden directory, and a path far beyond MAX_PATH. The run ends
// with the application's exit code. (Wine can't make a path beyond 4096
// units: it hands whole paths to Linux, which takes at most 4096 bytes.)
TEST_F(ChildRun, WhatTheApplicationLeftGoesWithTheTree)
{
    RunOptions options = place.options;
    options.set_env[L"TESTAPP_LEAVE"] = L"3800";
    options.set_env[L"TESTAPP_EXIT"] = L"42";
    RunResult r = run_program(launcher_path("child_report"), {}, options);
    EXPECT_EQ(r.exit_code, 42u) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(report_value(read_report(place.report), L"leave"), L"made");
    EXPECT_EQ(directory_names(place.temp), std::vector<std::wstring>{});
}

// The child runs with the parent's current directory, standard handles and
// environment, the run's variables included, in the parent's target
// directory, which is gone once the parent has ended. (Wine gives a child
// its parent's standard handles even without STARTF_USESTDHANDLES and
// handle inheritance, so here those two settings can't be told apart.)
TEST_F(ChildRun, ChildSeesTheParentsDirectoryHandlesAndEnvironment)
{
    std::wstring work = place.root + L"\\work dir";
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    RunOptions options = place.options;
    options.current_directory = work;
    options.stdin_text = "line one\nline two\n";
    options.set_env[L"TESTAPP_ECHO"] = L"1";
    options.set_env[L"QT_INHERITED"] = L"from the test";
    options.set_env[L"QUELTA_ONEFILE_START"] = L"stale";
    DWORD pid = 0;
    RunResult r = run_program_with_pid(launcher_path("child_report"), {L"x"}, options, pid);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report report = read_report(place.report);

    EXPECT_EQ(r.out, "out:line one\nline two\n");
    EXPECT_EQ(r.err, "err:line\n");
    EXPECT_EQ(narrow(report_value(report, L"cwd")), narrow(work));
    EXPECT_EQ(report_value(report, L"dependency"), L"42");
    EXPECT_EQ(report_value(report, L"env.QUELTA_ONEFILE_PARENT"), std::to_wstring(pid));
    EXPECT_NE(report_value(report, L"pid"), std::to_wstring(pid));
    EXPECT_EQ(report_value(report, L"env.QUELTA_ONEFILE_START"), L"<absent>");
    std::wstring time_us = report_value(report, L"env.QUELTA_ONEFILE_TIME_US");
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_EQ(time_us.find_first_not_of(L"0123456789"), std::wstring::npos);
    std::wstring random = report_value(report, L"env.QUELTA_ONEFILE_RANDOM");
    EXPECT_EQ(random.size(), 11u);
    EXPECT_EQ(random.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::wstring::npos);
    // The launcher's directory in short form, wherever the build tree's path
    // has long names.
    wchar_t short_directory[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(directory_of(launcher_path("child_report")).c_str(), short_directory, MAX_PATH), 0u);
    EXPECT_EQ(narrow(report_value(report, L"env.QUELTA_ONEFILE_DIRECTORY")), narrow(short_directory));
    EXPECT_EQ(narrow(report_value(report, L"env.QUELTA_ORIGINAL_ARGV0")), narrow(launcher_path("child_report")));
    expect_target_directory(report, pid);
    EXPECT_FALSE(path_exists(directory_of(report_value(report, L"dll_path"))));
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
}

// A target directory spec given at pack time (--target-spec) is the one
// both roles expand: the child loads the application from it, and the
// parent removes it.
TEST_F(ChildRun, TargetSpecGivenAtPackTimeIsTheRunsDirectory)
{
    DWORD pid = 0;
    RunResult r = run_program_with_pid(launcher_path("child_report_spec"), {L"x"}, place.options, pid);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report report = read_report(place.report);
    std::wstring expected = place.temp + L"\\run-Spec Product-" + std::to_wstring(pid) + L"-" +
                            report_value(report, L"env.QUELTA_ONEFILE_RANDOM") + L"\\main.dll";
    EXPECT_EQ(narrow(report_value(report, L"dll_path")), narrow(expected));
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
}

// What the child can't load or enter ends it with its message and exit
// code 2, which the parent passes on after removing the target directory.
TEST_F(ChildRun, ApplicationDllFailuresComeOutOfTheParent)
{
    // The missing dependency lies in the current directory and on PATH:
    // neither is searched.
    std::wstring elsewhere = place.root + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(
        CopyFileW(wine_path(CHILD_DEPENDENCY_DLL).c_str(), (elsewhere + L"\\fixture_dep.dll").c_str(), FALSE));
    wchar_t path[32768];
    GetEnvironmentVariableW(L"PATH", path, 32768);

    struct Case {
        const char *launcher;
        std::string out;
        std::string err;
    } cases[] = {
        {"child_missing_dependency", "",
         system_error_line("Error, load DLL.", ERROR_MOD_NOT_FOUND) +
             crlf("Error, missing DLL 'fixture_dep.dll', imported by 'main.dll'.\n")},
        // The text's "%1" is the DLL's path (checked below).
        {"child_not_a_dll", "", "Error, load DLL. ([Error 193] "},
        {"child_no_entry", crlf("Error, DLL entry point not found.\n"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.launcher);
        RunOptions options = place.options;
        options.current_directory = elsewhere;
        options.set_env[L"PATH"] = elsewhere + L";" + path;
        RunResult r = run_program(launcher_path(c.launcher), {L"arg"}, options);
        EXPECT_EQ(r.exit_code, FAILURE_EXIT);
        EXPECT_EQ(r.out, c.out);
        if (std::string(c.launcher) == "child_not_a_dll") {
            EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
            EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(narrow(place.temp) + "\\onefile_"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\\main.dll"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_FALSE(path_exists(place.report)) << "run_code ran";
        EXPECT_EQ(directory_names(place.temp).size(), 0u);
    }
}

// A file of the tree held open without delete sharing keeps the removal
// from finishing: after its attempts the parent ends all the same, with the
// child's exit code, and leaves that file and the directories above it.
TEST_F(ChildRun, FileHeldOpenStaysAndTheExitCodeIsUnchanged)
{
    RunOptions options = place.options;
    std::wstring go = place.root + L"\\go";
    options.set_env[L"TESTAPP_MODE"] = L"wait";
    options.set_env[L"TESTAPP_GO"] = go;
    options.set_env[L"TESTAPP_EXIT"] = L"3";
    StartedProgram run = start_program(launcher_path("child_report"), {}, options);

    Report report;
    for (int i = 0; i < 1200 && report.count(L"dll_path") == 0; ++i) {
        Sleep(50);
        report = read_report(place.report);
    }
    std::wstring target = directory_of(report_value(report, L"dll_path"));
    std::wstring held = target + L"\\data\\payload.txt";
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    write_file(go, "go");
    RunResult r = finish_program(run);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE) << narrow(held);

    EXPECT_EQ(r.exit_code, ABORT_EXIT) << r.out << r.err;
    EXPECT_TRUE(path_exists(held));
    EXPECT_FALSE(path_exists(target + L"\\main.dll"));
    EXPECT_FALSE(path_exists(target + L"\\fixture_dep.dll"));
    CloseHandle(holder);
}

// The launcher started again from inside the application inherits the
// environment: it is a child of the first parent, loads the DLL the first
// run unpacked and unpacks nothing (the data file the application changed
// stays changed).
TEST_F(ChildRun, LauncherStartedFromTheApplicationTakesTheChildRole)
{
    RunOptions options = place.options;
    std::wstring nested = place.root + L"\\nested.bin";
    options.set_env[L"TESTAPP_MODE"] = L"reenter";
    options.set_env[L"TESTAPP_NESTED_REPORT"] = nested;
    options.set_env[L"TESTAPP_NESTED_EXIT"] = L"7";
    options.set_env[L"TESTAPP_EXIT"] = L"4";
    DWORD pid = 0;
    RunResult r = run_program_with_pid(launcher_path("child_report"), {L"first"}, options, pid);
    EXPECT_EQ(r.exit_code, 4u) << r.out << r.err;
    Report outer = read_report(place.report), inner = read_report(nested);

    EXPECT_EQ(report_value(outer, L"nested_exit"), L"7");
    EXPECT_EQ(report_value(outer, L"data_after_nested"), L"changed");
    EXPECT_EQ(narrow(report_value(inner, L"dll_path")), narrow(report_value(outer, L"dll_path")));
    EXPECT_EQ(report_value(inner, L"env.QUELTA_ONEFILE_PARENT"), std::to_wstring(pid));
    std::vector<std::wstring> expected = {launcher_path("child_report"), L"nested", L"second arg"};
    EXPECT_EQ(report_list(inner, L"argv"), expected);
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
}

// Such a child whose target directory does not exist creates nothing and
// fails to load the DLL.
TEST_F(ChildRun, ChildWithoutItsTargetDirectoryFailsToLoad)
{
    RunOptions options = place.options;
    options.set_env[L"TESTAPP_MODE"] = L"reenter";
    options.set_env[L"TESTAPP_NESTED_REPORT"] = place.root + L"\\nested.bin";
    options.set_env[L"TESTAPP_NESTED_RANDOM"] = L"AAAAAAAAAAA";
    RunResult r = run_program(launcher_path("child_report"), {}, options);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report outer = read_report(place.report);

    EXPECT_EQ(report_value(outer, L"nested_exit"), L"2");
    EXPECT_EQ(r.err, system_error_line("Error, load DLL.", ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(path_exists(place.root + L"\\nested.bin"));
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
}

// The example application (examples/), packed by the build: its second DLL
// and its data file come from the unpacked tree, and --exit sets the code.
TEST_F(ChildRun, ExampleApplicationRunsFromItsTree)
{
    RunResult r = run_program(wine_path(CHILD_EXAMPLE), {L"hello", L"two words", L"say \"hi\"", L"--exit", L"7"},
                              place.options);
    EXPECT_EQ(r.exit_code, 7u) << r.err;
    EXPECT_NE(r.out.find("Hello from a data file of the unpacked tree, packaged world!\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  argv[2] = [two words]\n  argv[3] = [say \"hi\"]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unpacked into:            " + narrow(place.temp) + "\\onefile_"), std::string::npos)
        << r.out;
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
}

// --- what a parent's end does to the child and what it leaves ------------

// The child lives exactly as long as its parent, however the parent ends;
// a process the application starts on its own lives on after both.
TEST_F(ChildRun, ChildEndsWithItsParentAndWhatTheApplicationStartedLivesOn)
{
    for (bool kill_parent : {true, false}) {
        SCOPED_TRACE(kill_parent ? "parent killed with TerminateProcess" : "parent ends normally");
        RunOptions options = place.options;
        std::wstring go = place.root + L"\\go";
        DeleteFileW(go.c_str());
        DeleteFileW(place.report.c_str());
        options.set_env[L"TESTAPP_MODE"] = L"spawn";
        options.set_env[L"TESTAPP_SPAWN"] = wine_path(CHILD_HELPER_PROGRAM);
        options.set_env[L"TESTAPP_GO"] = go;
        options.set_env[L"TESTAPP_EXIT"] = L"5";
        StartedProgram run = start_program(launcher_path("child_report"), {}, options);
        Report report = wait_for_report(place.report, L"end");
        DWORD access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;
        HANDLE child = OpenProcess(access, FALSE, wcstoul(report_value(report, L"pid").c_str(), nullptr, 10));
        HANDLE spawned =
            OpenProcess(access, FALSE, wcstoul(report_value(report, L"spawned_pid").c_str(), nullptr, 10));
        ASSERT_NE(child, nullptr);
        ASSERT_NE(spawned, nullptr);

        if (kill_parent)
            TerminateProcess(run.process, 77);
        else
            write_file(go, "go");
        RunResult r = finish_program(run);
        EXPECT_EQ(r.exit_code, kill_parent ? 77u : 5u);
        EXPECT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0) << "the child outlived its parent";
        EXPECT_EQ(WaitForSingleObject(spawned, 500), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the application's own process ended with the launcher";

        TerminateProcess(child, 1);
        TerminateProcess(spawned, 1);
        WaitForSingleObject(spawned, 10000);
        CloseHandle(child);
        CloseHandle(spawned);
        // A killed parent leaves its tree; that is not this test's concern.
        for (const std::wstring &name : directory_names(place.temp))
            remove_test_tree(place.temp + L"\\" + name);
    }
}

// The child's arguments are the ones the parent's run-time library split,
// not a second split of the command line by other rules: "a"" b" is one
// argument for the runtime (a doubled quote inside quotes is a literal one
// and quoting goes on), while CommandLineToArgvW ends the quoting there.
TEST_F(ChildRun, ChildGetsTheArgumentsAsTheParentsRuntimeSplitThem)
{
    RunOptions options = place.options;
    options.raw_command_line = L"child_report \"a\"\" b\" c";
    RunResult r = run_program(launcher_path("child_report"), {}, options);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    Report report = read_report(place.report);
    std::vector<std::wstring> expected = {launcher_path("child_report"), L"a\" b", L"c"};
    EXPECT_EQ(report_list(report, L"argv"), expected) << narrow(report_value(report, L"command_line"));
}

// Failures of the parent after the target directory was made take it with
// them; each keeps its message and exit code. The command line too long for
// the child is found before anything is unpacked.
TEST_F(ChildRun, FailingParentLeavesNoTree)
{
    RunOptions too_long = place.options;
    too_long.raw_command_line = L"x " + std::wstring(32760, L'a');
    RunResult r = run_program(launcher_path("child_report"), {}, too_long);
    EXPECT_EQ(r.exit_code, ABORT_EXIT) << "abort";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(path_exists(place.report)) << "a child ran";
    EXPECT_EQ(directory_names(place.temp).size(), 0u) << "command line too long";

    // The launcher's file is moved away while the parent unpacks, so the
    // child can't be created from the path the parent has of itself.
    std::wstring copy = place.root + L"\\hold.exe", moved = place.root + L"\\moved.exe";
    ASSERT_TRUE(CopyFileW(launcher_path("child_hold_probe").c_str(), copy.c_str(), FALSE));
    RunOptions held = place.options;
    std::wstring hold = place.root + L"\\hold";
    held.set_env[L"QT_HOLD"] = hold;
    held.set_env[L"QT_HOLD_AT"] = L"write";
    StartedProgram run = start_program(copy, {}, held);
    for (int i = 0; i < 2400 && !path_exists(hold + L".reached"); ++i)
        Sleep(25);
    ASSERT_TRUE(path_exists(hold + L".reached"));
    ASSERT_TRUE(MoveFileW(copy.c_str(), moved.c_str())) << GetLastError();
    write_file(hold + L".go", "go");
    r = finish_program(run);
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.err, system_error_line("Error, couldn't launch child", ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(directory_names(place.temp).size(), 0u) << "failed child start";
}

// A launcher that runs in a job of its caller's, which may forbid the
// child a job of its own: the run goes on, with or without one. (Wine 8
// nests jobs, so here the child's job is still made; where a system
// refuses it, the same run goes without.)
TEST_F(ChildRun, LauncherInACallersJobStillRuns)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    for (const auto &variable : place.options.set_env)
        SetEnvironmentVariableW(variable.first.c_str(), variable.second.c_str());
    SetEnvironmentVariableW(L"TESTAPP_EXIT", L"6");
    std::wstring program = launcher_path("child_report");
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    BOOL started = create_process(program.c_str(), &line[0], FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &info);
    for (const auto &variable : place.options.set_env)
        SetEnvironmentVariableW(variable.first.c_str(), nullptr);
    SetEnvironmentVariableW(L"TESTAPP_EXIT", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_TRUE(AssignProcessToJobObject(job, info.hProcess)) << GetLastError();
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(read_report(place.report).count(L"pid"), 1u) << "the child did not run";
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
    CloseHandle(info.hProcess);
    CloseHandle(job);
}
