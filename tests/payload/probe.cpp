// Probe program: a real launcher image (UCRT, the launcher's start-up) whose
// entry runs only the unpacker, so that tests see its messages, streams,
// exit codes and files from outside.
//   payload_probe [--child] [--data FILE] --target DIR [--report FILE]
//                 [--write-fails CODE] [--write-fails-in NAME] [--short-write]
//                 [--workers N]
// --data unpacks FILE's bytes instead of the linked attached data. In the
// parent role the probe makes the target directory DIR first, as the
// parent does. --write-fails-in fails only the writes of files whose
// name (below the target) is NAME; --workers fixes the unpacker's pool.
// The report file receives, at any exit, the unpacker's
// lasting state.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/startup.h"
#include "payload/target_directory.h"
#include "payload/unpack.h"
#include "payload/unpack_pipeline.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"
#include "tests/support/probe.h"

static const wchar_t *report_path;
static DWORD write_error;
static bool short_write;
static const wchar_t *failing_name;

static void report(const wchar_t *format, ...)
{
    if (report_path == nullptr)
        return;
    wchar_t line[3 * PATH_CAPACITY];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, sizeof line / sizeof line[0] - 1, format, args);
    va_end(args);
    line[sizeof line / sizeof line[0] - 1] = L'\0';
    char bytes[4 * 3 * PATH_CAPACITY];
    int length = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, nullptr, nullptr);
    HANDLE file = CreateFileW(report_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (length > 1)
        WriteFile(file, bytes, length - 1, &written, nullptr);
    CloseHandle(file);
}

// Whether file is the one named failing_name below the target.
static bool is_failing_file(HANDLE file)
{
    wchar_t path[PATH_CAPACITY];
    DWORD length = GetFinalPathNameByHandleW(file, path, PATH_CAPACITY, FILE_NAME_NORMALIZED);
    size_t name = wcslen(failing_name);
    return length > name && length < PATH_CAPACITY && path[length - name - 1] == L'\\' &&
           _wcsicmp(path + length - name, failing_name) == 0;
}

static BOOL WINAPI failing_write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (failing_name != nullptr && !is_failing_file(file))
        return WriteFile(file, data, size, written, overlapped);
    if (short_write)
        return WriteFile(file, data, size - 1, written, overlapped);
    SetLastError(write_error);
    return FALSE;
}

static void report_state()
{
    report(L"remove_target_on_exit %d\napplication_dll_path %ls\n", remove_target_on_exit ? 1 : 0,
           application_dll_path);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    int argc = probe_argc();
    wchar_t **argv = probe_argv();
    bool child = false;
    const wchar_t *data_path = nullptr;
    const wchar_t *target = nullptr;
    for (int i = 1; i < argc; ++i) {
        bool more = i + 1 < argc;
        if (wcscmp(argv[i], L"--child") == 0)
            child = true;
        else if (wcscmp(argv[i], L"--short-write") == 0)
            short_write = true;
        else if (more && wcscmp(argv[i], L"--data") == 0)
            data_path = argv[++i];
        else if (more && wcscmp(argv[i], L"--target") == 0)
            target = argv[++i];
        else if (more && wcscmp(argv[i], L"--report") == 0)
            report_path = argv[++i];
        else if (more && wcscmp(argv[i], L"--write-fails") == 0)
            write_error = wcstoul(argv[++i], nullptr, 10);
        else if (more && wcscmp(argv[i], L"--write-fails-in") == 0)
            failing_name = argv[++i];
        else if (more && wcscmp(argv[i], L"--workers") == 0)
            unpack_workers_override = wcstoul(argv[++i], nullptr, 10);
        else
            return PROBE_USAGE_EXIT;
    }
    if (target == nullptr)
        return PROBE_USAGE_EXIT;
    copy_to_buffer(target_directory, target, PATH_CAPACITY);
    if (write_error != 0 || short_write)
        write_file_call = failing_write;
    atexit(report_state);
    if (!child) {
        DWORD made = create_target_directory();
        if (made != ERROR_SUCCESS)
            fail_create_target_directory(made);
    }

    if (data_path != nullptr) {
        uint64_t length = 0;
        unsigned char *data = probe_read_file(data_path, length);
        if (data == nullptr)
            return PROBE_SETUP_EXIT;
        open_attached_data_at(data, length);
    } else {
        open_attached_data();
    }
    unpack_files(child);
    if (!child)
        close_attached_data();
    return 0;
}
