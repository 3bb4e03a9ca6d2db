// A probe program: the launcher's real start-up and failure routines in a
// real UCRT image, one routine per run, chosen by the first argument.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include "launcher/startup.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "tests/support/probe.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    int argc = probe_argc();
    wchar_t **argv = probe_argv();
    const wchar_t *what = argc > 1 ? argv[1] : L"";
    DWORD code = argc > 2 ? wcstoul(argv[2], nullptr, 0) : 0;

    if (wcscmp(what, L"message") == 0)
        fail_with_message("Error, probe message.");
    if (wcscmp(what, L"system") == 0)
        fail_with_system_error("Error, probe system.", code);
    if (wcscmp(what, L"write_system_error") == 0) {
        write_system_error("Error, probe write.", code);
        return 7;  // it returns: the process goes on
    }
    // The spec and the path may be given as the second argument.
    if (wcscmp(what, L"spec") == 0)
        fail_spec_expansion(argc > 2 ? argv[2] : L"{HOME}");
    if (wcscmp(what, L"open") == 0) {
        fail_open_for_writing(argc > 2 ? argv[2] : L"C:\\probe dir\\file.txt");
    }
    if (wcscmp(what, L"header") == 0)
        fail_attached_data_header();
    if (wcscmp(what, L"memory") == 0)
        fail_allocate_memory();
    if (wcscmp(what, L"decode") == 0)
        fail_decode_attached_data();
    if (wcscmp(what, L"unpack") == 0) {
        SetLastError(code);
        fail_unpack_file();
    }
    if (wcscmp(what, L"launch") == 0)
        fail_launch_child(code);
    if (wcscmp(what, L"limit") == 0)
        fail_buffer_limit();
    if (wcscmp(what, L"append") == 0) {
        // One place short: the terminator of "abc" does not fit.
        wchar_t small[3];
        small[0] = L'\0';
        append_to_buffer(small, L"abc", 3);
        return 0;
    }
    return PROBE_USAGE_EXIT;
}
