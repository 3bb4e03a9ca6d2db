/*
 * Runs a program with its standard streams tied to temporary files and collects what it leaves
 * behind. start_program builds the command line and environment, opens the three files and
 * launches; the StartedProgram it returns carries the handles and paths to finish_program, which
 * waits, reads the output and releases everything. run_program joins the two and repeats a run
 * that child_launch_hiccup recognises. The remaining functions convert text and handle files and
 * directories, partly for those runs and partly for tests directly.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"

// Backslashes are special to the splitting rules only in front of a quote, so they are counted and
// held back until the next character shows how many to write.
static std::wstring quote_argument(const std::wstring &arg)
{
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each held backslash is doubled and one more escapes the quote: for a\"b
        // the count is 1, so three backslashes and the quote are written. Before other characters
        // the count goes out unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring widen(const std::string &utf8)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    // Otherwise the first call measures and the second fills; with the length given, no terminator
    // is counted.
    if (utf8.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string narrow(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring wine_path(const std::string &unix_path)
{
    // Expects an absolute path: /tmp/a becomes Z:\tmp\a.
    std::wstring out = L"Z:" + widen(unix_path);
    for (wchar_t &c : out)
        if (c == L'/')
            c = L'\\';
    return out;
}

static HANDLE temp_file_handle(std::wstring &path)
{
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // With 0 as the number the system picks an unused name and creates the file to claim it; the
    // open below then reuses that file.
    GetTempFileNameW(dir, L"qlt", 0, name);
    path = name;
    // Marked inheritable, so the started program can use the handle as a standard stream.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    // The wide sharing lets read_file open the same file while the program is still writing to it.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

static std::string read_back(HANDLE file)
{
    std::string out;
    // A handle the program inherited shares its file position with this one, which therefore
    // stands where the program stopped writing; reading has to begin at the start again.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    return out;
}

// The test's environment block with the requested changes.
static std::wstring environment_block(const RunOptions &options)
{
    std::map<std::wstring, std::wstring> vars;
    wchar_t *env = GetEnvironmentStringsW();
    for (wchar_t *p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        // The search skips the first character because Windows keeps entries whose names begin
        // with an equals sign: "=C:=C:\work" has the name "=C:" and the value "C:\work".
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos)
            continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(env);
    // Windows ignores case in variable names but the map does not, so each spelling is compared
    // and erased. Removal comes before setting: a name in both lists ends up set.
    for (const std::wstring &name : options.unset_env)
        for (auto it = vars.begin(); it != vars.end();)
            it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
    for (const auto &kv : options.set_env) {
        // Drops other spellings first, or setting PATH would leave an inherited Path beside it.
        for (auto it = vars.begin(); it != vars.end();)
            it = _wcsicmp(it->first.c_str(), kv.first.c_str()) == 0 ? vars.erase(it) : std::next(it);
        vars[kv.first] = kv.second;
    }
    // Each entry ends with a null and one more closes the block: A=1, null, B=2, null, null.
    std::wstring block;
    for (const auto &kv : vars) {
        block += kv.first + L"=" + kv.second;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A failed launch is recorded as a test failure and leaves process null. finish_program must be
// called even then, because the three temporary files are already open.
StartedProgram start_program(const std::wstring &program, const std::vector<std::wstring> &args,
                             const RunOptions &options)
{
    StartedProgram started;
    started.timeout_ms = options.timeout_ms;
    std::wstring command = options.raw_command_line;
    if (command.empty()) {
        command = quote_argument(program);
        for (const std::wstring &arg : args)
            command += L" " + quote_argument(arg);
    }
    started.out = temp_file_handle(started.out_path);
    started.err = temp_file_handle(started.err_path);
    started.in = temp_file_handle(started.in_path);
    DWORD written = 0;
    WriteFile(started.in, options.stdin_text.data(), static_cast<DWORD>(options.stdin_text.size()), &written,
              nullptr);
    // The program inherits this file position, so without the rewind it would find its input
    // already at the end.
    SetFilePointer(started.in, 0, nullptr, FILE_BEGIN);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Without handles the flag stays set and the three fields stay null; inheritance is switched
    // off in the call below as well.
    if (!options.no_std_handles) {
        si.hStdInput = started.in;
        si.hStdOutput = started.out;
        si.hStdError = started.err;
    }
    std::wstring block = environment_block(options);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets a modifiable, terminated copy.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    BOOL ok = create_process(
        program.c_str(), line.data(), !options.no_std_handles, CREATE_UNICODE_ENVIRONMENT | (options.detached ? DETACHED_PROCESS : CREATE_NO_WINDOW),
        &block[0], options.current_directory.empty() ? nullptr : options.current_directory.c_str(), &si, &pi);
    if (!ok) {
        ADD_FAILURE() << "CreateProcessW failed for " << narrow(program) << ": " << GetLastError();
    } else {
        CloseHandle(pi.hThread);
        // Kept open for finish_program, which needs it for the wait and the exit code.
        started.process = pi.hProcess;
        started.pid = pi.dwProcessId;
    }
    return started;
}

std::string output_so_far(const StartedProgram &started)
{
    // Opening by path gives this reader a file position of its own; seeking in started.out would
    // move the one the running program writes at.
    return read_file(started.out_path);
}

// To be called once for each start, since it closes the handles and deletes the files behind them.
RunResult finish_program(StartedProgram &started)
{
    RunResult result;
    if (started.process == nullptr) {
        // Stands for a program that never started; its output is then read back as empty.
        result.exit_code = 0xFFFFFFFF;
    } else {
        if (WaitForSingleObject(started.process, started.timeout_ms) != WAIT_OBJECT_0) {
            result.timed_out = true;
            TerminateProcess(started.process, 0xDEAD);
            // Termination may still be under way when the call returns, so this waits for the end,
            // five seconds at most, before the exit code is read.
            WaitForSingleObject(started.process, 5000);
        }
        GetExitCodeProcess(started.process, &result.exit_code);
        CloseHandle(started.process);
        started.process = nullptr;
    }
    result.out = read_back(started.out);
    result.err = read_back(started.err);
    for (HANDLE h : {started.out, started.err, started.in})
        CloseHandle(h);
    for (const std::wstring &path : {started.out_path, started.err_path, started.in_path})
        DeleteFileW(path.c_str());
    return result;
}

bool child_launch_hiccup(const RunResult &result)
{
    // Built once, then compared with the whole error output: one extra byte or another exit code
    // makes the run an ordinary result.
    static const std::string line =
        crlf("Error, couldn't launch child ([Error 1359] " + system_text(ERROR_INTERNAL_ERROR) + ")\n");
    return result.exit_code == FAILURE_EXIT && result.err == line;
}

// Every attempt has fresh temporary files, and the pause comes only between attempts. If the last
// one hiccups too, its result is returned as it is.
RunResult run_program(const std::wstring &program, const std::vector<std::wstring> &args, const RunOptions &options)
{
    RunResult result;
    for (int attempt = 0; attempt < TRANSIENT_ATTEMPTS; ++attempt) {
        if (attempt > 0)
            Sleep(TRANSIENT_PAUSE_MS);
        StartedProgram started = start_program(program, args, options);
        result = finish_program(started);
        if (!child_launch_hiccup(result))
            break;
    }
    return result;
}

std::wstring temp_directory()
{
    wchar_t temp[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, temp) == 0)
        return std::wstring();
    std::wstring text = temp;
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

std::wstring make_temp_directory(const wchar_t *prefix)
{
    // Counts on through all calls, so names differ within the process while the process id
    // separates concurrent ones. A directory left by an earlier process with the same id only
    // moves the loop to the next number.
    static unsigned counter = 0;
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    for (;;) {
        wchar_t name[MAX_PATH];
        swprintf(name, MAX_PATH, L"%lsqt_%ls_%lu_%u", dir, prefix, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryW(name, nullptr))
            return name;
        // Other errors would come back with every number, so they end the loop with an empty path.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::wstring();
    }
}

bool path_exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that can't be opened and an empty file look the same to the caller.
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string out = read_back(file);
    CloseHandle(file);
    return out;
}

void write_file(const std::wstring &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void remove_test_tree(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Windows refuses to delete a read-only entry, so the attribute goes first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // A directory that is a reparse point is not entered, since its contents may lie outside the
    // tree; the branch below removes just the link.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    remove_test_tree(path + L"\\" + name);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        // Works only on an empty directory, hence after the children.
        RemoveDirectoryW(path.c_str());
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

// Names come in the order the system lists them, unsorted; a directory that can't be listed gives
// none.
std::vector<std::wstring> directory_names(const std::wstring &directory)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::wstring directory_of(const std::wstring &path)
{
    size_t slash = path.rfind(L'\\');
    // Z:\a\b gives Z:\a; forward slashes do not count.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string system_text(DWORD code)
{
    wchar_t *text = nullptr;
    // The system allocates the buffer and stores its address in text, which explains the cast and
    // the LocalFree below. Placeholders stay as written because no arguments are supplied.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (n == 0 || text == nullptr)
        return std::string();
    std::wstring wide = text;
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n'))
        wide.pop_back();
    return narrow(wide);
}
