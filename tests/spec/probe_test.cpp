// Expansion inside a real launcher image (the probe, packed with build
// settings of its own): argv[0] as the runtime split it, the build settings
// against the image's version resource, a parent and its child, and the
// abnormal ends.
#include <windows.h>
#include <gtest/gtest.h>

#include <shlobj.h>
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "tests/spec/seed_search.h"
#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

// Built during static initialization, before main runs; the launches and the version resource
// queries below all use this one path.
const std::wstring probe = wine_path(SPEC_PROBE);

// Judges the time limit here, so that the tests only look at exit codes and output. EXPECT rather
// than ASSERT, because the fatal form needs a function that returns void.
RunResult run_probe(const std::vector<std::wstring> &args, const RunOptions &options = RunOptions())
{
    RunResult result = run_program(probe, args, options);
    EXPECT_FALSE(result.timed_out);
    return result;
}

// Windows gives the temporary directory with a backslash at its end, and the tests add their own
// when they join a name. Removes all of them, so a path of backslashes only becomes empty.
std::wstring without_trailing_backslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

TEST(SpecProbe, ProgramTokensFollowArgvZero)
{
    struct Case {
        const wchar_t *argv0;  // as written on the command line
        const wchar_t *program, *base, *dir;
    };
    // Only a final ".exe", in any letter case, is cut for the base: "App.EXE" gives "App", but
    // "tool.exe.bak" stays whole. A name without a directory has "." as its directory, and ".exe"
    // leaves an empty base, which still prints as "ok " and not as "failed".
    const Case cases[] = {
        {L"C:\\dir\\App.EXE", L"C:\\dir\\App.EXE", L"C:\\dir\\App", L"C:\\dir"},
        {L"\"C:\\my dir\\x.Exe\"", L"C:\\my dir\\x.Exe", L"C:\\my dir\\x", L"C:\\my dir"},
        {L"rel\\sub\\Tool", L"rel\\sub\\Tool", L"rel\\sub\\Tool", L"rel\\sub"},
        {L"tool.exe.bak", L"tool.exe.bak", L"tool.exe.bak", L"."},
        {L"app.exe", L"app.exe", L"app", L"."},
        {L".exe", L".exe", L"", L"."},
    };
    for (const Case &c : cases) {
        RunOptions options;
        // The directory token is written in lower and in upper case and must give the same text;
        // the last spec also has literal text right after the token.
        options.raw_command_line =
            std::wstring(c.argv0) + L" expand {PROGRAM} {PROGRAM_BASE} {program_dir} " + L"{PROGRAM_DIR}\\data";
        RunResult result = run_probe({}, options);
        EXPECT_EQ(result.exit_code, 0u);
        EXPECT_EQ(result.out, "ok " + narrow(c.program) + "\nok " + narrow(c.base) + "\nok " + narrow(c.dir) +
                                  "\nok " + narrow(c.dir) + "\\data\n")
            << narrow(c.argv0);
    }
}

// Finds the string table through the first language and code page pair of the resource. A failed
// lookup gives a text in parentheses, so a comparison with a real value fails and names the step
// that found nothing.
std::wstring version_string(const std::vector<char> &info, const wchar_t *key)
{
    struct Translation {
        WORD language, code_page;
    } *translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                        &size) ||
        size < sizeof *translation)
        return L"(no translation)";
    wchar_t path[128];
    // The table's name is both numbers as four hex digits each: language 0x0409 with code page
    // 0x04b0 gives "040904b0".
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page, key);
    wchar_t *value = nullptr;
    if (!VerQueryValueW(info.data(), path, reinterpret_cast<void **>(&value), &size))
        return L"(missing)";
    // value points into info; the returned string is a copy, so it may outlive the buffer.
    return value;
}

TEST(SpecProbe, BuildSettingTokensMatchTheVersionResource)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(probe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(probe.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixed_size));
    wchar_t numeric[64];
    swprintf(numeric, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
             HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));

    // The last spec puts two tokens in other letter cases around a bar, to show that names ignore
    // case and that one spec may hold several tokens.
    RunResult result = run_probe({L"expand", L"{COMPANY}", L"{PRODUCT}", L"{VERSION}", L"{FILE_VERSION}",
                                  L"{PRODUCT_VERSION}", L"{company}|{Version}"});
    EXPECT_EQ(result.exit_code, 0u);
    std::wstring company = version_string(info, L"CompanyName");
    std::wstring version = version_string(info, L"FileVersion");
    EXPECT_EQ(widen(result.out), L"ok " + company + L"\nok " + version_string(info, L"ProductName") + L"\nok " +
                                     version + L"\nok " + version + L"\nok " +
                                     version_string(info, L"ProductVersion") + L"\nok " + company + L"|" + version +
                                     L"\n");
    // The settings the probe was packed with, so that both sides can't be
    // equally empty or equally default.
    EXPECT_EQ(company, L"Probe C\u00f6mpany & Co");
    EXPECT_EQ(version_string(info, L"ProductName"), L"Spec Probe");
    EXPECT_EQ(version, L"3.1.4.15");
    // The version's text and its binary form are separate fields of the resource, so one could be
    // right while the other is not.
    EXPECT_EQ(version, numeric);
    EXPECT_EQ(version_string(info, L"LegalCopyright"), L"\u00a9 2026 Probe C\u00f6mpany");
}

TEST(SpecProbe, DirectoryTokensMatchTheSystemQueries)
{
    wchar_t temp[MAX_PATH + 1], home[MAX_PATH], cache[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, home), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, cache), S_OK);
    // The text after each token tests the joint: a directory that kept its own backslash would
    // show two in a row.
    RunResult result = run_probe({L"expand", L"{TEMP}\\x", L"{HOME}\\x", L"{CACHE_DIR}\\x"});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(widen(result.out), L"ok " + without_trailing_backslashes(temp) + L"\\x\nok " +
                                     without_trailing_backslashes(home) + L"\\x\nok " +
                                     without_trailing_backslashes(cache) + L"\\x\n");
}

TEST(SpecProbe, BadParentIdOrOverflowEndsAbnormallyFailureDoesNot)
{
    struct Case {
        const wchar_t *parent;  // QUELTA_ONEFILE_PARENT, or null: not set
        std::vector<std::wstring> args;
        DWORD exit_code;
        const char *out;
    };
    // The parent id must be plain digits, and it is passed on as text, so "007" keeps its zeros.
    // Capacities count the terminating null: "123456" needs 7, and "abc" just fits in 4. What
    // overflows decides the outcome: {COMPANY}, {HOME} and {PID} end the process, while {TEMP} and
    // literal text only print "failed".
    const Case cases[] = {
        {L"12x", {L"expand", L"{PID}"}, ABORT_EXIT, ""},
        {L"+12", {L"expand", L"{PID}"}, ABORT_EXIT, ""},
        {L" 12", {L"expand", L"{PID}"}, ABORT_EXIT, ""},
        {L"-1", {L"expand", L"{PID}"}, ABORT_EXIT, ""},
        {L"1 2", {L"target"}, ABORT_EXIT, ""},
        {L"007", {L"expand", L"{PID}"}, 0, "ok 007\n"},
        // A value that does not fit ends the process; it is never cut.
        {nullptr, {L"expand-small", L"8", L"{COMPANY}"}, ABORT_EXIT, ""},
        {nullptr, {L"expand-small", L"8", L"{HOME}"}, ABORT_EXIT, ""},
        {nullptr, {L"expand-small", L"1", L"{PID}"}, ABORT_EXIT, ""},
        {L"123456", {L"expand-small", L"6", L"{PID}"}, ABORT_EXIT, ""},
        {L"123456", {L"expand-small", L"7", L"{PID}"}, 0, "ok 123456\n"},
        // Failures are the caller's to report: the probe goes on.
        {nullptr,
         {L"expand-small", L"4", L"{TEMP}", L"{NOSUCH}", L"abcd", L"abc"},
         0,
         "failed\nfailed\nfailed\nok abc\n"},
    };
    for (const Case &c : cases) {
        RunOptions options;
        // Both branches are needed: a value left in the test's own environment would otherwise
        // reach the probe and become its {PID}.
        if (c.parent != nullptr)
            options.set_env[L"QUELTA_ONEFILE_PARENT"] = c.parent;
        else
            options.unset_env.push_back(L"QUELTA_ONEFILE_PARENT");
        RunResult result = run_probe(c.args, options);
        std::string what = (c.parent ? narrow(c.parent) : std::string("(unset)")) + " " + narrow(c.args.back());
        EXPECT_EQ(result.exit_code, c.exit_code) << what;
        EXPECT_EQ(result.out, c.out) << what;
        EXPECT_EQ(result.err, "") << what;
    }
}

// Launchers started at the same moment (same clock, same stack addresses
// under Wine) all make different RANDOM values, from bcrypt, loaded for it;
// none is an output of the fallback generator, whose seed could be
// recovered from it.
TEST(SpecProbe, RandomValuesOfRunsStartedAtOnceDifferAndComeFromBcrypt)
{
    RunOptions options;
    options.unset_env.push_back(L"QUELTA_ONEFILE_RANDOM");
    std::vector<StartedProgram> runs;
    // All sixteen are started before the first one is waited for; finishing each in turn would
    // spread the starts over time and hide equal seeds.
    for (int i = 0; i < 16; ++i)
        runs.push_back(start_program(probe, {L"random"}, options));
    std::set<std::wstring> values;
    for (StartedProgram &run : runs) {
        RunResult result = finish_program(run);
        std::vector<std::string> lines = text_lines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out;
        ASSERT_EQ(lines[0].substr(0, 3), "ok ");
        EXPECT_EQ(lines[1], "bcrypt before=0 after=1");
        std::wstring random = widen(lines[0].substr(3));
        uint8_t bytes[8];
        ASSERT_TRUE(decode_random_text(random, bytes)) << lines[0];
        uint32_t seed = 0;
        // Bytes of a real random source match some seed by chance only about once in 2^32 values,
        // since 2^32 seeds face 2^64 possible byte strings.
        EXPECT_FALSE(find_xorshift_seed(bytes, seed)) << lines[0] << " has the seed " << std::hex << seed;
        values.insert(random);
    }
    // The set drops duplicates, so equal sizes mean that no two runs shared a value.
    EXPECT_EQ(values.size(), runs.size());
}

TEST(SpecProbe, ParentAndChildExpandTheSameTargetDirectory)
{
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    std::string previous;
    // One run can't show that directories differ. previous starts empty, so the comparison at the
    // end of the first round holds by itself.
    for (int run = 0; run < 2; ++run) {
        RunResult result = run_probe({L"parent"});
        EXPECT_EQ(result.exit_code, 0u);
        // "pid N", the parent's two expansions, the child's one.
        std::vector<std::string> lines = text_lines(result.out);
        ASSERT_EQ(lines.size(), 4u) << result.out;
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        ASSERT_EQ(lines[0].rfind("pid ", 0), 0u) << result.out;
        std::string directory = lines[1];
        std::string prefix =
            "ok " + narrow(without_trailing_backslashes(temp)) + "\\onefile_" + lines[0].substr(4) + "_";
        EXPECT_EQ(directory.rfind(prefix, 0), 0u) << directory;
        // After the prefix come six characters, a separator and eleven characters, the lengths of
        // the microsecond and random texts.
        EXPECT_EQ(directory.size(), prefix.size() + 6 + 1 + 11) << directory;
        EXPECT_EQ(lines[2], directory);
        // The child has a process id of its own, so equal lines mean that it took the parent's id,
        // time and random text from the environment.
        EXPECT_EQ(lines[3], directory) << "the child's expansion";
        // Every run has a directory of its own.
        EXPECT_NE(directory, previous);
        previous = directory;
    }
}

}  // namespace
