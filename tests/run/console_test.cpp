// Ctrl+C with --run, for real: this program runs under a pseudo-terminal,
// so Wine gives it a console, which the launchers it starts, their child
// and the program share. The program decides: one that ends on the event
// gives its own code; one that ignores it is ended by the launcher after
// the grace period, with the Ctrl+C status, and the tree is removed.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "tests/run/run_support.h"
#include "tests/support/console_start.h"
#include "tests/support/exit_codes.h"
#include "tests/support/report.h"

namespace {

BOOL WINAPI survive_ctrl_c(DWORD event)
{
    return event == CTRL_C_EVENT;
}

class RunConsole : public ::testing::Test {
protected:
    RunScratch scratch;
    void SetUp() override
    {
        if (GetConsoleWindow() == nullptr)
            GTEST_SKIP() << "no console: run this program under a pseudo-terminal (script -qec ...)";
        ASSERT_TRUE(SetConsoleCtrlHandler(survive_ctrl_c, TRUE));
        scratch = make_scratch(L"run_console");
    }
    void TearDown() override
    {
        if (!scratch.root.empty())
            remove_scratch(scratch);
    }

    // Shares this program's console, with the place's variables.
    HANDLE start_on_console(const std::wstring &program, std::map<std::wstring, std::wstring> env)
    {
        for (const auto &variable : scratch.options.set_env)
            env.insert(variable);
        return start_sharing_console(program, env);
    }

    static DWORD finish(HANDLE process) { return finish_sharing_console(process); }

    // The program's path, once it has set up its handler.
    std::wstring wait_until_ready(const std::wstring &ready)
    {
        for (int i = 0; i < 2400 && read_wide_file(ready).empty(); ++i)
            Sleep(25);
        return read_wide_file(ready);
    }
};

std::wstring tree_of(const std::wstring &program)
{
    return directory_of(directory_of(program));
}

// The program ends on the event with a code of its own: that code, in the
// default mode (through the child) and with --reuse (no child).
TEST_F(RunConsole, ProgramThatEndsOnCtrlCGivesItsCode)
{
    for (const char *launcher : {"run_echo_console", "run_echo_gui", "run_echo_reuse"}) {
        SCOPED_TRACE(launcher);
        std::wstring ready = scratch.root + L"\\ready_" + widen(launcher);
        HANDLE parent = start_on_console(
            run_launcher(launcher), {{L"ECHO_MODE", L"ctrl-c-exit"}, {L"ECHO_EXIT", L"42"}, {L"ECHO_READY", ready}});
        ASSERT_NE(parent, nullptr);
        std::wstring program = wait_until_ready(ready);
        ASSERT_FALSE(program.empty()) << "the program did not start";
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        DWORD code = finish(parent);
        EXPECT_EQ(code, 42u) << std::hex << code;
        if (std::string(launcher) != "run_echo_reuse") {
            EXPECT_FALSE(path_exists(tree_of(program))) << narrow(program);
        }
    }
    EXPECT_EQ(directory_names(scratch.temp).size(), 0u);
}

// The program ignores the event: in the default mode the launcher gives
// its child the grace period, then ends it, and with it (through the
// program-starting DLL's job) the program: the Ctrl+C status, the tree
// removed. (With --reuse no launcher ends anything: the program alone
// decides, so it runs on; not a row here, it would sleep its two minutes.)
TEST_F(RunConsole, ProgramThatIgnoresCtrlCIsEndedAfterTheGracePeriod)
{
    for (const char *launcher : {"run_echo_console", "run_echo_gui"}) {
        SCOPED_TRACE(launcher);
        std::wstring ready = scratch.root + L"\\ready_ignore_" + widen(launcher);
        HANDLE parent =
            start_on_console(run_launcher(launcher),
                             {{L"ECHO_MODE", L"ignore-ctrl-c"}, {L"ECHO_EXIT", L"9"}, {L"ECHO_READY", ready}});
        ASSERT_NE(parent, nullptr);
        std::wstring program = wait_until_ready(ready);
        ASSERT_FALSE(program.empty()) << "the program did not start";
        ULONGLONG raised = GetTickCount64();
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        DWORD code = finish(parent);
        EXPECT_EQ(code, INTERRUPTED_EXIT) << std::hex << code;
        // Not a speed check: the grace period was given at all (it is 5 s).
        EXPECT_GE(GetTickCount64() - raised, 4000u);
        EXPECT_FALSE(path_exists(tree_of(program))) << narrow(program);
    }
    EXPECT_EQ(directory_names(scratch.temp).size(), 0u);
}

// With --reuse the application runs in the launcher's process, which has
// no handler of its own then and gives no grace period: an application
// with a handler decides (its code), one without is ended at once by the
// system's default handler. The tree stays. Windows' default handler ends
// the process with the Ctrl+C status; Wine's ends it with 0, so that row
// takes either (the wait for TESTAPP_GO would otherwise last a minute).
TEST_F(RunConsole, ReuseLeavesCtrlCToTheApplication)
{
    struct Case {
        const wchar_t *mode;
        DWORD code;
    } cases[] = {{L"ctrl-c-exit", 42}, {L"wait", INTERRUPTED_EXIT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.mode));
        std::wstring report = scratch.root + L"\\report_" + c.mode;
        HANDLE launcher = start_on_console(run_launcher("run_report_reuse"), {{L"TESTAPP_MODE", c.mode},
                                                                              {L"TESTAPP_EXIT", L"42"},
                                                                              {L"TESTAPP_GO", report + L".go"},
                                                                              {L"TESTAPP_REPORT", report}});
        ASSERT_NE(launcher, nullptr);
        Report seen = wait_for_report(report, L"end");
        std::wstring tree = directory_of(report_value(seen, L"dll_path"));
        ASSERT_EQ(report_value(seen, L"pid"), report_value(seen, L"env.QUELTA_ONEFILE_PARENT")) << "one process";
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        DWORD code = finish(launcher);
        if (c.code == INTERRUPTED_EXIT) {
            EXPECT_TRUE(code == INTERRUPTED_EXIT || code == 0) << std::hex << code;
        } else {
            EXPECT_EQ(code, c.code) << std::hex << code;
        }
        EXPECT_TRUE(path_exists(tree));
    }
}

}  // namespace
