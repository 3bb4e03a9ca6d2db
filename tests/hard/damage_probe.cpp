// Damage probe: a real launcher image (UCRT, the launcher's start-up and its
// real failure routines) that runs many attached-data variants in one
// process, each in the child role and then in the parent role:
//   hard_damage_probe --batch FILE --results FILE --work DIR
// The failure routines end a run as they end a launcher: with exit(2) or
// abort(). This image defines exit and abort itself, ahead of the runtime
// library, so that during a run they record how it ended and jump back to
// the loop; outside a run they end the process. Everything that the
// routines wrote to standard output and error is captured per run.
//
// Batch file: "QHDB", u32 count, then per variant u32 index, u32 length and
// the bytes. Results file, one record per event, written at once so that a
// crash or a hang leaves the records before it:
//   'B' u32 index, u8 role                          a run begins
//   'E' u32 index, u8 role, u8 end, u32 code, u8 remove_target_on_exit,
//       u8 target directory exists, blob out, blob err, wide full path,
//       wide dll path
//                                                    a run ended
//   'C' u32 exception code                          unhandled exception
//   'H'                                             a run took too long
//   'F'                                             all runs done
// Blobs are u32 length and bytes; wide strings u32 units and UTF-16LE.
// End: 0 the run returned, 1 exit, 2 abort.
#include <windows.h>

#include <stdint.h>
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
#include "platform/worker_threads.h"
#include "tests/support/exit_codes.h"
#include "tests/support/probe.h"

enum { END_RETURNED = 0, END_EXIT = 1, END_ABORT = 2 };
enum { ROLE_CHILD = 0, ROLE_PARENT = 1 };
// A run that takes longer than this is a hang.
enum { RUN_TIME_LIMIT_MS = 30000 };
static const DWORD HANG_EXIT_CODE = 0x48414e47;  // "HANG"

static HANDLE results;
static void *run_jump[5];
static volatile bool in_run;
static volatile int run_end;
static volatile int run_code_value;
static volatile LONG run_serial;

static void put(const void *data, DWORD size)
{
    DWORD written = 0;
    WriteFile(results, data, size, &written, nullptr);
}

static void put_u8(uint8_t value)
{
    put(&value, 1);
}

static void put_u32(uint32_t value)
{
    put(&value, 4);
}

static void put_blob(const void *data, uint32_t size)
{
    put_u32(size);
    if (size > 0)
        put(data, size);
}

static void put_wide(const wchar_t *text)
{
    put_blob(text, static_cast<uint32_t>(wcslen(text) * sizeof(wchar_t)));
}

extern "C" [[noreturn]] void __cdecl exit(int code)
{
    if (in_run) {
        in_run = false;
        run_end = END_EXIT;
        run_code_value = code;
        __builtin_longjmp(run_jump, 1);
    }
    fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
}

extern "C" [[noreturn]] void __cdecl abort()
{
    if (in_run) {
        in_run = false;
        run_end = END_ABORT;
        run_code_value = ABORT_EXIT;
        __builtin_longjmp(run_jump, 1);
    }
    TerminateProcess(GetCurrentProcess(), ABORT_EXIT);
    for (;;) {
    }
}

static LONG WINAPI record_crash(EXCEPTION_POINTERS *info)
{
    DWORD code = info->ExceptionRecord->ExceptionCode;
    put_u8('C');
    put_u32(code);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Ends the process when one run goes on for too long.
static DWORD WINAPI watchdog(void *)
{
    LONG seen = -1;
    DWORD since = GetTickCount();
    for (;;) {
        Sleep(250);
        LONG now = run_serial;
        if (now != seen) {
            seen = now;
            since = GetTickCount();
        } else if (in_run && GetTickCount() - since > RUN_TIME_LIMIT_MS) {
            put_u8('H');
            TerminateProcess(GetCurrentProcess(), HANG_EXIT_CODE);
        }
    }
}

// What the streams received since the last call.
struct Capture {
    const wchar_t *path;
    uint64_t offset;
};

static char captured[65536];

static uint32_t read_capture(Capture &capture)
{
    HANDLE file = CreateFileW(capture.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(capture.offset);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    DWORD got = 0;
    if (!ReadFile(file, captured, sizeof captured, &got, nullptr))
        got = 0;
    CloseHandle(file);
    capture.offset += got;
    return got;
}

// The unpacker keeps its lasting state in process-wide variables; each run
// starts from what a fresh process holds (making the next target directory
// lets go of what the last one held).
static void reset_unpacker_state(const wchar_t *target)
{
    application_dll_path[0] = L'\0';
    unpack_full_path[0] = L'\0';
    remove_target_on_exit = false;
    copy_to_buffer(target_directory, target, PATH_CAPACITY);
}

static void run_variant(const unsigned char *data, uint32_t length, bool child)
{
    if (__builtin_setjmp(run_jump) == 0) {
        in_run = true;
        run_end = END_RETURNED;
        run_code_value = 0;
        // The parent makes its target directory before it reads the data.
        DWORD made = child ? ERROR_SUCCESS : create_target_directory();
        if (made != ERROR_SUCCESS)
            fail_create_target_directory(made);
        open_attached_data_at(data, length);
        unpack_files(child);
        in_run = false;
    }
    // Whatever the run left, the decoder is released before the next one.
    close_attached_data();
}

static uint32_t take_u32(const unsigned char *&p)
{
    uint32_t value;
    memcpy(&value, p, 4);
    p += 4;
    return value;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    apply_runtime_setup();
    int argc = probe_argc();
    wchar_t **argv = probe_argv();
    const wchar_t *batch_path = nullptr, *results_path = nullptr, *work = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (wcscmp(argv[i], L"--batch") == 0)
            batch_path = argv[i + 1];
        else if (wcscmp(argv[i], L"--results") == 0)
            results_path = argv[i + 1];
        else if (wcscmp(argv[i], L"--work") == 0)
            work = argv[i + 1];
        else
            return PROBE_USAGE_EXIT;
    }
    if (batch_path == nullptr || results_path == nullptr || work == nullptr)
        return PROBE_USAGE_EXIT;

    results = CreateFileW(results_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (results == INVALID_HANDLE_VALUE)
        return 97;
    SetUnhandledExceptionFilter(record_crash);

    // The streams that the failure routines write to, as files of their own.
    static wchar_t out_path[PATH_CAPACITY], err_path[PATH_CAPACITY];
    _snwprintf(out_path, PATH_CAPACITY - 1, L"%ls\\stdout.txt", work);
    _snwprintf(err_path, PATH_CAPACITY - 1, L"%ls\\stderr.txt", work);
    if (_wfreopen(out_path, L"w", stdout) == nullptr || _wfreopen(err_path, L"w", stderr) == nullptr)
        return 96;
    setvbuf(stderr, nullptr, _IONBF, 0);
    Capture out = {out_path, 0}, err = {err_path, 0};

    uint64_t batch_length = 0;
    unsigned char *batch = probe_read_file(batch_path, batch_length);
    if (batch == nullptr || batch_length < 8 || memcmp(batch, "QHDB", 4) != 0)
        return 95;
    const unsigned char *p = batch + 4;
    uint32_t count = take_u32(p);

    CloseHandle(CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr));

    static wchar_t target[PATH_CAPACITY];
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t index = take_u32(p);
        uint32_t length = take_u32(p);
        // Its own copy, exactly as long as the data: reading past the end
        // is then reading past an allocation.
        unsigned char *data = static_cast<unsigned char *>(malloc(length ? length : 1));
        memcpy(data, p, length);
        p += length;
        // Deep enough that names climbing out with ".." (two levels at
        // most) stay in this variant's own directory.
        _snwprintf(target, PATH_CAPACITY - 1, L"%ls\\v%u\\d\\t", work, index);
        for (int role = ROLE_CHILD; role <= ROLE_PARENT; ++role) {
            put_u8('B');
            put_u32(index);
            put_u8(static_cast<uint8_t>(role));
            reset_unpacker_state(target);
            // Every table here is small, which the parent unpacks on its
            // own thread; every other variant it unpacks with a full pool
            // of workers, as a larger table would be. Both must end alike.
            unpack_workers_override = index % 2 == 1 ? WORKER_THREADS_MAX : 0;
            InterlockedIncrement(&run_serial);
            run_variant(data, length, role == ROLE_CHILD);
            fflush(stdout);
            put_u8('E');
            put_u32(index);
            put_u8(static_cast<uint8_t>(role));
            put_u8(static_cast<uint8_t>(run_end));
            put_u32(static_cast<uint32_t>(run_code_value));
            put_u8(remove_target_on_exit ? 1 : 0);
            put_u8(GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES ? 1 : 0);
            uint32_t got = read_capture(out);
            put_blob(captured, got);
            got = read_capture(err);
            put_blob(captured, got);
            put_wide(unpack_full_path);
            put_wide(application_dll_path);
        }
        free(data);
    }
    put_u8('F');
    CloseHandle(results);
    return 0;
}
