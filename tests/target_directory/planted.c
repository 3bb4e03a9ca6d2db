/* The attacker's DLL: when anything loads it, it leaves a marker file at the
   path in QUELTA_ATTACK_MARKER (outside the target directory). */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[4096];
        DWORD n = GetEnvironmentVariableW(L"QUELTA_ATTACK_MARKER", marker, 4096);
        if (n > 0 && n < 4096)
            CloseHandle(CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    }
    return TRUE;
}
