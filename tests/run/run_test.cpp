// Ordinary programs packed with --run: the launcher starts the program from
// the unpacked tree, and what the caller sees is what the program does when
// started directly (arguments, standard streams, exit code), with the fixed
// arguments in front.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/run/run_support.h"
#include "tests/support/exit_codes.h"

namespace {

class RunProgram : public ::testing::Test {
protected:
    RunScratch scratch;
    void SetUp() override { scratch = make_scratch(L"run_program"); }
    void TearDown() override { remove_scratch(scratch); }
};

std::vector<std::wstring> with_fixed(const std::vector<std::wstring> &args)
{
    std::vector<std::wstring> all = echo_fixed_arguments;
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Byte for byte what the program gives when started directly: standard
// output (its arguments, then standard input), standard error, and the exit
// code in all 32 bits. Arguments that need quoting, empty ones, trailing
// backslashes (before the closing quote, too) and text beyond ASCII; codes
// that are a signed -1 and an exception status. The default mode as a
// console and as a GUI launcher, and --reuse (first and repeated starts).
TEST_F(RunProgram, PackedProgramBehavesAsStartedDirectly)
{
    struct Case {
        std::vector<std::wstring> args;
        const wchar_t *exit;
    } cases[] = {
        {{}, L"0"},
        {{L"plain", L"7"}, L"7"},
        {{L"two words", L"say \"hi\"", L"", L"trailing\\", L"dir with space\\", L"a\\\\\"b"}, L"-1"},
        {{L"\u00fcn\u00efc\u00f6d\u00e9", L"\u0416\u0437", L"\u2713 check", L"\\\\server\\share\\"}, L"0xC0000005"},
        {{L"--dash", L"-", L"\t tab"}, L"0xFFFFFFFE"},
    };
    const char *launchers[] = {"run_echo_console", "run_echo_gui", "run_echo_reuse", "run_echo_reuse"};
    for (const Case &c : cases) {
        RunOptions options = scratch.options;
        options.set_env[L"ECHO_EXIT"] = c.exit;
        options.stdin_text = "line one\nline two, no line end";
        RunResult direct = run_program(wine_path(RUN_ECHO_PROGRAM), with_fixed(c.args), options);
        ASSERT_FALSE(direct.timed_out);
        for (const char *launcher : launchers) {
            SCOPED_TRACE(std::string(launcher) + " exit " + narrow(c.exit) + " args " + std::to_string(c.args.size()));
            RunResult packed = run_program(run_launcher(launcher), c.args, options);
            EXPECT_EQ(packed.exit_code, direct.exit_code) << std::hex << packed.exit_code;
            EXPECT_EQ(packed.out, direct.out);
            EXPECT_EQ(packed.err, direct.err);
        }
    }
    EXPECT_EQ(directory_names(scratch.temp).size(), 0u) << "a target directory stayed";
}

// Where the program runs: its own path in the unpacked tree (also its
// argv[0]), the caller's current directory, and the variable naming the
// tree; in the default mode the tree is gone afterwards, with --reuse it is
// kept.
TEST_F(RunProgram, ProgramRunsFromTheTreeInTheCallersDirectory)
{
    std::wstring cwd = scratch.root + L"\\work dir";
    ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), nullptr));
    struct Case {
        const char *launcher;
        bool kept;
    } cases[] = {{"run_echo_console", false}, {"run_echo_gui", false}, {"run_echo_reuse", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.launcher);
        RunOptions options = scratch.options;
        options.current_directory = cwd;
        options.set_env[L"ECHO_MODE"] = L"where";
        RunResult r = run_program(run_launcher(c.launcher), {}, options);
        ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
        std::map<std::string, std::string> seen;
        size_t at = 0;
        while (at < r.out.size()) {
            size_t end = r.out.find('\n', at), equals = r.out.find('=', at);
            if (end == std::string::npos || equals > end)
                break;
            seen[r.out.substr(at, equals - at)] = r.out.substr(equals + 1, end - equals - 1);
            at = end + 1;
        }
        std::string target = seen["target"];
        EXPECT_EQ(seen["exe"], target + "\\tools\\echo program.exe");
        EXPECT_EQ(seen["argv0"], seen["exe"]);
        EXPECT_EQ(seen["cwd"], narrow(cwd));
        EXPECT_EQ(path_exists(widen(target)), c.kept) << target;
        // The data file beside the program came along.
        if (c.kept) {
            EXPECT_EQ(read_file(widen(target + "\\data\\note.txt")), "a data file beside the program\n");
        }
    }
}

// A GUI-subsystem program, started by a GUI launcher: its arguments and the
// variable naming the tree arrive, and its exit code comes back.
TEST_F(RunProgram, GuiProgramGetsItsArgumentsAndGivesItsCode)
{
    RunOptions options = scratch.options;
    std::wstring report = scratch.root + L"\\gui.txt";
    options.set_env[L"GUI_REPORT"] = report;
    options.set_env[L"GUI_EXIT"] = L"0x8000000F";
    RunResult r = run_program(run_launcher("run_gui"), {L"one", L"two words", L""}, options);
    EXPECT_EQ(r.exit_code, 0x8000000Fu) << std::hex << r.exit_code;
    std::string text = read_file(report);
    EXPECT_EQ(text.substr(0, text.find("target=")), "one\ntwo words\n\n");
    EXPECT_NE(text.find("target=" + narrow(scratch.temp) + "\\onefile_"), std::string::npos) << text;
    EXPECT_EQ(directory_names(scratch.temp).size(), 0u);
}

// A C++ program built against the MinGW runtime DLLs, packed with
// --dll-path naming the toolchain's directories: the packer took
// libstdc++, libgcc and winpthread from there, and it runs. Started
// directly from the build tree, without them beside it, it can't.
TEST_F(RunProgram, CxxProgramRunsWithTheDllsGathered)
{
    RunResult packed = run_program(run_launcher("run_cxx"), {}, scratch.options);
    EXPECT_EQ(packed.exit_code, 5u) << packed.out << packed.err;
    EXPECT_EQ(packed.out, crlf("caught: from a thread\n"));
    RunResult direct = run_program(wine_path(RUN_CXX_PROGRAM), {}, scratch.options);
    EXPECT_NE(direct.exit_code, 5u);
}

// A program whose DLL is missing: the loader ends it, the launcher gives
// that status on unchanged and names the DLL and who imports it.
TEST_F(RunProgram, ProgramWithAMissingDllNamesIt)
{
    RunResult r = run_program(run_launcher("run_missing_import"), {}, scratch.options);
    EXPECT_EQ(r.exit_code, static_cast<DWORD>(STATUS_DLL_NOT_FOUND)) << std::hex << r.exit_code;
    EXPECT_NE(r.err.find(crlf("Error, missing DLL 'fixture_dep.dll', imported by 'program.exe'.\n")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(directory_names(scratch.temp).size(), 0u);
}

// The example made from a plain C main with quelta/run_main.h: standard
// input, arguments in the ANSI code page, the exit code.
TEST_F(RunProgram, ExampleFromAPlainMainRuns)
{
    RunOptions options = scratch.options;
    options.stdin_text = "one two  three\nfour\n";
    RunResult words = run_program(wine_path(RUN_COUNT_WORDS), {}, options);
    EXPECT_EQ(words.exit_code, 4u);
    EXPECT_EQ(words.out, crlf("4 words\n"));
    // What the C runtime gives a program for "é": its ANSI code page byte.
    char ansi[8] = {};
    WideCharToMultiByte(CP_ACP, 0, L"\u00e9", -1, ansi, sizeof ansi, nullptr, nullptr);
    RunResult lines = run_program(wine_path(RUN_COUNT_WORDS), {L"--lines", L"\u00e9 x"}, options);
    EXPECT_EQ(lines.exit_code, 2u);
    EXPECT_EQ(lines.out, crlf("argument 1: --lines\nargument 2: " + std::string(ansi) + " x\n2 lines\n"));
}

}  // namespace
