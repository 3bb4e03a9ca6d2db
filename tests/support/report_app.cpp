// The test application (main.dll) of every end-to-end test. Its run_code
// reports what it was given and what it sees, then does what the test asks.
// It is steered through environment variables only, so that the argument
// vector stays the test's own (named TESTAPP_*: Wine leaves Unix variables
// named QT_* out of a Windows process's environment, and a test script
// sets these from the Unix side):
//   TESTAPP_REPORT  the report file (nothing is reported without it)
//   TESTAPP_EXIT    the value to return (any 32-bit number, wcstoul base 0)
//   TESTAPP_ECHO    copy standard input to standard output behind "out:",
//                   then write "err:line\n" to standard error
//   TESTAPP_LOAD    DLL names separated by ";": each is loaded with a plain
//                   LoadLibraryW and reported as load.NAME = the file that
//                   was loaded, or "error CODE"
//   TESTAPP_LIST    list every file below the DLL's directory (file.* below)
//   TESTAPP_LEAVE   leave files in the DLL's directory for the clean-up: a
//                   read-only file left\readonly.txt, a read-only hidden
//                   directory left\kept with a read-only file in it, and
//                   nested directories left\deep\... until the deepest
//                   path is at least TESTAPP_LEAVE units long, with a
//                   read-only file at the bottom (made through "\\?\"
//                   paths); reported as leave=made or leave=error CODE
//   TESTAPP_MODE    "wait": return only once the file TESTAPP_GO exists
//     "ignore-ctrl-c": ignore CTRL_C_EVENT, wait for TESTAPP_GO, raise the
//       event for the whole console, then sleep on (makes the file
//       TESTAPP_GO.ctrl-c when the event reaches it, TESTAPP_GO.woke should
//       it ever wake)
//     "ctrl-c-exit": return TESTAPP_EXIT once CTRL_C_EVENT has come (within
//       a minute), not ended by it
//     "spawn": start TESTAPP_SPAWN with the argument "forever" as a detached
//       process, report its id as spawned_pid, then wait for TESTAPP_GO like
//       "wait"
//     "reenter": start the launcher (argv[0]) again with the arguments
//       "nested" and "second arg"; TESTAPP_MODE, TESTAPP_REPORT, TESTAPP_EXIT
//       and QUELTA_ONEFILE_RANDOM and _TIME_US are taken from
//       TESTAPP_NESTED_MODE, _REPORT, _EXIT, _RANDOM and _TIME_US where
//       given, TESTAPP_NESTED_PARENT_PREFIX is put in front of
//       QUELTA_ONEFILE_PARENT, and the two variables a
//       parent publishes for its application are removed; report its exit
//       code as nested_exit and what the data file data\payload.txt, changed
//       to "changed" before, holds afterwards as data_after_nested
//     "chain": start the launcher (argv[0]) again as a parent of its own
//       (QUELTA_ONEFILE_PARENT removed), its report in
//       TESTAPP_CHAIN_DIR\level<N+1>.bin, N the nesting depth this run sees;
//       report its exit code as nested_exit
//
// The report: UTF-8 lines "KEY=VALUE\n", the last one "end". Every UTF-16
// code unit is carried: a backslash is written "\\"; a code unit below
// U+0020, U+007F, a surrogate without its pair and (in a key) "=" are
// written "\uXXXX" (four hex digits); everything else is plain UTF-8.
// Keys, in this order:
//   shell32      "loaded" or "not loaded": whether the launcher loaded
//                SHELL32 into the process (this DLL loads it only after
//                asking, for the split below)
//   advapi32     "loaded" or "not loaded": whether ADVAPI32 was in the
//                process before this DLL, so loaded by the launcher (the
//                bcrypt this DLL imports brings it in under Wine)
//   modules_before  the file names of the modules before this DLL, in
//                lower case, each followed by ";": the launcher and what
//                it loaded
//   dll_path     the path run_code was given; module: the file this DLL
//                was loaded from
//   argc, argv.N the vector run_code was given
//   split.N, split.count  CommandLineToArgvW's split of the command line
//   command_line, cwd, pid, parent_pid
//   dependency   the value of the imported DLL (only in the variant built
//                with REPORT_APP_DEPENDENCY, see tests/child)
//   env.NAME     the launcher's variables, only those that are set
//   directory_long  the long form of QUELTA_ONEFILE_DIRECTORY (published
//                in its short form), when it is set
//   load.NAME    see TESTAPP_LOAD
//   file.PATH    "SIZE SHA256" of each file (PATH relative, with "\"), or
//                "SIZE unreadable"; list_error=DIRECTORY when one can't be
//                listed
//   nested_exit, data_after_nested, spawned_pid  see TESTAPP_MODE
//   leave        see TESTAPP_LEAVE
// Only kernel32, bcrypt (for the listing's hashes) and the C runtime are
// imported; SHELL32 is loaded at run time.
#include <windows.h>

#include <stdlib.h>
#include <tlhelp32.h>
#include <wchar.h>

#include "tests/support/create_process.h"
#include "tests/support/sha256.h"

#ifdef REPORT_APP_DEPENDENCY
extern "C" __declspec(dllimport) int fixture_dependency_value();
#endif

static HANDLE report = INVALID_HANDLE_VALUE;
static char line[6 * 65536 + 16];

// Appends text escaped as the header says; in_key also escapes "=".
static size_t escape(size_t at, const wchar_t *text, bool in_key)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; text[i] != L'\0' && at < sizeof line - 16; ++i) {
        unsigned c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            unsigned point = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            line[at++] = static_cast<char>(0xF0 | point >> 18);
            line[at++] = static_cast<char>(0x80 | (point >> 12 & 0x3F));
            line[at++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
            line[at++] = static_cast<char>(0x80 | (point & 0x3F));
        } else if (c == L'\\') {
            line[at++] = '\\';
            line[at++] = '\\';
        } else if (high || low || c < 0x20 || c == 0x7F || (in_key && c == L'=')) {
            line[at++] = '\\';
            line[at++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                line[at++] = digits[c >> shift & 15];
        } else if (c < 0x80) {
            line[at++] = static_cast<char>(c);
        } else if (c < 0x800) {
            line[at++] = static_cast<char>(0xC0 | c >> 6);
            line[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            line[at++] = static_cast<char>(0xE0 | c >> 12);
            line[at++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            line[at++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return at;
}

// One line, written at once, so that a test reading while the application
// runs sees whole lines only (the reader drops a last line without its
// line feed).
static void put(const wchar_t *key, const wchar_t *value)
{
    size_t at = escape(0, key, true);
    line[at++] = '=';
    at = escape(at, value, false);
    line[at++] = '\n';
    DWORD written = 0;
    WriteFile(report, line, static_cast<DWORD>(at), &written, nullptr);
}

static void put_number(const wchar_t *key, unsigned long value)
{
    wchar_t text[32];
    swprintf(text, 32, L"%lu", value);
    put(key, text);
}

static void put_indexed(const wchar_t *prefix, int index, const wchar_t *value)
{
    wchar_t key[64];
    swprintf(key, 64, L"%ls.%d", prefix, index);
    put(key, value);
}

// Absent variables stay absent, not empty.
static bool get_env(const wchar_t *name, wchar_t *value, DWORD capacity)
{
    DWORD length = GetEnvironmentVariableW(name, value, capacity);
    return length > 0 && length < capacity;
}

static void put_env(const wchar_t *name)
{
    static wchar_t value[32768];
    wchar_t key[128];
    swprintf(key, 128, L"env.%ls", name);
    if (get_env(name, value, 32768))
        put(key, value);
}

static bool exists(const wchar_t *path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

static void wait_for(const wchar_t *path)
{
    for (int i = 0; i < 2400 && !exists(path); ++i)
        Sleep(50);
}

static DWORD parent_process_id()
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// Whether a module of this name comes before this DLL in the process's
// modules, which the system lists in the order they were loaded (a DLL
// before the imports it brings in).
static bool loaded_before(HMODULE self, const wchar_t *name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    MODULEENTRY32W entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Module32FirstW(snapshot, &entry); more && entry.hModule != self && !found;
         more = Module32NextW(snapshot, &entry))
        found = CompareStringOrdinal(entry.szModule, -1, name, -1, TRUE) == CSTR_EQUAL;
    CloseHandle(snapshot);
    return found;
}

// The names of the modules before this DLL, each with ";" behind it.
static void modules_before(HMODULE self, wchar_t *list, size_t capacity)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    MODULEENTRY32W entry;
    entry.dwSize = sizeof entry;
    list[0] = L'\0';
    for (BOOL more = Module32FirstW(snapshot, &entry); more && entry.hModule != self;
         more = Module32NextW(snapshot, &entry)) {
        _wcslwr(entry.szModule);
        wcsncat(list, entry.szModule, capacity - wcslen(list) - 1);
        wcsncat(list, L";", capacity - wcslen(list) - 1);
    }
    CloseHandle(snapshot);
}

// CommandLineToArgvW through SHELL32 loaded here, after the report said
// whether the launcher had loaded it.
static void put_split()
{
    typedef wchar_t **(WINAPI * split_function)(const wchar_t *, int *);
    HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    split_function split_line = shell32 != nullptr ? reinterpret_cast<split_function>(reinterpret_cast<void *>(
                                                         GetProcAddress(shell32, "CommandLineToArgvW")))
                                                   : nullptr;
    int count = 0;
    wchar_t **split = split_line != nullptr ? split_line(GetCommandLineW(), &count) : nullptr;
    for (int i = 0; split != nullptr && i < count; ++i)
        put_indexed(L"split", i, split[i]);
    put_number(L"split.count", static_cast<unsigned long>(split != nullptr ? count : 0));
    LocalFree(split);
}

static void put_basics(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    static wchar_t text[32768];
    put(L"shell32", GetModuleHandleW(L"shell32.dll") != nullptr ? L"loaded" : L"not loaded");
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&put_basics), &self);
    put(L"advapi32", loaded_before(self, L"advapi32.dll") ? L"loaded" : L"not loaded");
    modules_before(self, text, 32768);
    put(L"modules_before", text);
    put(L"dll_path", dll_path);
    GetModuleFileNameW(self, text, 32768);
    put(L"module", text);
    put_number(L"argc", static_cast<unsigned long>(argc));
    for (int i = 0; i < argc; ++i)
        put_indexed(L"argv", i, argv[i]);
    put_split();
    put(L"command_line", GetCommandLineW());
    GetCurrentDirectoryW(32768, text);
    put(L"cwd", text);
    put_number(L"pid", GetCurrentProcessId());
    put_number(L"parent_pid", parent_process_id());
#ifdef REPORT_APP_DEPENDENCY
    put_number(L"dependency", static_cast<unsigned long>(fixture_dependency_value()));
#endif
    const wchar_t *names[] = {L"QUELTA_ONEFILE_PARENT", L"QUELTA_ONEFILE_START",   L"QUELTA_ONEFILE_TIME_US",
                              L"QUELTA_ONEFILE_RANDOM", L"QUELTA_ONEFILE_NESTING", L"QUELTA_ONEFILE_DIRECTORY",
                              L"QUELTA_ONEFILE_TARGET_DIRECTORY", L"QUELTA_ORIGINAL_ARGV0"};
    for (const wchar_t *name : names)
        put_env(name);
    // A script on the Unix side can't make Wine's short names itself.
    if (get_env(L"QUELTA_ONEFILE_DIRECTORY", text, 32768)) {
        static wchar_t long_form[32768];
        DWORD n = GetLongPathNameW(text, long_form, 32768);
        put(L"directory_long", n > 0 && n < 32768 ? long_form : L"");
    }
}

static void load_each(wchar_t *names)
{
    static wchar_t path[32768];
    wchar_t *rest = nullptr;
    for (wchar_t *name = wcstok_s(names, L";", &rest); name != nullptr; name = wcstok_s(nullptr, L";", &rest)) {
        wchar_t key[300];
        swprintf(key, 300, L"load.%ls", name);
        HMODULE module = LoadLibraryW(name);
        if (module != nullptr)
            GetModuleFileNameW(module, path, 32768);
        else
            swprintf(path, 64, L"error %lu", GetLastError());
        put(key, path);
    }
}

// root: the DLL's directory; relative: the path below it so far ("" at the
// top). The buffers are the heap's: the recursion goes as deep as the tree.
static void list_tree(const wchar_t *root, const wchar_t *relative)
{
    const size_t capacity = 32768 + 8;
    wchar_t *pattern = static_cast<wchar_t *>(malloc(4 * capacity * sizeof(wchar_t)));
    if (pattern == nullptr) {
        put(L"list_error", relative);
        return;
    }
    wchar_t *below = pattern + capacity, *path = below + capacity, *key = path + capacity;
    swprintf(pattern, capacity, relative[0] ? L"%ls\\%ls\\*" : L"%ls%ls\\*", root, relative);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE)
        put(L"list_error", relative);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &data)) {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
            continue;
        swprintf(below, capacity, relative[0] ? L"%ls\\%ls" : L"%ls%ls", relative, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_tree(root, below);
            continue;
        }
        swprintf(path, capacity, L"%ls\\%ls", root, below);
        unsigned long long size = 0;
        char hex[65];
        bool read = sha256_file(path, &size, hex);
        wchar_t value[128];
        swprintf(key, capacity, L"file.%ls", below);
        swprintf(value, 128, L"%llu %hs", size, read ? hex : "unreadable");
        put(key, value);
    }
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    free(pattern);
}

// The data file of the unpacked tree, next to main.dll.
static void data_file_path(const wchar_t *dll_path, wchar_t *path, size_t capacity)
{
    wcsncpy(path, dll_path, capacity - 1);
    path[capacity - 1] = L'\0';
    wchar_t *slash = wcsrchr(path, L'\\');
    if (slash != nullptr)
        wcsncpy(slash + 1, L"data\\payload.txt", capacity - 1 - (slash + 1 - path));
}

static DWORD run_and_wait(const wchar_t *program, wchar_t *command_line)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    DWORD code = 0xFFFFFFFF;
    if (create_process(program, command_line, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    return code;
}

// The launcher started again from inside its application, as an
// application may: it inherits the run's environment (less what this
// application is told to change) and its standard handles.
static void reenter(const wchar_t *launcher, const wchar_t *dll_path)
{
    static wchar_t value[32768], saved_random[64], command_line[32768], data_file[32768];
    // A nested run that unpacked would bring the original text back.
    data_file_path(dll_path, data_file, 32768);
    HANDLE data = CreateFileW(data_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(data, "changed", 7, &done, nullptr);
    CloseHandle(data);

    bool had_random = get_env(L"QUELTA_ONEFILE_RANDOM", saved_random, 64);
    SetEnvironmentVariableW(L"TESTAPP_MODE", get_env(L"TESTAPP_NESTED_MODE", value, 32768) ? value : nullptr);
    if (get_env(L"TESTAPP_NESTED_REPORT", value, 32768))
        SetEnvironmentVariableW(L"TESTAPP_REPORT", value);
    if (get_env(L"TESTAPP_NESTED_EXIT", value, 32768))
        SetEnvironmentVariableW(L"TESTAPP_EXIT", value);
    if (get_env(L"TESTAPP_NESTED_RANDOM", value, 32768))
        SetEnvironmentVariableW(L"QUELTA_ONEFILE_RANDOM", value);
    if (get_env(L"TESTAPP_NESTED_TIME_US", value, 32768))
        SetEnvironmentVariableW(L"QUELTA_ONEFILE_TIME_US", value);
    static wchar_t parent[64];
    if (get_env(L"TESTAPP_NESTED_PARENT_PREFIX", value, 32) && get_env(L"QUELTA_ONEFILE_PARENT", parent, 32)) {
        wcscat(value, parent);
        SetEnvironmentVariableW(L"QUELTA_ONEFILE_PARENT", value);
    }
    // A child role that published them itself would show them again.
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_DIRECTORY", nullptr);
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_TARGET_DIRECTORY", nullptr);
    SetEnvironmentVariableW(L"QUELTA_ORIGINAL_ARGV0", nullptr);
    swprintf(command_line, 32768, L"\"%ls\" nested \"second arg\"", launcher);
    put_number(L"nested_exit", run_and_wait(launcher, command_line));
    if (had_random)
        SetEnvironmentVariableW(L"QUELTA_ONEFILE_RANDOM", saved_random);

    data = CreateFileW(data_file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char text[64] = "";
    ReadFile(data, text, sizeof text - 1, &done, nullptr);
    CloseHandle(data);
    swprintf(value, 64, L"%hs", text);
    put(L"data_after_nested", value);
}

static void chain(const wchar_t *launcher)
{
    static wchar_t value[32768], nested_report[32768], command_line[32768];
    wchar_t depth[32] = L"0";
    get_env(L"QUELTA_ONEFILE_NESTING", depth, 32);
    if (!get_env(L"TESTAPP_CHAIN_DIR", value, 32768))
        return;
    swprintf(nested_report, 32768, L"%ls\\level%lu.bin", value, wcstoul(depth, nullptr, 10) + 1);
    SetEnvironmentVariableW(L"TESTAPP_REPORT", nested_report);
    SetEnvironmentVariableW(L"QUELTA_ONEFILE_PARENT", nullptr);
    swprintf(command_line, 32768, L"\"%ls\"", launcher);
    put_number(L"nested_exit", run_and_wait(launcher, command_line));
}

// Not in the launcher's job and without any of its handles: a process the
// application leaves behind on purpose.
static void spawn_detached()
{
    static wchar_t program[32768], command_line[32768];
    if (!get_env(L"TESTAPP_SPAWN", program, 32768))
        return;
    swprintf(command_line, 32768, L"\"%ls\" forever", program);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!create_process(program, command_line, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &info))
        return;
    put_number(L"spawned_pid", info.dwProcessId);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

static void echo_standard_streams()
{
    char buffer[4096];
    DWORD got = 0, written = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(out, "out:", 4, &written, nullptr);
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
        WriteFile(out, buffer, got, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "err:line\n", 9, &written, nullptr);
}

// TESTAPP_GO.ctrl-c, made when the event reaches this process.
// A read-only file at path (a "\\?\" path of any length).
static bool make_read_only_file(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, "left", 4, &written, nullptr);
    CloseHandle(file);
    return true;
}

static void leave_files(const wchar_t *dll_path, unsigned long length)
{
    static wchar_t path[32768];
    swprintf(path, 32768, L"\\\\?\\%ls", dll_path);
    wchar_t *cut = wcsrchr(path, L'\\');
    size_t at = static_cast<size_t>(cut - path);
    bool made = true;
    auto step = [&](const wchar_t *part, bool directory) {
        size_t added = static_cast<size_t>(swprintf(path + at, 32768 - at, L"\\%ls", part));
        made = made && (directory ? CreateDirectoryW(path, nullptr) != FALSE : make_read_only_file(path));
        if (directory)
            at += added;
        else
            path[at] = L'\0';
    };
    step(L"left", true);
    step(L"readonly.txt", false);
    step(L"kept", true);
    step(L"readonly.txt", false);
    made = made && SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    path[at -= 5] = L'\0';
    step(L"deep", true);
    while (made && at + 13 < length)
        step(L"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", true);
    step(L"readonly.txt", false);
    if (made) {
        put(L"leave", L"made");
        return;
    }
    wchar_t text[32];
    swprintf(text, 32, L"error %lu", GetLastError());
    put(L"leave", text);
}

static wchar_t seen_ctrl_c[32768];

static BOOL WINAPI ignore_ctrl_c(DWORD event)
{
    if (event == CTRL_C_EVENT && seen_ctrl_c[0] != L'\0')
        CloseHandle(CreateFileW(seen_ctrl_c, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return event == CTRL_C_EVENT;
}

static HANDLE ctrl_c_seen;

static BOOL WINAPI note_ctrl_c(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    SetEvent(ctrl_c_seen);
    return TRUE;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    static wchar_t value[32768], go[32768];
    if (get_env(L"TESTAPP_REPORT", value, 32768))
        report = CreateFileW(value, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    wchar_t mode[64] = L"";
    get_env(L"TESTAPP_MODE", mode, 64);
    bool have_go = get_env(L"TESTAPP_GO", go, 32768);
    unsigned long result = 0;
    if (get_env(L"TESTAPP_EXIT", value, 32768))
        result = wcstoul(value, nullptr, 0);
    if (get_env(L"TESTAPP_ECHO", value, 32768))
        echo_standard_streams();

    if (wcscmp(mode, L"ignore-ctrl-c") == 0) {
        if (have_go)
            swprintf(seen_ctrl_c, 32768, L"%ls.ctrl-c", go);
        SetConsoleCtrlHandler(ignore_ctrl_c, TRUE);
    }
    if (wcscmp(mode, L"ctrl-c-exit") == 0) {
        ctrl_c_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(note_ctrl_c, TRUE);
    }
    if (wcscmp(mode, L"spawn") == 0)
        spawn_detached();
    put_basics(argc, argv, dll_path);
    if (get_env(L"TESTAPP_LOAD", value, 32768))
        load_each(value);
    if (get_env(L"TESTAPP_LIST", value, 32768)) {
        wcsncpy(value, dll_path, 32767);
        wchar_t *cut = wcsrchr(value, L'\\');
        *(cut != nullptr ? cut : value) = L'\0';
        list_tree(value, L"");
    }
    if (get_env(L"TESTAPP_LEAVE", value, 32768))
        leave_files(dll_path, wcstoul(value, nullptr, 10));
    if (wcscmp(mode, L"reenter") == 0 && argc > 0)
        reenter(argv[0], dll_path);
    if (wcscmp(mode, L"chain") == 0 && argc > 0)
        chain(argv[0]);
    DWORD written = 0;
    WriteFile(report, "end\n", 4, &written, nullptr);
    CloseHandle(report);

    if (have_go && (wcscmp(mode, L"wait") == 0 || wcscmp(mode, L"spawn") == 0))
        wait_for(go);
    if (wcscmp(mode, L"ctrl-c-exit") == 0)
        WaitForSingleObject(ctrl_c_seen, 60000);
    if (have_go && wcscmp(mode, L"ignore-ctrl-c") == 0) {
        wait_for(go);
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        Sleep(120000);
        wcscat(go, L".woke");
        CloseHandle(CreateFileW(go, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    return static_cast<int>(result);
}
