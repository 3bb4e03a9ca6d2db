#include "tests/hard/hard_support.h"

#include <stdio.h>

#include <algorithm>

#include "tests/support/process.h"

namespace {

std::wstring quote(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring environment_with(const std::map<std::wstring, std::wstring> &changes)
{
    std::map<std::wstring, std::wstring> vars;
    wchar_t *env = GetEnvironmentStringsW();
    for (wchar_t *p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(env);
    for (const auto &change : changes) {
        for (auto it = vars.begin(); it != vars.end();)
            it = _wcsicmp(it->first.c_str(), change.first.c_str()) == 0 ? vars.erase(it) : std::next(it);
        vars[change.first] = change.second;
    }
    std::wstring block;
    for (const auto &kv : vars) {
        block += kv.first + L"=" + kv.second;
        block += L'\0';
    }
    return block + L'\0';
}

HANDLE capture_file(std::wstring &path)
{
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"qhc", 0, name);
    path = name;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string read_back(HANDLE file)
{
    std::string out;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    return out;
}

void list_into(const std::wstring &root, const std::wstring &relative, std::vector<std::wstring> &out)
{
    WIN32_FIND_DATAW data;
    std::wstring dir = relative.empty() ? root : root + L"\\" + relative;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            list_into(root, path, out);
        else
            out.push_back(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

StartedProcess start_process(const ProcessSpec &spec)
{
    StartedProcess started;
    std::wstring command = quote(spec.program);
    for (const std::wstring &arg : spec.args)
        command += L" " + quote(arg);
    started.out = capture_file(started.out_path);
    started.err = capture_file(started.err_path);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = started.out;
    si.hStdError = started.err;
    std::wstring block = environment_with(spec.set_env);
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(spec.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &block[0], nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        started.process = pi.hProcess;
    }
    return started;
}

ProcessOutcome finish_process(StartedProcess &started, DWORD timeout_ms)
{
    ProcessOutcome outcome;
    if (started.process != nullptr) {
        outcome.started = true;
        if (WaitForSingleObject(started.process, timeout_ms) != WAIT_OBJECT_0) {
            outcome.timed_out = true;
            TerminateProcess(started.process, 0xdead);
            WaitForSingleObject(started.process, 10000);
        }
        GetExitCodeProcess(started.process, &outcome.exit_code);
        CloseHandle(started.process);
        started.process = nullptr;
    }
    outcome.out = read_back(started.out);
    outcome.err = read_back(started.err);
    CloseHandle(started.out);
    CloseHandle(started.err);
    DeleteFileW(started.out_path.c_str());
    DeleteFileW(started.err_path.c_str());
    return outcome;
}

std::vector<ProcessOutcome> run_all(const std::vector<ProcessSpec> &specs, size_t parallel)
{
    std::vector<ProcessOutcome> outcomes(specs.size());
    struct Running {
        size_t index;
        StartedProcess started;
        DWORD since;
    };
    std::vector<Running> running;
    size_t next = 0;
    while (next < specs.size() || !running.empty()) {
        while (running.size() < std::min<size_t>(parallel, MAXIMUM_WAIT_OBJECTS) && next < specs.size()) {
            Running r = {next, start_process(specs[next]), GetTickCount()};
            if (r.started.process == nullptr) {
                outcomes[next] = finish_process(r.started, 0);
            } else {
                running.push_back(r);
            }
            ++next;
        }
        if (running.empty())
            continue;
        std::vector<HANDLE> handles;
        for (const Running &r : running)
            handles.push_back(r.started.process);
        DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 1000);
        for (size_t i = 0; i < running.size();) {
            Running &r = running[i];
            bool done = (woke - WAIT_OBJECT_0) == i || WaitForSingleObject(r.started.process, 0) == WAIT_OBJECT_0;
            bool late = GetTickCount() - r.since > specs[r.index].timeout_ms;
            if (done || late) {
                outcomes[r.index] = finish_process(r.started, done ? INFINITE : 0);
                running.erase(running.begin() + i);
                woke = WAIT_TIMEOUT;
            } else {
                ++i;
            }
        }
    }
    return outcomes;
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
    if (n == 0 || n >= 64)
        return fallback;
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

std::vector<std::wstring> list_tree_files(const std::wstring &root)
{
    std::vector<std::wstring> out;
    list_into(root, L"", out);
    return out;
}

std::vector<std::wstring> list_directory(const std::wstring &dir)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            out.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return out;
}

std::wstring fresh_work_directory(const std::wstring &root, const wchar_t *tag)
{
    for (size_t cut = root.find(L'\\', 3); cut != std::wstring::npos; cut = root.find(L'\\', cut + 1))
        CreateDirectoryW(root.substr(0, cut).c_str(), nullptr);
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring dir = root + L"\\" + tag + L"_" + std::to_wstring(GetCurrentProcessId());
    remove_test_tree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}
