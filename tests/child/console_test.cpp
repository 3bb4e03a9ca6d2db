// Console control events for real: this program runs under a pseudo-
// terminal, so Wine gives it a console, and the launchers it starts share
// that console with their children. Events are raised for the whole
// console; this program survives them with a handler of its own. Exit
// codes are read here in full (Linux would see 8 bits).
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "tests/child/child_support.h"
#include "tests/support/console_start.h"
#include "tests/support/exit_codes.h"

static BOOL WINAPI survive_ctrl_c(DWORD event)
{
    return event == CTRL_C_EVENT;
}

class ChildConsole : public ::testing::Test {
protected:
    RunPlace place;
    void SetUp() override
    {
        if (GetConsoleWindow() == nullptr)
            GTEST_SKIP() << "no console: run this program under a pseudo-terminal (script -qec ...)";
        ASSERT_TRUE(SetConsoleCtrlHandler(survive_ctrl_c, TRUE));
        place = make_run_place(L"child_console");
    }
    void TearDown() override
    {
        if (!place.root.empty())
            remove_run_place(place);
    }

    // Shares this program's console, with the place's variables.
    HANDLE start_on_console(const std::wstring &program, std::map<std::wstring, std::wstring> env)
    {
        for (const auto &variable : place.options.set_env)
            env.insert(variable);
        return start_sharing_console(program, env);
    }

    void stop_before_the_child(const std::wstring &hold, const wchar_t *at);

    static DWORD finish(HANDLE process)
    {
        return finish_sharing_console(process);
    }
};

// A child that does not end on the event is given its grace period, then
// ended with the code Windows gives a process ended by Ctrl+C; the parent
// ends with the same code, and the target directory is gone. Both the GUI
// launcher (which Wine, unlike Windows, gives the console it was started
// from) and the console-subsystem one (--console, the kind meant for this).
TEST_F(ChildConsole, ChildThatIgnoresCtrlCIsEndedAfterTheGracePeriodWithTheCtrlCCode)
{
    for (const char *launcher : {"child_report", "child_report_console"}) {
        SCOPED_TRACE(launcher);
        DeleteFileW(place.report.c_str());
        std::wstring go = place.root + L"\\go_" + widen(launcher);
        HANDLE parent =
            start_on_console(launcher_path(launcher),
                             {{L"TESTAPP_MODE", L"ignore-ctrl-c"}, {L"TESTAPP_GO", go}, {L"TESTAPP_EXIT", L"9"}});
        ASSERT_NE(parent, nullptr);
        Report report = wait_for_report(place.report, L"end");
        // A handle of the child's own, to read how it ended.
        DWORD child_pid = wcstoul(report_value(report, L"pid").c_str(), nullptr, 10);
        HANDLE child =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, child_pid);
        ASSERT_NE(child, nullptr) << "child " << child_pid;
        std::wstring target = directory_of(report_value(report, L"dll_path"));
        ASSERT_TRUE(path_exists(target));
        // The application raises the event itself and sleeps for two minutes.
        ULONGLONG raised = GetTickCount64();
        write_file(go, "go");

        DWORD parent_code = finish(parent);
        EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
        DWORD child_code = 0xDEAD;
        GetExitCodeProcess(child, &child_code);
        EXPECT_EQ(child_code, INTERRUPTED_EXIT) << std::hex << child_code;
        EXPECT_EQ(parent_code, INTERRUPTED_EXIT) << std::hex << parent_code;
        // Not a speed check: the grace period was given at all (it is 5 s).
        EXPECT_GE(GetTickCount64() - raised, 4000u);
        EXPECT_TRUE(path_exists(go + L".ctrl-c")) << "the event did not reach the child";
        EXPECT_FALSE(path_exists(go + L".woke"));
        EXPECT_FALSE(path_exists(target));
        EXPECT_EQ(directory_names(place.temp).size(), 0u);

        if (WaitForSingleObject(child, 0) != WAIT_OBJECT_0)
            TerminateProcess(child, 1);
        CloseHandle(child);
    }
}

// A child that ends on the event with a code of its own gives the parent
// that code, every time: only one thread ends the parent.
TEST_F(ChildConsole, ChildThatEndsOnCtrlCGivesItsOwnCodeEveryTime)
{
    const int runs = 20;
    int right = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        DeleteFileW(place.report.c_str());
        HANDLE parent = start_on_console(launcher_path("child_report"),
                                         {{L"TESTAPP_MODE", L"ctrl-c-exit"}, {L"TESTAPP_EXIT", L"42"}});
        ASSERT_NE(parent, nullptr);
        Report report = wait_for_report(place.report, L"end");
        ASSERT_EQ(report.count(L"pid"), 1u);
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        DWORD code = finish(parent);
        EXPECT_EQ(code, 42u) << std::hex << code;
        right += code == 42;
        EXPECT_EQ(directory_names(place.temp).size(), 0u);
    }
    std::cout << right << " of " << runs << " runs ended with the child's 42\n";
}

// An event while the parent is still unpacking, or when the child exists
// but has not been resumed: the parent stops (after the file it is
// writing), no child ever runs, the directory is gone and the exit code is
// the one for Ctrl+C.
TEST_F(ChildConsole, CtrlCBeforeTheChildRunsStopsTheRunWithoutAChild)
{
    for (const wchar_t *at : {L"write", L"resume"}) {
        SCOPED_TRACE(narrow(at));
        std::wstring hold = place.root + L"\\hold_" + at;
        stop_before_the_child(hold, at);
    }
}

void ChildConsole::stop_before_the_child(const std::wstring &hold, const wchar_t *at)
{
    HANDLE parent = start_on_console(launcher_path("child_hold_probe"), {{L"QT_HOLD", hold}, {L"QT_HOLD_AT", at}});
    ASSERT_NE(parent, nullptr);
    for (int i = 0; i < 2400 && !path_exists(hold + L".reached"); ++i)
        Sleep(25);
    ASSERT_TRUE(path_exists(hold + L".reached"));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    // While unpacking, the parent learns of the event from its handler at
    // the next file it finishes, however late the handler runs. With the
    // child published the handler ends the run itself: that parent is
    // never let go.
    if (wcscmp(at, L"write") == 0) {
        Sleep(300);
        write_file(hold + L".go", "go");
    }

    DWORD code = finish(parent);
    EXPECT_EQ(code, INTERRUPTED_EXIT) << std::hex << code;
    // A child started regardless would have reported by now.
    Sleep(2000);
    EXPECT_FALSE(path_exists(place.report)) << "a child ran";
    EXPECT_EQ(directory_names(place.temp).size(), 0u);
}
