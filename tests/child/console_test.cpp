// CTRL_C_EVENT while the child runs, for real: this program runs under a
// pseudo-terminal, so Wine gives it a console, and the launcher it starts
// shares that console with its child. The test application ignores the
// event and raises it for the whole console; the parent's handler then
// gives the child its grace period, ends it with exit code 0, removes the
// target directory and passes the event on. Both the GUI launcher (which
// Wine, unlike Windows, gives the console it was started from) and the
// console-subsystem one (--console, the kind meant for this) are run.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/child/child_support.h"

static BOOL WINAPI survive_ctrl_c(DWORD event)
{
    return event == CTRL_C_EVENT;
}

// The test's own environment, as the launcher inherits it; each value it
// replaces is put back when the test ends, TEMP above all, which the next
// test's scratch place is made in.
static std::vector<std::pair<std::wstring, std::wstring>> replaced;

static void set_env(const wchar_t *name, const std::wstring &value)
{
    wchar_t old[32768];
    DWORD length = GetEnvironmentVariableW(name, old, 32768);
    replaced.push_back({name, length > 0 && length < 32768 ? std::wstring(old) : std::wstring()});
    SetEnvironmentVariableW(name, value.c_str());
}

static void restore_env()
{
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
        SetEnvironmentVariableW(it->first.c_str(), it->second.empty() ? nullptr : it->second.c_str());
    replaced.clear();
}

class ChildConsole : public ::testing::TestWithParam<const char *> {
protected:
    void TearDown() override { restore_env(); }
};

TEST_P(ChildConsole, CtrlCWithAChildThatIgnoresItEndsTheChildAndRemovesTheTarget)
{
    if (GetConsoleWindow() == nullptr)
        GTEST_SKIP() << "no console: run this program under a pseudo-terminal (script -qec ...)";
    ASSERT_TRUE(SetConsoleCtrlHandler(survive_ctrl_c, TRUE));

    RunPlace place = make_run_place(L"child_console");
    ASSERT_FALSE(place.root.empty());
    std::wstring go = place.root + L"\\go";
    for (const auto &variable : place.options.set_env)
        set_env(variable.first.c_str(), variable.second);
    set_env(L"QT_MODE", L"ignore-ctrl-c");
    set_env(L"QT_GO", go);
    set_env(L"QT_EXIT", L"9");

    // Started plainly, so that it shares this program's console.
    std::wstring program = launcher_path(GetParam());
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &info));
    CloseHandle(info.hThread);

    Report report;
    for (int i = 0; i < 1200 && report.count(L"pid") == 0; ++i) {
        Sleep(50);
        report = read_report(place.report);
    }
    // A handle of the child's own, to read how it ended.
    DWORD child_pid = wcstoul(report_value(report, L"pid").c_str(), nullptr, 10);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_pid);
    ASSERT_NE(child, nullptr) << "child " << child_pid;
    std::wstring target = directory_of(report_value(report, L"dll_path"));
    ASSERT_TRUE(path_exists(target));
    write_file(go, "go");
    ULONGLONG raised = GetTickCount64();

    // The application sleeps for two minutes unless ended; the parent gives
    // it its grace period of five seconds first.
    EXPECT_EQ(WaitForSingleObject(child, 90000), WAIT_OBJECT_0);
    ULONGLONG ended = GetTickCount64();
    EXPECT_GE(ended - raised, 4500u) << "the child was stopped before its grace period ran out";
    EXPECT_LT(ended - raised, 60000u);
    EXPECT_TRUE(path_exists(go + L".ctrl-c")) << "the event did not reach the child";
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 90000), WAIT_OBJECT_0);
    DWORD child_code = 0xDEAD, parent_code = 0xDEAD;
    GetExitCodeProcess(child, &child_code);
    GetExitCodeProcess(info.hProcess, &parent_code);
    EXPECT_EQ(child_code, 0u);
    EXPECT_FALSE(path_exists(go + L".woke"));
    // The parent ends either by the next handler in the chain or, woken by
    // the child's end, through its own return with the child's code.
    EXPECT_TRUE(parent_code == STATUS_CONTROL_C_EXIT || parent_code == 0) << std::hex << parent_code;
    EXPECT_FALSE(path_exists(target));
    EXPECT_EQ(directory_names(place.temp).size(), 0u);

    if (WaitForSingleObject(child, 0) != WAIT_OBJECT_0)
        TerminateProcess(child, 1);
    CloseHandle(child);
    CloseHandle(info.hProcess);
    remove_run_place(place);
}

INSTANTIATE_TEST_SUITE_P(Launchers, ChildConsole, ::testing::Values("child_report", "child_report_console"));
