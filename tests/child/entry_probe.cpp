// A launcher image whose entry hands over to an application DLL at a place
// the test picks, which a packed tree never has: argv[1] is the target
// directory, argv[2] the DLL path. run_code gets the whole vector.
#include <windows.h>

#include "child/enter_dll.h"
#include "launcher/startup.h"
#include "platform/bounded.h"
#include "platform/run_state.h"
#include "tests/support/probe.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    saved_argc = probe_argc();
    saved_argv = probe_argv();
    if (saved_argc < 3)
        return PROBE_USAGE_EXIT;
    SetDllDirectoryW(L"");
    copy_to_buffer(target_directory, saved_argv[1], PATH_CAPACITY);
    copy_to_buffer(application_dll_path, saved_argv[2], PATH_CAPACITY);
    return enter_application_dll();
}
