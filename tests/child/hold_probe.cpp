// A packed launcher whose parent can be held at a point the test picks, so
// that a console event or a change on disk lands exactly there. QT_HOLD
// names a file; the parent creates QT_HOLD.reached at the hold and goes on
// once QT_HOLD.go exists. QT_HOLD_AT picks the point:
//   "write"   the first write of an unpacked file (the first file is open)
//   "resume"  the child created, in its job and published, not yet resumed
// Without QT_HOLD it is the plain launcher. The child role never reaches
// either point.
#include <windows.h>

#include <wchar.h>

#include "child/launch.h"
#include "launcher/main.h"
#include "launcher/startup.h"
#include "payload/unpack.h"

static wchar_t hold_path[4096];
static write_file_function real_write;

static void hold()
{
    wchar_t path[4200];
    swprintf(path, 4200, L"%ls.reached", hold_path);
    CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    swprintf(path, 4200, L"%ls.go", hold_path);
    for (int i = 0; i < 2400 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(25);
}

static BOOL WINAPI write_after_hold(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    write_file_call = real_write;
    hold();
    return real_write(file, data, size, written, overlapped);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    wchar_t at[16] = L"";
    DWORD length = GetEnvironmentVariableW(L"QT_HOLD", hold_path, 4096);
    if (length > 0 && length < 4096 && GetEnvironmentVariableW(L"QT_HOLD_AT", at, 16) < 16) {
        if (wcscmp(at, L"write") == 0) {
            real_write = write_file_call;
            write_file_call = write_after_hold;
        }
        if (wcscmp(at, L"resume") == 0)
            before_child_resume_call = hold;
    }
    return launcher_main();
}
