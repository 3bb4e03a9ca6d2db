// Every failure routine in a real launcher image: its text, its stream and
// how the process ends.
#include <gtest/gtest.h>

#include "tests/support/exit_codes.h"
#include "tests/support/lines.h"
#include "tests/support/process.h"

namespace {

std::wstring probe()
{
    return wine_path(FAIL_PROBE);
}

struct FailureCase {
    const wchar_t *routine;
    const char *out;  // exact standard output
    const char *err;  // exact standard error
    DWORD exit_code;
};

// A message on standard output or standard error and exit code 2, or an
// abort with (possibly nothing) on standard error.
FailureCase says_on_stdout(const wchar_t *routine, const char *line)
{
    return {routine, line, "", FAILURE_EXIT};
}
FailureCase says_on_stderr(const wchar_t *routine, const char *line)
{
    return {routine, "", line, FAILURE_EXIT};
}
FailureCase aborts(const wchar_t *routine, const char *err)
{
    return {routine, "", err, ABORT_EXIT};
}

class FailureRoutine : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureRoutine, WritesItsLineToItsStreamAndEndsAsGiven)
{
    const FailureCase &c = GetParam();
    std::vector<std::wstring> args = {c.routine};
    // Standard output and error are redirected to files: what a buffered
    // stream holds at exit, or stderr holds at abort, must reach them.
    RunResult r = run_program(probe(), args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, crlf(c.out));
    EXPECT_EQ(r.err, crlf(c.err));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureRoutine,
    ::testing::Values(says_on_stdout(L"message", "Error, probe message.\n"),
                      says_on_stdout(L"header", "Error, couldn't find attached data header.\n"),
                      says_on_stdout(L"memory", "Error, couldn't allocate memory.\n"),
                      says_on_stdout(L"decode", "Error, couldn't decode attached data.\n"),
                      says_on_stderr(L"open", "Error, failed to open 'C:\\probe dir\\file.txt' for writing.\n"),
                      aborts(L"spec", "Error, couldn't runtime expand spec '{HOME}'.\n"), aborts(L"limit", ""),
                      aborts(L"append", "")),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return narrow(info.param.routine); });

// Paths and specs in any script reach a file whole, as UTF-8 (the runtime's
// %ls in the default locale stopped at the first character above U+00FF).
TEST(WideMessages, ReachAFileWholeAsUtf8)
{
    struct {
        const wchar_t *routine;
        std::wstring argument;
        std::string err;
        DWORD exit_code;
    } rows[] = {
        {L"open", L"C:\\Users\\Пётр\\AppData\\Local\\Temp\\onefile_1_2_3\\main.dll",
         "Error, failed to open 'C:\\Users\\\xD0\x9F\xD1\x91\xD1\x82\xD1\x80\\AppData\\Local\\Temp\\onefile_1_2_3"
         "\\main.dll' for writing.\n",
         FAILURE_EXIT},
        {L"open", L"C:\\用户\\数据\\文件.txt",
         "Error, failed to open 'C:\\\xE7\x94\xA8\xE6\x88\xB7\\\xE6\x95\xB0\xE6\x8D\xAE\\\xE6\x96\x87\xE4\xBB\xB6.txt' "
         "for writing.\n",
         FAILURE_EXIT},
        // Latin-1 was written as one byte per character; now as UTF-8.
        {L"open", L"C:\\été", "Error, failed to open 'C:\\\xC3\xA9t\xC3\xA9' for writing.\n", FAILURE_EXIT},
        // A character beyond the first plane: a surrogate pair, 4 bytes.
        {L"open", L"C:\\\U0001F600.txt", "Error, failed to open 'C:\\\xF0\x9F\x98\x80.txt' for writing.\n",
         FAILURE_EXIT},
        {L"spec", L"{TEMP}\\Данные",
         "Error, couldn't runtime expand spec '{TEMP}\\\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD"
         "\xD1\x8B\xD0\xB5'.\n",
         ABORT_EXIT},
    };
    for (const auto &row : rows) {
        RunResult r = run_program(probe(), {row.routine, row.argument});
        EXPECT_EQ(r.exit_code, row.exit_code) << narrow(row.argument);
        EXPECT_EQ(r.out, "") << narrow(row.argument);
        EXPECT_EQ(r.err, crlf(row.err)) << narrow(row.argument);
    }
}

TEST(SystemErrorFailures, CarryCodeAndTrimmedSystemText)
{
    // Code 2 has a system text ending in CR LF; it is written without them.
    std::string text = system_text(2);
    ASSERT_FALSE(text.empty());
    struct {
        const wchar_t *routine;
        const char *message;
        DWORD exit_code;
    } rows[] = {
        {L"system", "Error, probe system.", FAILURE_EXIT},
        {L"unpack", "Error, couldn't unpack file to target path.", FAILURE_EXIT},
        {L"launch", "Error, couldn't launch child", FAILURE_EXIT},
        {L"write_system_error", "Error, probe write.", 7},  // returns; the probe ends itself
    };
    for (const auto &row : rows) {
        RunResult r = run_program(probe(), {row.routine, L"2"});
        EXPECT_EQ(r.exit_code, row.exit_code) << narrow(row.routine);
        EXPECT_EQ(r.out, "") << narrow(row.routine);
        EXPECT_EQ(r.err, crlf(std::string(row.message) + " ([Error 2] " + text + ")\n")) << narrow(row.routine);
    }
}

TEST(SystemErrorFailures, CodeWithoutTextSaysUnknown)
{
    const DWORD code = 0x2000BEEF;  // customer bit set: no system text
    ASSERT_TRUE(system_text(code).empty());
    RunResult r = run_program(probe(), {L"system", L"0x2000BEEF"});
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.err, crlf("Error, probe system. ([Error 536919791] <unknown>)\n"));
}

TEST(FailureWithoutStandardHandles, StillEndsWithItsCode)
{
    RunOptions no_handles;
    no_handles.no_std_handles = true;
    struct {
        const wchar_t *routine;
        DWORD exit_code;
    } rows[] = {
        {L"message", FAILURE_EXIT}, {L"open", FAILURE_EXIT}, {L"system", FAILURE_EXIT}, {L"spec", ABORT_EXIT}};
    for (const auto &row : rows) {
        std::vector<std::wstring> args = {row.routine, L"2"};
        EXPECT_EQ(run_program(probe(), args, no_handles).exit_code, row.exit_code) << narrow(row.routine);
    }
}

}  // namespace
