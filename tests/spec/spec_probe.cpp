// A launcher image whose entry expands specs with the launcher's own code and
// start-up and prints one line per spec: "ok TEXT" or "failed" (UTF-8).
//   expand SPEC...            each spec, capacity 4096
//   expand-small N SPEC...    each spec, capacity N (at most 4096)
//   target                    the compiled-in target directory spec
//   random                    {RANDOM}, then "bcrypt before=B after=A": whether
//                             bcrypt.dll was loaded before and after it
//   parent                    the parent's environment steps, the target
//                             directory spec twice, then the same probe as
//                             a child process running "target"
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "launcher/startup.h"
#include "platform/env.h"
#include "platform/run_state.h"
#include "platform/settings.h"
#include "spec/expand.h"
#include "tests/support/probe.h"
#include "tests/support/probe_spawn.h"

static wchar_t output[PATH_CAPACITY];
static void expand_and_print(const wchar_t *spec, size_t capacity)
{
    if (expand_spec(output, spec, capacity))
        probe_line("ok ", output);
    else
        probe_line("failed", L"");
}

static int run_as_parent()
{
    env_unset("QUELTA_ONEFILE_START");
    env_unset("QUELTA_ONEFILE_TIME_US");
    env_unset("QUELTA_ONEFILE_RANDOM");
    env_set_decimal("QUELTA_ONEFILE_PARENT", static_cast<long>(GetCurrentProcessId()));

    wchar_t pid[32];
    swprintf(pid, 32, L"%lu", GetCurrentProcessId());
    probe_line("pid ", pid);
    expand_and_print(quelta_setting_target_spec, PATH_CAPACITY);
    expand_and_print(quelta_setting_target_spec, PATH_CAPACITY);

    // The child inherits this environment and the standard handles.
    DWORD code = 1;
    if (!run_self_copy(L"target", code))
        return PROBE_SETUP_EXIT;
    return static_cast<int>(code);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    int argc = probe_argc();
    wchar_t **argv = probe_argv();
    if (argc >= 2 && wcscmp(argv[1], L"expand") == 0) {
        for (int i = 2; i < argc; ++i)
            expand_and_print(argv[i], PATH_CAPACITY);
        return 0;
    }
    if (argc >= 3 && wcscmp(argv[1], L"expand-small") == 0) {
        size_t capacity = wcstoul(argv[2], nullptr, 10);
        if (capacity < 1 || capacity > PATH_CAPACITY)
            return PROBE_USAGE_EXIT;
        for (int i = 3; i < argc; ++i)
            expand_and_print(argv[i], capacity);
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"target") == 0) {
        expand_and_print(quelta_setting_target_spec, PATH_CAPACITY);
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"random") == 0) {
        bool before = GetModuleHandleW(L"bcrypt.dll") != nullptr;
        expand_and_print(L"{RANDOM}", PATH_CAPACITY);
        probe_line(before ? "bcrypt before=1 after=" : "bcrypt before=0 after=",
                   GetModuleHandleW(L"bcrypt.dll") != nullptr ? L"1" : L"0");
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"parent") == 0)
        return run_as_parent();
    return PROBE_USAGE_EXIT;
}
