#include "child/launch.h"

#include "child/cleanup.h"
#include "child/quote.h"
#include "child/sweep.h"
#include "launcher/fail.h"
#include "platform/exe_path.h"
#include "platform/shell32.h"

HANDLE volatile child_process_handle = nullptr;

static wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

HANDLE take_child_process_handle()
{
    return InterlockedExchangePointer(&child_process_handle, nullptr);
}

// The user's arguments behind the launcher module path, re-quoted.
static void build_child_command_line(const wchar_t *module_path)
{
    int count = 0;
    wchar_t **arguments = shell_split_command_line(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        DWORD code = last_system_error();
        fail_with_system_error("Error, couldn't split the command line.", code);
    }
    arguments[0] = const_cast<wchar_t *>(module_path);
    child_command_line[0] = L'\0';
    append_command_line(child_command_line, CHILD_COMMAND_LINE_CAPACITY, count, arguments);
    LocalFree(arguments);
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

    build_child_command_line(module_path);

    // No environment and no directory: the child inherits both.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(module_path, child_command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &process))
        fail_launch_child(last_system_error());
    CloseHandle(process.hThread);

    // The console control handler gets a duplicate to wait on, terminate
    // and close on its own thread; the wait below never meets a handle
    // closed under it. (Without a duplicate the handler can only remove
    // the directory; the child then gets the same console event.)
    HANDLE for_handler = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &for_handler, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
        InterlockedExchangePointer(&child_process_handle, for_handler);

    // While the child runs: what killed or crashed parents left in TEMP.
    sweep_stale_directories();

    DWORD exit_code = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &exit_code))
        exit_code = 1;
    CloseHandle(process.hProcess);
    HANDLE unused = take_child_process_handle();
    if (unused != nullptr)
        CloseHandle(unused);

    shutdown_cleanup();
    return exit_code;
}
