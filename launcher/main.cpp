#include "launcher/main.h"

#include <windows.h>

#include <errno.h>
#include <psapi.h>
#include <stdlib.h>
#include <wchar.h>

#include "child/cleanup.h"
#include "child/enter_dll.h"
#include "child/launch.h"
#include "launcher/fail.h"
#include "launcher/settings.h"
#include "launcher/state.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/env.h"
#include "platform/exe_path.h"
#include "spec/expand.h"

// The run-time library's own argument count and wide argument vector.
extern "C" __declspec(dllimport) int *__cdecl __p___argc();
extern "C" __declspec(dllimport) wchar_t ***__cdecl __p___wargv();

enum { PARENT_PATH_CAPACITY = 2048 };

// The parent's executable path here, later the fully qualified target
// directory on its way back into its own buffer.
static wchar_t scratch[PATH_CAPACITY];

bool detect_child_role()
{
    wchar_t *value = env_get("QUELTA_ONEFILE_PARENT");
    if (value == nullptr)
        return false;

    // wcstol takes leading white space and one sign; the whole text must be
    // one number within the 32-bit range.
    errno = 0;
    wchar_t *end = nullptr;
    long pid = wcstol(value, &end, 10);
    if (errno == ERANGE || end == value || *end != L'\0')
        return false;

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                 static_cast<DWORD>(pid));
    if (process == nullptr)
        return false;

    scratch[0] = L'\0';
    DWORD length = K32GetModuleFileNameExW(process, nullptr, scratch, PARENT_PATH_CAPACITY);
    if (length != 0) {
        resolve_final_path(scratch, PARENT_PATH_CAPACITY, true);
        shorten_directory(scratch, PARENT_PATH_CAPACITY);
    }
    const wchar_t *own = get_own_executable_path(true);
    bool same = wcscmp(scratch, own) == 0;
    CloseHandle(process);
    return length != 0 && same;
}

// Steps shared by both roles: the target directory of this run, fully
// qualified. Both roles expand the same spec from the same environment.
static void compute_target_directory()
{
    bool expanded = expand_spec(target_directory, quelta_setting_target_spec, PATH_CAPACITY);
    DWORD length = GetFullPathNameW(target_directory, PATH_CAPACITY, scratch, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        fail_buffer_limit();
    copy_to_buffer(target_directory, scratch, PATH_CAPACITY);
    if (!expanded)
        fail_spec_expansion(quelta_setting_target_spec);
}

static int run_parent()
{
    env_unset("QUELTA_ONEFILE_START");
    env_unset("QUELTA_ONEFILE_TIME_US");
    env_unset("QUELTA_ONEFILE_RANDOM");
    env_set_decimal("QUELTA_ONEFILE_PARENT", static_cast<long>(GetCurrentProcessId()));

    compute_target_directory();

    if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
        fail_with_message("Error, failed to register signal handler.");

    open_attached_data();
    unpack_files(false);
    close_attached_data();

    env_set("QUELTA_ONEFILE_DIRECTORY", get_launcher_directory());
    env_set("QUELTA_ORIGINAL_ARGV0", saved_argc > 0 && saved_argv[0] != nullptr ? saved_argv[0] : L"");

    return static_cast<int>(launch_child());
}

static int run_child()
{
    // The variables the parent left in the inherited environment stay.
    compute_target_directory();
    open_attached_data();
    unpack_files(true);
    return enter_application_dll();
}

int launcher_main()
{
    saved_argc = *__p___argc();
    saved_argv = *__p___wargv();

    // A template image run as it is carries no settings and no data.
    require_build_settings();

    // The current directory leaves the DLL search order for good.
    SetDllDirectoryW(L"");

    if (detect_child_role())
        return run_child();
    return run_parent();
}
