#include "child/run_program.h"

#include "child/inherited_target.h"
#include "child/missing_import.h"
#include "child/process_job.h"
#include "platform/fail.h"
#include "platform/failure_box.h"
#include "platform/run_state.h"

static HANDLE volatile program_process = nullptr;

static bool is_ending_event(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
           event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// The program shares the console and gets the same event: it decides. This
// process only waits for it (and for a close or log-off the system's own
// time limit), so what the caller sees is the program's exit code.
static BOOL WINAPI leave_event_to_program(DWORD event)
{
    if (!is_ending_event(event))
        return FALSE;
    HANDLE process = program_process;
    if (process != nullptr)
        WaitForSingleObject(process, INFINITE);
    return TRUE;
}

static void directory_of(const wchar_t *path, wchar_t *directory, size_t capacity)
{
    size_t end = 0;
    for (size_t i = 0; path[i] != L'\0' && i + 1 < capacity; ++i)
        if (path[i] == L'\\')
            end = i;
    for (size_t i = 0; i < end; ++i)
        directory[i] = path[i];
    directory[end] = L'\0';
}

[[noreturn]] static void fail_start_program(const wchar_t *program, DWORD code, const wchar_t *tree)
{
    write_system_error_about("Error, couldn't start program.", code, program);
    if (code == ERROR_MOD_NOT_FOUND) {
        static wchar_t base[PATH_CAPACITY];
        directory_of(program, base, sizeof base / sizeof base[0]);
        report_missing_import(program, base, tree);
    }
    fail_exit();
}

DWORD run_program(const wchar_t *program, wchar_t *command_line, const wchar_t *tree)
{
    // The window state the launcher was started with (minimized, say)
    // goes to the program's first window.
    STARTUPINFOW own = {};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | (own.dwFlags & STARTF_USESHOWWINDOW);
    startup.wShowWindow = own.wShowWindow;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    // The program is started as a user would start it: it gets nothing of
    // the launcher's but the standard handles.
    stop_passing_inherited_target();
    // Suspended: in its job and known to the handler before it runs.
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started))
        fail_start_program(program, last_system_error(), tree);
    put_in_job_that_ends_with_this_process(started.hProcess);
    program_process = started.hProcess;
    // Without the handler this process would end at the first Ctrl+C and
    // leave the program's exit code unseen; the program then still runs.
    SetConsoleCtrlHandler(leave_event_to_program, TRUE);
    if (ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
        DWORD code = last_system_error();
        TerminateProcess(started.hProcess, code);
        fail_start_program(program, code, tree);
    }
    CloseHandle(started.hThread);

    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(started.hProcess, &exit_code);
    // The loader ends a program whose DLL is missing with this status: say
    // which one, and give the program's code on unchanged.
    if (exit_code == static_cast<DWORD>(STATUS_DLL_NOT_FOUND)) {
        static wchar_t base[PATH_CAPACITY];
        directory_of(program, base, sizeof base / sizeof base[0]);
        report_missing_import(program, base, tree);
        show_failure_box();
    }
    // The handle stays open: a handler still waiting on it must not meet
    // a closed one; the process ends right after.
    return exit_code;
}
