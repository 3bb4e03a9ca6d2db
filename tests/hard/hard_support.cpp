/*
 * Runs batches of child processes side by side and supplies the small number, text and directory
 * helpers used around them. The batch runner keeps a window of started programs, refills it from
 * retries and then new specs, and waits in short slices so that exits and time bounds are both
 * noticed. Results are stored by spec index, so their order doesn't depend on which process ends
 * first.
 */
#include "tests/hard/hard_support.h"

#include <stdio.h>

#include <algorithm>

#include "tests/support/process.h"

// parallel must be at least 1, since with 0 nothing starts and the loop can't end. A program that
// can't be started gets exit code 0xffffffff and isn't retried.
std::vector<RunResult> run_all(const std::vector<ProcessSpec> &specs, size_t parallel)
{
    std::vector<RunResult> results(specs.size());
    struct Running {
        size_t index;
        StartedProgram started;
        DWORD since;
    };
    std::vector<Running> running;
    std::vector<int> attempts(specs.size(), 0);
    std::vector<size_t> again;  // runs to make again, before the next new one
    size_t next = 0;
    while (next < specs.size() || !again.empty() || !running.empty()) {
        // One wait call takes at most MAXIMUM_WAIT_OBJECTS handles, so the window is capped there
        // too.
        while (running.size() < std::min<size_t>(parallel, MAXIMUM_WAIT_OBJECTS) &&
               (next < specs.size() || !again.empty())) {
            size_t index = next;
            if (again.empty()) {
                ++next;
            } else {
                index = again.back();
                again.pop_back();
            }
            const ProcessSpec &spec = specs[index];
            ++attempts[index];
            Running r = {index, start_program(spec.program, spec.args, spec.options), GetTickCount()};
            if (r.started.process == nullptr)
                results[index].exit_code = 0xffffffff;
            else
                running.push_back(r);
        }
        // Every start in this round failed, and a wait needs at least one handle.
        if (running.empty())
            continue;
        std::vector<HANDLE> handles;
        for (const Running &r : running)
            handles.push_back(r.started.process);
        // The 500 ms limit brings the loop back to check time bounds even when nothing exits.
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 500);
        for (size_t i = 0; i < running.size();) {
            Running &r = running[i];
            bool done = WaitForSingleObject(r.started.process, 0) == WAIT_OBJECT_0;
            // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
            if (!done && GetTickCount() - r.since < r.started.timeout_ms) {
                ++i;
                continue;
            }
            // Over its time: finish_program ends it and marks it.
            if (!done)
                r.started.timeout_ms = 0;
            results[r.index] = finish_program(r.started);
            // A retry later overwrites this result; after TRANSIENT_ATTEMPTS starts the last one
            // stands.
            if (child_launch_hiccup(results[r.index]) && attempts[r.index] < TRANSIENT_ATTEMPTS)
                again.push_back(r.index);
            running.erase(running.begin() + i);
        }
    }
    return results;
}

size_t parallel_runs()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return std::min<size_t>(8, std::max<size_t>(2, info.dwNumberOfProcessors));
}

uint64_t environment_number(const wchar_t *name, uint64_t fallback)
{
    wchar_t value[64];
    DWORD n = GetEnvironmentVariableW(name, value, 64);
    // A value too long for the buffer returns the size needed, hence the upper check.
    if (n == 0 || n >= 64)
        return fallback;
    // Base 0 takes 0x10 as 16 and 010 as 8; text that isn't a number gives 0, not fallback.
    return _wcstoui64(value, nullptr, 0);
}

std::wstring lower_case(const std::wstring &text)
{
    std::wstring out = text;
    for (wchar_t &c : out)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
}

std::string hex_code(uint32_t code)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "0x%08x", code);
    return buffer;
}

std::string printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // The backslash is escaped too, as \x5c, so that a literal one can't be mistaken for an
        // escape.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    return out;
}

std::wstring fresh_work_directory(const std::wstring &root, const wchar_t *tag)
{
    // The search starts past a drive prefix such as C:\, so C:\a\b creates C:\a here and C:\a\b
    // below. Directories that already exist just make the call fail, which is ignored.
    for (size_t cut = root.find(L'\\', 3); cut != std::wstring::npos; cut = root.find(L'\\', cut + 1))
        CreateDirectoryW(root.substr(0, cut).c_str(), nullptr);
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring dir = root + L"\\" + tag + L"_" + std::to_wstring(GetCurrentProcessId());
    // Process IDs are reused, so an earlier run may have left a tree under this name.
    remove_test_tree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}
