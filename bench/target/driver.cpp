// The Windows-side benchmark driver: starts programs inside one Wine
// prefix (so no Wine start-up is counted), times them side by side and reads
// the memory figures of a running process. One line per measurement on
// standard output:
//   driver time RUNS WARMUPS (LABEL DELETE COMMAND)...
//     runs every command in turn (A B A B ...) RUNS times after WARMUPS
//     untimed rounds; each time covers start to exit and, unless DELETE is
//     "-", the deletion of the file DELETE afterwards. A LABEL ending in
//     "@N" runs its command on the first N processors only (its affinity,
//     set before its first thread runs; the launcher sizes its pool from
//     it). A DELETE of the form
//     "before:DIR" instead removes the directory DIR with everything in it
//     before each run, untimed (none there is fine): a first start every
//     time.
//     -> "run LABEL INDEX SECONDS EXIT_CODE"
//   driver memory RUNS (LABEL COMMAND)...
//     runs each command RUNS times, sampling GetProcessMemoryInfo of its
//     process every millisecond until it ends.
//     -> "mem LABEL INDEX PEAK_WORKING_SET PEAK_PRIVATE EXIT_CODE SAMPLES"
//     Each figure is the largest of all samples, its peak and its current
//     value alike: Windows keeps true peaks, but Wine reports the current
//     private bytes as PeakPagefileUsage, and nothing once the process is
//     gone.
// "{TEMP}" in a command or a path stands for the temporary directory,
// "{CACHE_DIR}" for the local application data folder.
#include <windows.h>

#include <psapi.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clock.h"
#include "tests/support/create_process.h"

static std::wstring temp_directory()
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring dir(buffer, n);
    while (!dir.empty() && dir.back() == L'\\')
        dir.pop_back();
    return dir;
}

static std::wstring cache_directory()
{
    wchar_t buffer[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buffer) != S_OK)
        return L"";
    return buffer;
}

static std::wstring expand(std::wstring text)
{
    static const std::wstring tokens[2] = {L"{TEMP}", L"{CACHE_DIR}"};
    static const std::wstring values[2] = {temp_directory(), cache_directory()};
    for (int i = 0; i < 2; ++i)
        for (size_t at; (at = text.find(tokens[i])) != std::wstring::npos;)
            text.replace(at, tokens[i].size(), values[i]);
    return text;
}

[[noreturn]] static void fail(const char *what, const std::wstring &about)
{
    printf("error %s: %ls (code %lu)\n", what, about.c_str(), GetLastError());
    fflush(stdout);
    exit(3);
}

// The processors a label asks for ("name@N"), or 0 for all.
static unsigned processors_of(const std::wstring &label)
{
    size_t at = label.rfind(L'@');
    return at == std::wstring::npos ? 0 : static_cast<unsigned>(wcstoul(label.c_str() + at + 1, nullptr, 10));
}

static PROCESS_INFORMATION start(const std::wstring &command, unsigned processors = 0)
{
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    DWORD flags = processors != 0 ? CREATE_SUSPENDED : 0;
    BOOL started = create_process(nullptr, line.data(), TRUE, flags, nullptr, nullptr, &startup, &process);
    if (!started)
        fail("cannot start", command);
    if (processors != 0) {
        DWORD_PTR mask = processors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << processors) - 1;
        if (!SetProcessAffinityMask(process.hProcess, mask))
            fail("cannot set the affinity of", command);
        ResumeThread(process.hThread);
    }
    CloseHandle(process.hThread);
    return process;
}

static DWORD finish(PROCESS_INFORMATION &process)
{
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        code = 0xffffffff;
    CloseHandle(process.hProcess);
    return code;
}

// dir and everything below it; true when it is gone (or was never there).
static bool remove_tree(const std::wstring &dir)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = dir + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = remove_tree(path) && ok;
        else
            ok = DeleteFileW(path.c_str()) && ok;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return RemoveDirectoryW(dir.c_str()) && ok;
}

static const wchar_t before_prefix[] = L"before:";

struct Job {
    std::wstring label, remove, command;
};

static int time_jobs(int runs, int warmups, const std::vector<Job> &jobs)
{
    for (int round = -warmups; round < runs; ++round) {
        for (const Job &job : jobs) {
            bool before = job.remove.rfind(before_prefix, 0) == 0;
            if (before && !remove_tree(job.remove.substr(wcslen(before_prefix))))
                fail("cannot remove", job.remove);
            double t0 = now();
            PROCESS_INFORMATION process = start(job.command, processors_of(job.label));
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = finish(process);
            if (!before && job.remove != L"-" && !DeleteFileW(job.remove.c_str()))
                fail("cannot delete", job.remove);
            double seconds = now() - t0;
            if (round >= 0)
                printf("run %ls %d %.6f %lu\n", job.label.c_str(), round, seconds, code);
            fflush(stdout);
        }
    }
    return 0;
}

static int measure_memory(int runs, const std::vector<Job> &jobs)
{
    for (int round = 0; round < runs; ++round) {
        for (const Job &job : jobs) {
            PROCESS_INFORMATION process = start(job.command);
            SIZE_T peak_ws = 0, peak_private = 0;
            int samples = 0;
            for (bool ended = false; !ended;) {
                ended = WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0;
                // After the end this is Windows' own peak; Wine answers with
                // zeros or with the last current values, which the maximum
                // takes in its stride.
                PROCESS_MEMORY_COUNTERS_EX counters = {};
                counters.cb = sizeof counters;
                if (!GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                                          sizeof counters))
                    continue;
                ++samples;
                peak_ws = std::max(peak_ws, std::max(counters.PeakWorkingSetSize, counters.WorkingSetSize));
                peak_private = std::max(peak_private, std::max(counters.PeakPagefileUsage, counters.PagefileUsage));
            }
            DWORD code = finish(process);
            printf("mem %ls %d %llu %llu %lu %d\n", job.label.c_str(), round,
                   static_cast<unsigned long long>(peak_ws), static_cast<unsigned long long>(peak_private), code,
                   samples);
            fflush(stdout);
        }
    }
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc >= 4 && wcscmp(argv[1], L"time") == 0 && (argc - 4) % 3 == 0) {
        std::vector<Job> jobs;
        for (int i = 4; i < argc; i += 3)
            jobs.push_back({argv[i], expand(argv[i + 1]), expand(argv[i + 2])});
        return time_jobs(_wtoi(argv[2]), _wtoi(argv[3]), jobs);
    }
    if (argc >= 3 && wcscmp(argv[1], L"memory") == 0 && (argc - 3) % 2 == 0) {
        std::vector<Job> jobs;
        for (int i = 3; i < argc; i += 2)
            jobs.push_back({argv[i], L"-", expand(argv[i + 1])});
        return measure_memory(_wtoi(argv[2]), jobs);
    }
    fprintf(stderr, "usage: driver time RUNS WARMUPS (LABEL DELETE COMMAND)... | memory RUNS (LABEL COMMAND)...\n");
    return 2;
}
