// Failures a person can read: a main.dll that can't be loaded because a
// DLL it imports is missing names that DLL and its importer after the
// system's reason; and a GUI launcher that nobody hears (no console, no
// usable stream, as when double-clicked) shows the same text in a message
// box, while with a console or a redirected stream nothing changes.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/run/run_support.h"
#include "tests/support/exit_codes.h"

namespace {

class LoadFailure : public ::testing::Test {
protected:
    RunScratch scratch;
    void SetUp() override { scratch = make_scratch(L"run_failure"); }
    void TearDown() override { remove_scratch(scratch); }
};

const std::string missing_line = crlf("Error, missing DLL 'fixture_dep.dll', imported by 'main.dll'.\n");

// The two lines on standard error, the system's text with its insert (the
// DLL's path) filled, and exit code 2.
TEST_F(LoadFailure, MissingDllIsNamedWithItsImporter)
{
    RunResult r = run_program(run_launcher("run_main_missing"), {}, scratch.options);
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.out, "");
    size_t first_end = r.err.find("\r\n");
    ASSERT_NE(first_end, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(first_end + 2), missing_line);
    EXPECT_EQ(r.err.substr(0, first_end + 2),
              system_error_line_about("Error, load DLL.", ERROR_MOD_NOT_FOUND, L"").substr(0, first_end + 2))
        << "the system text of 126 has no insert";
    EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
}

// Who gets a box: the probe stands in for it (its text goes to a file).
// Only the GUI launcher started without a console and without standard
// handles shows it, with both lines; given standard error, or built as a
// console launcher, it shows none.
TEST_F(LoadFailure, MessageBoxOnlyForAGuiLauncherThatNobodyHears)
{
    struct Case {
        const char *launcher;
        bool detached;
        bool no_handles;
        bool box;
    } cases[] = {
        {"run_box_probe", true, true, true},
        {"run_box_probe", true, false, false},
        {"run_box_probe", false, false, false},
        {"run_box_probe_console", true, true, false},
        {"run_box_probe_console", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.launcher) + (c.detached ? " detached" : "") +
                     (c.no_handles ? " without handles" : ""));
        RunOptions options = scratch.options;
        std::wstring box = scratch.root + L"\\box.txt";
        DeleteFileW(box.c_str());
        options.set_env[L"BOX_FILE"] = box;
        options.detached = c.detached;
        options.no_std_handles = c.no_handles;
        RunResult r = run_program(run_launcher(c.launcher), {}, options);
        EXPECT_EQ(r.exit_code, FAILURE_EXIT);
        EXPECT_EQ(path_exists(box), c.box);
        if (c.box) {
            std::string text = narrow(read_wide_file(box));
            EXPECT_EQ(text.find("Error, load DLL. ([Error 126] "), 0u) << text;
            EXPECT_NE(text.find("\nError, missing DLL 'fixture_dep.dll', imported by 'main.dll'.\n"), std::string::npos)
                << text;
        } else if (!c.no_handles) {
            EXPECT_NE(r.err.find(missing_line), std::string::npos) << r.err;
        }
    }
}

// A --run program that can't be started (no image): the system's text with
// the program's path for its insert, never "%1"; exit code 2, tree gone.
TEST_F(LoadFailure, ProgramThatCantBeStartedIsNamed)
{
    RunResult r = run_program(run_launcher("run_not_a_program"), {}, scratch.options);
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
    EXPECT_EQ(r.err.find("Error, couldn't start program. ([Error "), 0u) << r.err;
    EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
    size_t at = r.err.find(narrow(scratch.temp) + "\\onefile_");
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t end = r.err.find("\\not a program.exe", at);
    ASSERT_NE(end, std::string::npos) << r.err;
    std::wstring program = widen(r.err.substr(at, end - at)) + L"\\not a program.exe";
    DWORD code = wcstoul(widen(r.err.substr(r.err.find("[Error ") + 7)).c_str(), nullptr, 10);
    EXPECT_EQ(r.err, system_error_line_about("Error, couldn't start program.", code, program));
    EXPECT_EQ(directory_names(scratch.temp).size(), 0u);
}

// The same launcher without the stand-in: the real box. Wine here has no
// display, so USER32 can't show a window and the box returns at once;
// what shows is that the failure still ends with exit code 2 and does not
// hang. (That the box appears on a desktop, Wine can't show.)
TEST_F(LoadFailure, RealMessageBoxPathEndsWithTheFailureCode)
{
    RunOptions options = scratch.options;
    options.detached = true;
    options.no_std_handles = true;
    options.timeout_ms = 30000;
    RunResult r = run_program(run_launcher("run_main_missing"), {}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, FAILURE_EXIT);
}

}  // namespace
