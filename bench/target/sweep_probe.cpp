// Linked into a launcher image in place of its entry: times the parent's
// sweep of TEMP for stale target directories, with none there and with 200
// stale trees (a DLL and a data file in a subfolder each, of a process id
// that no process has), side by side in one process. Its TEMP is a folder
// of its own below the real one. Prints one line:
//   sweep load S none S kept S removed S kept-taken N removed-taken N
// load is the first lookup of the security calls the sweep makes (in
// kernelbase, loaded already), which a parent pays once, at the first
// candidate; it is made first and timed apart.
// kept sweeps as an elevated token on a system that keeps labels (the
// override 1): it takes no directory without the High label, so it opens
// and checks all 200 and keeps them (under Wine, which keeps no label, the
// launcher itself would take them); removed sweeps as an unelevated token,
// which renames and removes all 200. What is left is removed again,
// untimed.
//   sweep-probe forward | reverse   the order of the three measures
#include <windows.h>

#include <wchar.h>

#include "child/cleanup.h"
#include "child/remove_tree.h"
#include "child/sweep.h"
#include "launcher/startup.h"
#include "platform/system_library.h"

#include "clock.h"
#include "probe.h"

enum { STALE_TREES = 200 };

static wchar_t temp[MAX_PATH + 64];

static void write_small_file(const wchar_t *path, const char *text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr))
        fail("cannot write a stale tree's file");
    CloseHandle(file);
}

static void make_stale_trees()
{
    for (int i = 0; i < STALE_TREES; ++i) {
        wchar_t path[MAX_PATH + 128];
        swprintf(path, MAX_PATH + 128, L"%lsonefile_4000000000_%06d_AAAAAAAAAAA", temp, i);
        wchar_t sub[MAX_PATH + 160], file[MAX_PATH + 192];
        swprintf(sub, MAX_PATH + 160, L"%ls\\data", path);
        if (!CreateDirectoryW(path, nullptr) || !CreateDirectoryW(sub, nullptr))
            fail("cannot make a stale tree");
        swprintf(file, MAX_PATH + 192, L"%ls\\main.dll", path);
        write_small_file(file, "dll");
        swprintf(file, MAX_PATH + 192, L"%ls\\payload.txt", sub);
        write_small_file(file, "payload");
    }
}

// Everything in the probe's TEMP goes, untimed.
static void empty_temp()
{
    wchar_t pattern[MAX_PATH + 64];
    swprintf(pattern, MAX_PATH + 64, L"%ls*", temp);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern, &data);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
            continue;
        wchar_t path[MAX_PATH + 320];
        swprintf(path, MAX_PATH + 320, L"%ls%ls", temp, data.cFileName);
        remove_tree(path);
    } while (FindNextFileW(search, &data));
    FindClose(search);
}

static double none_seconds, kept_seconds, removed_seconds;
static int kept_taken, removed_taken;

static double timed_sweep(int elevation_override, int *taken)
{
    sweep_elevation_override = elevation_override;
    double t0 = now();
    int n = sweep_stale_directories();
    double seconds = now() - t0;
    if (taken != nullptr)
        *taken = n;
    return seconds;
}

static void measure_none()
{
    empty_temp();
    none_seconds = timed_sweep(-1, nullptr);
}

static void measure_kept()
{
    empty_temp();
    make_stale_trees();
    kept_seconds = timed_sweep(1, &kept_taken);
}

static void measure_removed()
{
    empty_temp();
    make_stale_trees();
    removed_seconds = timed_sweep(0, &removed_taken);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    const wchar_t *mode = argument(1, L"forward");
    double t0 = now();
    if (system_function(L"kernelbase.dll", "GetKernelObjectSecurity") == nullptr)
        fail("no GetKernelObjectSecurity");
    double load_seconds = now() - t0;

    wchar_t real_temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, real_temp);
    if (n == 0 || n > MAX_PATH)
        fail("no temporary directory");
    swprintf(temp, MAX_PATH + 64, L"%lsquelta-bench-sweep-%lu\\", real_temp, GetCurrentProcessId());
    if (!CreateDirectoryW(temp, nullptr))
        fail("cannot make the probe's TEMP");
    SetEnvironmentVariableW(L"TEMP", temp);
    SetEnvironmentVariableW(L"TMP", temp);
    if (wcscmp(mode, L"forward") == 0) {
        measure_none();
        measure_kept();
        measure_removed();
    } else if (wcscmp(mode, L"reverse") == 0) {
        measure_removed();
        measure_kept();
        measure_none();
    } else {
        fail("unknown mode");
    }
    empty_temp();
    RemoveDirectoryW(temp);

    char line[256];
    snprintf(line, sizeof line, "sweep load %.6f none %.6f kept %.6f removed %.6f kept-taken %d removed-taken %d\n",
             load_seconds, none_seconds, kept_seconds, removed_seconds, kept_taken, removed_taken);
    print(line);
    return 0;
}
