#include "child/launch.h"

#include "child/cleanup.h"
#include "child/process_job.h"
#include "child/quote.h"
#include "child/run_end.h"
#include "child/sweep.h"
#include "platform/bounded.h"
#include "platform/exe_path.h"
#include "platform/fail.h"
#include "platform/run_state.h"

HANDLE volatile child_process_handle = nullptr;
void (*before_child_resume_call)() = nullptr;

static wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

HANDLE take_child_process_handle()
{
    return InterlockedExchangePointer(&child_process_handle, nullptr);
}

void build_child_command_line()
{
    // The arguments exactly as the run-time library split them for this
    // process: a second split by other rules could disagree with it.
    const wchar_t *module_path = get_module_path();
    child_command_line[0] = L'\0';
    append_command_line(child_command_line, CHILD_COMMAND_LINE_CAPACITY, 1, &module_path);
    if (saved_argc > 1 && saved_argv != nullptr) {
        append_to_buffer(child_command_line, L" ", CHILD_COMMAND_LINE_CAPACITY);
        append_command_line(child_command_line, CHILD_COMMAND_LINE_CAPACITY, saved_argc - 1, saved_argv + 1);
    }
}

DWORD launch_child()
{
    const wchar_t *module_path = get_module_path();

    // The three standard handles go on as they are, whatever they are.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    // No environment and no directory: the child inherits both. Suspended,
    // so that it is in its job and known to the console control handler
    // before it runs a single instruction.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(module_path, child_command_line, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
        fail_launch_child(last_system_error());
    put_in_job_that_ends_with_this_process(process.hProcess);

    // The console control handler gets a duplicate to wait on, terminate
    // and close on its own thread; the wait below never meets a handle
    // closed under it. (Without a duplicate the handler can't stop the
    // child; the child then gets the same console event and the main
    // thread ends the run.)
    HANDLE for_handler = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &for_handler, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
        InterlockedExchangePointer(&child_process_handle, for_handler);
    if (before_child_resume_call != nullptr)
        before_child_resume_call();
    // An event that came before the handle was published: the child never
    // runs.
    stop_run_if_requested();
    InterlockedExchange(&child_resumed, 1);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        DWORD code = last_system_error();
        TerminateProcess(process.hProcess, STATUS_CONTROL_C_EXIT);
        fail_launch_child(code);
    }
    CloseHandle(process.hThread);

    // While the child runs: what killed or crashed parents left in TEMP.
    sweep_stale_directories();

    DWORD exit_code = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &exit_code))
        exit_code = 1;
    CloseHandle(process.hProcess);

    // A console event may be ending the run already, with this same code.
    if (!claim_run_end())
        wait_for_run_end();
    shutdown_cleanup();
    return exit_code;
}
