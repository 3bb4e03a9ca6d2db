// A launcher image whose entry hands over to an application DLL at a place
// the test picks, which a packed tree never has: argv[1] is the target
// directory, argv[2] the DLL path. run_code gets the whole vector.
#include <windows.h>

#include "child/enter_dll.h"
#include "launcher/startup.h"
#include "launcher/state.h"
#include "platform/bounded.h"

extern "C" __declspec(dllimport) int *__cdecl __p___argc();
extern "C" __declspec(dllimport) wchar_t ***__cdecl __p___wargv();

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    saved_argc = *__p___argc();
    saved_argv = *__p___wargv();
    if (saved_argc < 3)
        return 100;
    SetDllDirectoryW(L"");
    copy_to_buffer(target_directory, saved_argv[1], PATH_CAPACITY);
    copy_to_buffer(application_dll_path, saved_argv[2], PATH_CAPACITY);
    return enter_application_dll();
}
