#include "launcher/main.h"

#include <windows.h>

#include <errno.h>
#include <psapi.h>
#include <stdlib.h>
#include <wchar.h>

#include "child/cleanup.h"
#include "child/enter_dll.h"
#include "child/inherited_target.h"
#include "child/launch.h"
#include "child/run_end.h"
#include "launcher/application_variables.h"
#include "launcher/reusable_run.h"
#include "payload/attached_section.h"
#include "payload/digest.h"
#include "payload/reusable_tree.h"
#include "payload/target_directory.h"
#include "payload/target_tree.h"
#include "payload/unpack.h"
#include "platform/ancestry.h"
#include "platform/bounded.h"
#include "platform/env.h"
#include "platform/exe_path.h"
#include "platform/fail.h"
#include "platform/run_state.h"
#include "platform/settings.h"
#include "spec/expand.h"
#include "spec/run_identity.h"

// The run-time library's own argument count and wide argument vector.
extern "C" __declspec(dllimport) int *__cdecl __p___argc();
extern "C" __declspec(dllimport) wchar_t ***__cdecl __p___wargv();

// The fully qualified target directory on its way back into its own buffer.
static wchar_t scratch[PATH_CAPACITY];
// The parent's executable path, as long as the own paths may be.
static wchar_t parent_path[OWN_PATH_CAPACITY];

module_path_function parent_module_path_call = K32GetModuleFileNameExW;
ancestry_function parent_ancestry_call = descends_from_process;

enum { NESTING_LIMIT = 8 };

// Set when a parent with a stable spec could use no reusable tree.
static bool reusable_tree_refused;

// The executable path of a live process into parent_path. The loader's
// module list first (it fails once the process has ended); where that can't
// be read (a process under a tracer, one whose loader has not run yet) the
// image name that the system keeps, which needs only limited query rights
// and is kept after the end as well: the process must still be running.
static bool read_process_path(DWORD pid)
{
    parent_path[0] = L'\0';
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process != nullptr) {
        DWORD length = parent_module_path_call(process, nullptr, parent_path, OWN_PATH_CAPACITY);
        CloseHandle(process);
        if (length != 0)
            return true;
    }
    process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return false;
    DWORD size = OWN_PATH_CAPACITY;
    bool read = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                QueryFullProcessImageNameW(process, 0, parent_path, &size) && size != 0;
    CloseHandle(process);
    return read;
}

bool detect_child_role()
{
    wchar_t *value = env_get("QUELTA_ONEFILE_PARENT");
    if (value == nullptr)
        return false;

    // A parent writes its id as ASCII digits and nothing else: no blank,
    // no sign (which wcstol would take and the expansion of {PID} would
    // then refuse), no other script's digits. The whole text must be one
    // number within the 32-bit range.
    if (wcsspn(value, L"0123456789") != wcslen(value))
        return false;
    errno = 0;
    wchar_t *end = nullptr;
    long pid = wcstol(value, &end, 10);
    if (errno == ERANGE || end == value || *end != L'\0')
        return false;
    // Values of a form that no parent makes would name a directory that no
    // parent made.
    if (!inherited_identity_well_formed())
        return false;

    if (!read_process_path(static_cast<DWORD>(pid)))
        return false;
    resolve_final_path(parent_path, OWN_PATH_CAPACITY, true);
    shorten_directory(parent_path, OWN_PATH_CAPACITY);
    if (!same_executable_path(parent_path, get_own_executable_path(true)))
        return false;
    // Anyone can copy a live launcher's values into an environment and
    // name a directory of their own making; only that launcher (or its
    // application) can start a process that descends from it.
    return parent_ancestry_call(static_cast<DWORD>(pid));
}

// The spec this run expands: the build's, or for a build with a stable
// spec that runs as the default mode does (a parent that could use no
// reusable tree, and its child: a reusable tree's run starts no child) the
// default mode's per-run spec.
static const wchar_t *run_target_spec()
{
    return target_spec_is_stable(quelta_setting_target_spec) && (!parent_role || reusable_tree_refused)
               ? FALLBACK_TARGET_SPEC
               : quelta_setting_target_spec;
}

// Steps shared by both roles: the target directory of this run, fully
// qualified. Both roles expand the same spec from the same environment.
static void compute_target_directory()
{
    const wchar_t *spec = run_target_spec();
    // Said before the partial text meets GetFullPathNameW, which would end
    // the process without a word on an empty one.
    if (!expand_spec(target_directory, spec, PATH_CAPACITY))
        fail_spec_expansion(spec);
    DWORD length = GetFullPathNameW(target_directory, PATH_CAPACITY, scratch, nullptr);
    if (length == 0 || length >= PATH_CAPACITY)
        fail_buffer_limit();
    copy_to_buffer(target_directory, scratch, PATH_CAPACITY);
}

// Every parent counts one level more than the launcher whose application
// started it: a chain of launchers that each take the parent role (a child
// that can't tell its parent) ends at the limit instead of going on for
// ever. A value that is not all ASCII digits counts as no nesting.
static void count_nesting_level()
{
    const wchar_t *value = env_get("QUELTA_ONEFILE_NESTING");
    long depth = 0;
    if (value != nullptr && wcsspn(value, L"0123456789") == wcslen(value)) {
        // Saturating: any number of digits.
        for (const wchar_t *c = value; *c != L'\0'; ++c) {
            depth = depth * 10 + (*c - L'0');
            if (depth > NESTING_LIMIT)
                depth = NESTING_LIMIT;
        }
    }
    if (depth >= NESTING_LIMIT)
        fail_with_message("Error, launchers are nested 8 deep, not starting another one.");
    env_set_decimal("QUELTA_ONEFILE_NESTING", depth + 1);
}

static int run_parent()
{
    count_nesting_level();
    env_unset("QUELTA_ONEFILE_START");
    env_unset("QUELTA_ONEFILE_TIME_US");
    env_unset("QUELTA_ONEFILE_RANDOM");
    env_set_decimal("QUELTA_ONEFILE_PARENT", static_cast<long>(GetCurrentProcessId()));
    publish_original_argv0();

    // A spec that names the same directory on every run: a reusable tree,
    // unless none can be used; the run then goes on as the default mode.
    int code = 0;
    if (target_spec_is_stable(quelta_setting_target_spec)) {
        if (run_from_reusable_tree(compute_target_directory, &code))
            return code;
        reusable_tree_refused = true;
    }
    make_target_directory(compute_target_directory);
    target_handle_for_child = open_target_for_child();
    if (target_handle_for_child == INVALID_HANDLE_VALUE)
        fail_create_target_directory(last_system_error());
    publish_inherited_target(target_handle_for_child);

    if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
        fail_with_message("Error, failed to register signal handler.");
    // Before anything is unpacked: a line that does not fit leaves nothing.
    build_child_command_line();

    open_attached_data();
    unpack_files(false);
    close_attached_data();

    set_application_variables();
    // No code runs from the directory before its volume is known to be fit.
    DWORD volume = finish_target_volume_check();
    if (volume != ERROR_SUCCESS)
        fail_create_target_directory(volume);
    return static_cast<int>(launch_child());
}

static int run_child()
{
    // The variables the parent left in the inherited environment stay.
    take_parent_argv0();
    compute_target_directory();
    adopt_inherited_target();
    open_attached_data();
    unpack_files(true);
    return enter_application_dll();
}

int launcher_main()
{
    saved_argc = *__p___argc();
    saved_argv = *__p___wargv();
    failure_cleanup = remove_target_before_failure_exit;

    // Before anything is loaded: DLLs loaded by name come from the system
    // directory and the directories added with AddDllDirectory (the
    // application's target directory) only, never from the launcher's own
    // folder (a Downloads folder), the current directory or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    // A template image run as it is carries no settings and no data.
    require_build_settings();
    SetDllDirectoryW(L"");

    if (detect_child_role())
        return run_child();
    parent_role = true;
    return run_parent();
}
