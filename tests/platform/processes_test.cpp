// The platform glue in real launcher processes: the probe launcher
// (probe.cpp) runs one piece per start, with the real UCRT start-up.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/create_process.h"
#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

const std::wstring probe = wine_path(PLATFORM_PROBE);
// A Linux symbolic link to the probe in the build tree, which Wine follows
// and resolves. (Wine's CreateSymbolicLinkW makes no link at all.)
const std::wstring probe_link = wine_path(PLATFORM_PROBE_LINK);

std::wstring short_form(const std::wstring &path)
{
    wchar_t buffer[4096];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring file_name_of(const std::wstring &path)
{
    return path.substr(path.rfind(L'\\') + 1);
}

RunResult run_probe(const std::wstring &exe, const std::vector<std::wstring> &args,
                    const RunOptions &options = RunOptions())
{
    RunResult result = run_program(exe, args, options);
    result.out = without_cr(result.out);
    return result;
}

std::map<std::string, std::string> parse_lines(const std::string &text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Starts exe with the command line; the handles for standard input and
// output are given to the child as they are.
PROCESS_INFORMATION start(const std::wstring &exe, const std::wstring &arguments, HANDLE in, HANDLE out)
{
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    if (!create_process(exe.c_str(), &command[0], TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        ADD_FAILURE() << "cannot start " << narrow(exe) << ": " << GetLastError();
    return process;
}

// A probe that runs until it is stopped: a live process of its executable
// (started through the given path) for the role checks.
class LiveProbe {
public:
    explicit LiveProbe(const std::wstring &exe)
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE in_read = nullptr, out_write = nullptr;
        CreatePipe(&in_read, &in_write_, &inherit, 0);
        CreatePipe(&out_read_, &out_write, &inherit, 0);
        SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
        process_ = start(exe, L"wait", in_read, out_write);
        CloseHandle(in_read);
        CloseHandle(out_write);
        // Its loader has run once it writes: only then can its executable
        // path be read from outside.
        char ready[6] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(out_read_, ready, sizeof ready, &got, nullptr) && got == 6 &&
                    std::string(ready, 6) == "ready\n")
            << "probe did not start: " << narrow(exe);
    }
    ~LiveProbe()
    {
        // Closing its standard input lets it end.
        CloseHandle(in_write_);
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 1);
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
        CloseHandle(out_read_);
    }
    std::wstring pid() const { return std::to_wstring(process_.dwProcessId); }

private:
    PROCESS_INFORMATION process_ = {};
    HANDLE in_write_ = nullptr;
    HANDLE out_read_ = nullptr;
};

// "child" or "parent" as detect_child_role decides it in a probe started
// through exe, with QUELTA_ONEFILE_PARENT set to value (or removed).
std::string role_of(const std::wstring &exe, const wchar_t *value, const wchar_t *mode = L"role")
{
    RunOptions options;
    if (value != nullptr)
        options.set_env[L"QUELTA_ONEFILE_PARENT"] = value;
    else
        options.unset_env.push_back(L"QUELTA_ONEFILE_PARENT");
    RunResult result = run_probe(exe, {mode}, options);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(DetectChildRole, OnlyALiveProcessOfTheSameExecutableIsTheParent)
{
    LiveProbe live(probe);
    // A probe that has ended; its handle stays open so that the id can't
    // be given to another process meanwhile.
    PROCESS_INFORMATION dead = start(probe, L"role", nullptr, nullptr);
    ASSERT_EQ(WaitForSingleObject(dead.hProcess, 60000), WAIT_OBJECT_0);
    const std::wstring dead_pid = std::to_wstring(dead.dwProcessId);
    const std::wstring own_pid = std::to_wstring(GetCurrentProcessId());

    struct Case {
        const char *what;
        std::wstring value;
        bool absent;
        const char *role;
    } cases[] = {
        {"absent", L"", true, "parent"},
        {"empty", L"", false, "parent"},
        {"trailing non-digits", L"12x", false, "parent"},
        {"a lone plus", L"+", false, "parent"},
        {"a lone minus", L"-", false, "parent"},
        {"beyond 32 bits", L"2147483648", false, "parent"},
        {"beyond 32 bits, negative", L"-2147483649", false, "parent"},
        {"far beyond 32 bits", L"99999999999999999999", false, "parent"},
        {"a process that has ended", dead_pid, false, "parent"},
        {"a live process of another executable", own_pid, false, "parent"},
        {"the live id with trailing text", live.pid() + L"x", false, "parent"},
        {"the live id in hex notation", L"0x" + live.pid(), false, "parent"},
        {"the live id", live.pid(), false, "child"},
        // wcstol takes leading white space, one sign and leading zeros.
        {"the live id with a plus", L"+" + live.pid(), false, "child"},
        {"the live id after white space", L" \t" + live.pid(), false, "child"},
        {"the live id with leading zeros", L"000" + live.pid(), false, "child"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(role_of(probe, c.absent ? nullptr : c.value.c_str()), c.role) << narrow(c.value);
    }
    CloseHandle(dead.hThread);
    CloseHandle(dead.hProcess);
}

// Only a process that descends from the named launcher is its child: one
// that merely copied a live launcher's id into its environment (and could
// name a directory of its own making beside it) is a parent of its own. The
// launcher's own child and a launcher its application started are children.
TEST(DetectChildRole, OnlyADescendantOfTheNamedLauncherIsItsChild)
{
    LiveProbe live(probe);
    EXPECT_EQ(role_of(probe, live.pid().c_str(), L"role-ancestry"), "parent");
    for (const wchar_t *mode : {L"spawn-role", L"spawn-relay"}) {
        SCOPED_TRACE(narrow(mode));
        RunOptions options;
        options.unset_env.push_back(L"QUELTA_ONEFILE_PARENT");
        RunResult result = run_probe(probe, {mode}, options);
        EXPECT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(result.out, "child\n");
    }
}

// A parent whose module list can't be read (under a tracer; before its
// loader has run) is found through the image name the system keeps: a real
// child never takes it for a stranger and starts another run.
TEST(DetectChildRole, ParentWhoseModuleListCantBeReadIsStillTheParent)
{
    LiveProbe live(probe);
    PROCESS_INFORMATION dead = start(probe, L"role", nullptr, nullptr);
    ASSERT_EQ(WaitForSingleObject(dead.hProcess, 60000), WAIT_OBJECT_0);
    // Wine reads no module list of a process whose loader has not run.
    std::wstring command = L"\"" + probe + L"\" wait";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION suspended = {};
    ASSERT_TRUE(create_process(probe.c_str(), &command[0], FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &suspended));

    struct Case {
        const char *what;
        const wchar_t *mode;
        std::wstring pid;
        const char *role;
    } cases[] = {
        {"module list denied, the live parent", L"role-denied", live.pid(), "child"},
        {"module list denied, a process that has ended", L"role-denied", std::to_wstring(dead.dwProcessId),
         "parent"},
        {"module list denied, another executable", L"role-denied", std::to_wstring(GetCurrentProcessId()), "parent"},
        {"a parent whose loader has not run", L"role", std::to_wstring(suspended.dwProcessId), "child"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(role_of(probe, c.pid.c_str(), c.mode), c.role);
    }
    TerminateProcess(suspended.hProcess, 1);
    for (HANDLE h : {suspended.hThread, suspended.hProcess, dead.hThread, dead.hProcess})
        CloseHandle(h);
}

// An executable path of 2048 characters or more is read and compared whole.
// Wine can't start a program from such a path (its process start passes the
// path through GetLongPathNameW, which overruns a fixed buffer and faults),
// so the probe's module-list read reports the live parent's path in a form
// of more than 2100 characters ("\." components) that names the same file.
TEST(DetectChildRole, ParentPathOfMoreThan2047CharactersIsTheParent)
{
    LiveProbe parent(probe);
    EXPECT_EQ(role_of(probe, parent.pid().c_str(), L"role-long"), "child");
}

// Copies of the probe in directories with long names, which have short
// aliases.
class ProbeCopies : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_temp_directory(L"probe_copies");
        ASSERT_FALSE(root.empty());
        for (std::wstring *copy : {&long_copy, &other_copy}) {
            std::wstring directory =
                root + (copy == &long_copy ? L"\\Long Directory Name Here" : L"\\Other Copy Of It");
            ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
            *copy = directory + L"\\platform_probe.exe";
            ASSERT_TRUE(CopyFileW(probe.c_str(), copy->c_str(), TRUE));
        }
        short_copy = short_form(long_copy);
        ASSERT_FALSE(short_copy.empty());
        ASSERT_NE(short_copy, long_copy);
        ASSERT_NE(file_name_of(short_copy), L"platform_probe.exe");
    }
    void TearDown() override { remove_test_tree(root); }

    std::wstring root, long_copy, other_copy, short_copy;
};

TEST_F(ProbeCopies, TheSameFileThroughAnotherPathIsTheParent)
{
    struct Case {
        const char *what;
        std::wstring parent, child;
        const char *role;
    } cases[] = {
        {"parent started by its short name", short_copy, long_copy, "child"},
        {"child started by its short name", long_copy, short_copy, "child"},
        {"both by their short names", short_copy, short_copy, "child"},
        {"parent started through a link", probe_link, probe, "child"},
        {"child started through a link", probe, probe_link, "child"},
        {"an equal copy elsewhere", other_copy, long_copy, "parent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LiveProbe parent(c.parent);
        EXPECT_EQ(role_of(c.child, parent.pid().c_str()), c.role);
    }
}

TEST_F(ProbeCopies, OwnPathsInTheirThreeForms)
{
    const std::wstring short_directory = short_form(directory_of(long_copy));
    const std::wstring build_directory = short_form(directory_of(probe));
    ASSERT_FALSE(build_directory.empty());
    struct Case {
        const char *what;
        std::wstring started, directory, resolved;
    } cases[] = {
        {"long names", long_copy, short_directory, short_directory + L"\\platform_probe.exe"},
        {"short names", short_copy, short_directory, short_directory + L"\\platform_probe.exe"},
        {"a link", probe_link, build_directory, build_directory + L"\\platform_probe.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult result = run_probe(c.started, {L"paths"});
        ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
        std::map<std::string, std::string> paths = parse_lines(result.out);
        // The module path names the file as started (Wine reports the long
        // names of a program started by its short ones).
        std::wstring module = widen(paths["module"]);
        EXPECT_TRUE(module == c.started || module == long_copy) << paths["module"];
        // The plain form is the module path with its directory shortened
        // and its file name as it is; the resolved form names the file the
        // link leads to, by its own long name.
        EXPECT_EQ(paths["plain"], narrow(c.directory + L"\\" + file_name_of(module)));
        EXPECT_EQ(paths["resolved"], narrow(c.resolved));
        EXPECT_EQ(paths["directory"], narrow(c.directory));
    }
}

TEST_F(ProbeCopies, PathStepsEndTheProcessRatherThanTruncate)
{
    // A short alias can be longer than its name: "a b" has no valid 8.3
    // form and gets a mangled one.
    std::wstring spaced = short_form(root) + L"\\a b";
    ASSERT_TRUE(CreateDirectoryW(spaced.c_str(), nullptr));
    std::wstring spaced_file = spaced + L"\\f.txt";
    write_file(spaced_file, "x");
    std::wstring spaced_short = short_form(spaced) + L"\\f.txt";
    size_t growth = spaced_short.size() - spaced_file.size();
    ASSERT_GT(spaced_short.size(), spaced_file.size()) << narrow(spaced_short);

    struct Case {
        const char *what;
        const wchar_t *operation;
        std::wstring path;
        size_t extra;           // capacity is the path's length plus this
        const wchar_t *result;  // null: ends abnormally
    } cases[] = {
        {"unresolved, exact fit", L"resolve-off", long_copy, 1, long_copy.c_str()},
        {"unresolved, one short", L"resolve-off", long_copy, 0, nullptr},
        // The system's final path carries "\\?\" until it is stripped.
        {"resolved, prefix fits", L"resolve", long_copy, 5, long_copy.c_str()},
        {"resolved, prefix one short", L"resolve", long_copy, 4, nullptr},
        {"shortened, exact fit", L"shorten", spaced_file, growth + 1, spaced_short.c_str()},
        {"shortened, one short", L"shorten", spaced_file, growth, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult result = run_probe(probe, {L"path-limit", c.operation, c.path, std::to_wstring(c.extra)});
        if (c.result == nullptr) {
            EXPECT_EQ(result.exit_code, ABORT_EXIT);
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_EQ(result.exit_code, 0u);
            EXPECT_EQ(result.out, "path=" + narrow(c.result) + "\n");
        }
    }
}

TEST(EnvPropagation, EveryLoadedRuntimeSeesChangesAndNoneIsLoadedForThem)
{
    RunResult result = run_probe(probe, {L"runtimes"});
    ASSERT_EQ(result.exit_code, 0u) << result.out;
    std::map<std::string, std::string> seen = parse_lines(result.out);
    const char *runtimes[] = {"ucrtbase.dll", "msvcrt.dll",   "msvcr80.dll", "msvcr90.dll",
                              "msvcr100.dll", "msvcr110.dll", "msvcr120.dll"};
    for (const char *runtime : runtimes) {
        SCOPED_TRACE(runtime);
        std::string line = std::string("loaded ") + runtime + " before=";
        size_t at = result.out.find(line);
        ASSERT_NE(at, std::string::npos);
        // Loaded after env_set exactly when loaded before it.
        char before = result.out[at + line.size()];
        EXPECT_NE(result.out.find(line + before + " after=" + before), std::string::npos);
        if (result.out.find(std::string("missing ") + runtime) != std::string::npos)
            continue;
        // Each runtime's own table, read through its own _wgetenv.
        EXPECT_EQ(seen[std::string("set ") + runtime], "set after load");
        EXPECT_EQ(seen[std::string("unset ") + runtime], "<absent>");
    }
    EXPECT_NE(result.out.find("loaded msvcr100.dll before=0 after=0"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("missing msvcrt.dll"), std::string::npos);
    // The image imports the API sets (api-ms-win-crt-*), which resolve to
    // ucrtbase.dll: the name the lookup asks for is loaded from the start.
    EXPECT_NE(result.out.find("loaded ucrtbase.dll before=1 after=1"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("missing ucrtbase.dll"), std::string::npos) << result.out;
}

TEST(EnvPropagation, ChildStartedWithoutAnEnvironmentBlockInherits)
{
    RunOptions options;
    options.set_env[L"QUELTA_TEST_GONE"] = L"present before env_unset";
    options.unset_env.push_back(L"QUELTA_TEST_CHILD");
    RunResult result = run_probe(probe, {L"child-env"}, options);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, "QUELTA_TEST_CHILD=inherited value\nQUELTA_TEST_GONE=<absent>\n");
}

TEST(EnvNames, ThirtyNineCharactersFitFortyEndTheProcess)
{
    struct Case {
        const wchar_t *operation;
        const wchar_t *length;
        const char *out;  // null: ends abnormally
    } cases[] = {
        {L"set", L"39", "value=v\n"},          {L"set", L"40", nullptr},
        {L"get", L"39", "value=v\n"},          {L"get", L"40", nullptr},
        {L"unset", L"39", "value=<absent>\n"}, {L"unset", L"40", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(std::wstring(c.operation) + L" " + c.length));
        RunResult result = run_probe(probe, {L"name", c.operation, c.length});
        if (c.out == nullptr) {
            EXPECT_EQ(result.exit_code, ABORT_EXIT);
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_EQ(result.exit_code, 0u);
            EXPECT_EQ(result.out, c.out);
        }
    }
}

TEST(EnvNames, EachByteMustConvertToOneCharacter)
{
    // The default locale maps every byte to the character of its code; in
    // code page 932 the byte 0xE9 starts a two-byte character, alone it
    // converts to nothing.
    RunResult plain = run_probe(probe, {L"byte", L"default"});
    EXPECT_EQ(plain.exit_code, 0u);
    EXPECT_EQ(plain.out, "value=v\n");
    RunResult japanese = run_probe(probe, {L"byte", L".932"});
    EXPECT_EQ(japanese.exit_code, ABORT_EXIT) << japanese.out;
    EXPECT_EQ(japanese.out, "");
}

}  // namespace
