// A probe image: the launcher itself, with its failure message box standing
// in by a file. Where the launcher would show the box, the text goes to the
// file BOX_FILE instead; no file means no box.
#include <windows.h>

#include "launcher/main.h"
#include "launcher/startup.h"
#include "platform/failure_box.h"

static void box_to_file(const wchar_t *text)
{
    wchar_t path[32768];
    DWORD length = GetEnvironmentVariableW(L"BOX_FILE", path, 32768);
    if (length == 0 || length >= 32768)
        return;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(lstrlenW(text) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    failure_box_call = box_to_file;
    apply_runtime_setup();
    return launcher_main();
}
