/* The smallest application DLL: no C runtime, kernel32 only. It is the
   first file of the small attached data that the damage tests mutate, so
   a run that gets through the launcher ends with its fixed code. */
#include <windows.h>

BOOL WINAPI tiny_entry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    (void)argc;
    (void)argv;
    (void)dll_path;
    return 42;
}
