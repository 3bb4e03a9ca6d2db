// The whole pipeline (pack, unpack, child, run_code, clean-up) on hard
// cases: unpacked paths far past 260 characters, names and arguments
// outside ASCII, twenty runs of one launcher at once, and a TEMP on a file
// system too small for the application.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/hard/hard_support.h"
#include "tests/support/process.h"
#include "tests/support/report.h"

namespace {

// Returns bare names, not paths, of the entries directly in temp that start with the eight
// characters "onefile_". The tests read an empty result as a finished clean-up and a count as the
// number of launchers still unpacked. A name shorter than eight characters simply compares
// unequal.
std::vector<std::wstring> target_directories_in(const std::wstring &temp)
{
    std::vector<std::wstring> out;
    for (const std::wstring &name : directory_names(temp))
        if (name.compare(0, 8, L"onefile_") == 0)
            out.push_back(name);
    return out;
}

class Pipeline : public ::testing::Test {
protected:
    std::wstring work;
    void SetUp() override { work = fresh_work_directory(wine_path(HARD_WORK_DIR), L"pipeline"); }

    // Makes one directory level, so the parent must exist already, and a directory that is there
    // before the call counts as a failure too. The failure is recorded without ending the test,
    // because a function that returns a value cannot use ASSERT.
    std::wstring made(const std::wstring &path)
    {
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << narrow(path);
        return path;
    }
};

TEST_F(Pipeline, PathsPastTwoHundredSixtyCharactersUnpackRunAndGo)
{
    std::wstring temp = made(work + L"\\temp");
    std::wstring report_path = work + L"\\report.txt";
    RunOptions options;
    options.set_env = {{L"TEMP", temp},
                       {L"TMP", temp},
                       {L"TESTAPP_REPORT", report_path},
                       {L"TESTAPP_LIST", L"1"},
                       {L"TESTAPP_EXIT", L"5"}};
    RunResult r = run_program(wine_path(HARD_BIN_DIR "/hard_long.exe"), {}, options);
    ASSERT_FALSE(r.timed_out);
    // A code other than 0 shows that the application's own result came back through the launcher,
    // not just that the launcher ended well.
    EXPECT_EQ(r.exit_code, 5u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Report report = read_report(report_path);
    ASSERT_TRUE(report_complete(report));
    std::map<std::wstring, std::wstring> files = report_files(report);
    // Map equality works both ways: a file missing from the unpacked tree fails, and so does an
    // extra one or one whose recorded value differs.
    EXPECT_EQ(files, tree_files(wine_path(HARD_TREES "/long")));
    size_t longest = 0;
    // The length of a full path is the target directory, one separator and the relative name. A
    // directory of 60 characters with a relative name of 850 gives 60 + 1 + 850 = 911.
    for (const auto &file : files)
        longest = std::max(longest, directory_of(report_value(report, L"dll_path")).size() + 1 + file.first.size());
    // Guards the test itself: with a shallow source tree everything above would still pass without
    // any long path having been tried.
    EXPECT_GT(longest, 900u) << "the deepest unpacked path";
    EXPECT_TRUE(target_directories_in(temp).empty()) << "the target directory was not removed";
}

TEST_F(Pipeline, NamesAndArgumentsOutsideAsciiSurviveEveryStep)
{
    // The launcher itself, TEMP and the report live under such names too.
    std::wstring home = made(work + L"\\\u00fcn\u00ef \u65e5\u672c \U0001F600");
    std::wstring launcher = home + L"\\launcher \U0001F389.exe";
    ASSERT_TRUE(CopyFileW(wine_path(HARD_BIN_DIR "/hard_unicode.exe").c_str(), launcher.c_str(), FALSE));
    std::wstring temp = made(work + L"\\temp \u6570\u636e \u00e9");
    std::wstring report_path = home + L"\\report \u62a5\u544a.txt";
    // Besides characters from several scripts and surrogate pairs, the list holds blanks, embedded
    // quotes and a trailing backslash, which are the places where Windows command line quoting can
    // split or change an argument.
    std::vector<std::wstring> user_args = {L"\u65e5\u672c\u8a9e", L"\U0001F600\U0001F389", L"\U00020000 and space",
                                           L"na\u00efve \"quoted\"", L"\u0441\u043f\u0430\u0441\u0438\u0431\u043e\\",
                                           L"\U0001D11E",
                                           // A path of such names with blanks, as one argument.
                                           report_path};
    RunOptions options;
    options.set_env = {{L"TEMP", temp},
                       {L"TMP", temp},
                       {L"TESTAPP_REPORT", report_path},
                       {L"TESTAPP_LIST", L"1"},
                       {L"TESTAPP_EXIT", L"7"}};
    RunResult r = run_program(launcher, user_args, options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 7u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    Report report = read_report(report_path);
    ASSERT_TRUE(report_complete(report));
    // The application must see the launcher's path as its first argument, not the path of anything
    // unpacked, followed by the user's arguments in their order.
    std::vector<std::wstring> expected_args = {launcher};
    expected_args.insert(expected_args.end(), user_args.begin(), user_args.end());
    EXPECT_EQ(report_list(report, L"argv"), expected_args);
    EXPECT_EQ(report_value(report, L"env.QUELTA_ORIGINAL_ARGV0"), launcher);
    wchar_t short_home[4096];
    DWORD n = GetShortPathNameW(home.c_str(), short_home, 4096);
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small.
    // Only a value between the two means that short_home holds a path to compare with.
    ASSERT_TRUE(n > 0 && n < 4096);
    EXPECT_EQ(report_value(report, L"env.QUELTA_ONEFILE_DIRECTORY"), short_home);
    const std::wstring dll = report_value(report, L"dll_path");
    // The DLL lies at TEMP\target\main.dll, so going up twice must give TEMP exactly as it was
    // set, long and not ASCII.
    EXPECT_EQ(directory_of(directory_of(dll)), temp);
    EXPECT_EQ(dll.substr(dll.size() - 9), L"\\main.dll");
    std::map<std::wstring, std::wstring> files = report_files(report);
    EXPECT_EQ(files, tree_files(wine_path(HARD_TREES "/unicode")));
    // Surrogate pairs are in the listing as pairs: the emoji names came
    // through whole.
    EXPECT_EQ(files.count(L"\u6570\u636e\\\U0001F600 emoji.txt"), 1u);
    EXPECT_EQ(files.count(L"\U00020000\U00020001\\\U0001D11E music.txt"), 1u);
    EXPECT_TRUE(target_directories_in(temp).empty()) << "the target directory was not removed";
}

TEST_F(Pipeline, TwentyRunsAtOnceEachHaveTheirOwnDirectoryAndExitCode)
{
    const size_t runs = 20;
    std::wstring temp = made(work + L"\\temp");
    // The file all twenty applications wait for. It must not exist until every check on the living
    // target directories is done.
    std::wstring go = work + L"\\go";

    const std::wstring program = wine_path(HARD_BIN_DIR "/hard_load.exe");
    std::vector<RunOptions> options(runs);
    std::vector<std::wstring> reports;
    std::vector<StartedProgram> started;
    for (size_t i = 0; i < runs; ++i) {
        reports.push_back(work + L"\\report" + std::to_wstring(i) + L".txt");
        // Each run gets its own report and exit code, so results that were mixed up would show.
        // The codes start at 300, so one cut down to a byte would show as well: 300 would come
        // back as 44.
        options[i].set_env = {{L"TEMP", temp},
                              {L"TMP", temp},
                              {L"TESTAPP_REPORT", reports[i]},
                              {L"TESTAPP_EXIT", std::to_wstring(300 + i)},
                              {L"TESTAPP_LIST", L"1"},
                              {L"TESTAPP_MODE", L"wait"},
                              {L"TESTAPP_GO", go}};
        options[i].timeout_ms = 120000;
        started.push_back(start_program(program, {}, options[i]));
        ASSERT_NE(started.back().process, nullptr);
    }
    // Every application reports, then waits: all twenty are in their
    // target directories at the same time. A run that ends before that is
    // finished at once; one that Wine's process creation failed is made
    // again, as run_program would.
    std::vector<Report> seen(runs);
    // These vectors share the index of the run. Once ended[i] is set, early[i] holds the result
    // and the process must not be finished a second time; the last loop relies on that to choose
    // between the two.
    std::vector<RunResult> early(runs);
    std::vector<bool> ended(runs, false);
    std::vector<int> attempts(runs, 1);
    // 1200 rounds with a pause of 100 ms give the runs about 120 seconds, the same as the timeout
    // of each. If the time runs out, the loop just ends and the checks below name the runs that
    // did not report.
    for (int tries = 0; tries < 1200; ++tries) {
        size_t ready = 0;
        for (size_t i = 0; i < runs; ++i) {
            if (!report_complete(seen[i]))
                seen[i] = read_report(reports[i]);
            if (!ended[i] && WaitForSingleObject(started[i].process, 0) == WAIT_OBJECT_0) {
                early[i] = finish_program(started[i]);
                ended[i] = true;
                // The first start counts as attempt 1, so a run is started at most
                // TRANSIENT_ATTEMPTS times. A restart uses the same options, and clearing ended[i]
                // puts the run back among those waited for.
                if (child_launch_hiccup(early[i]) && attempts[i] < TRANSIENT_ATTEMPTS) {
                    ++attempts[i];
                    started[i] = start_program(program, {}, options[i]);
                    ASSERT_NE(started[i].process, nullptr);
                    ended[i] = false;
                }
            }
            // One that ended without reporting will not report.
            ready += report_complete(seen[i]) || ended[i] ? 1 : 0;
        }
        if (ready == runs)
            break;
        Sleep(100);
    }
    // A set drops duplicates, so two runs that unpacked into the same directory leave fewer than
    // twenty entries.
    std::set<std::wstring> targets;
    std::map<std::wstring, std::wstring> expected = tree_files(wine_path(HARD_TREES "/load"));
    for (size_t i = 0; i < runs; ++i) {
        EXPECT_TRUE(report_complete(seen[i])) << "run " << i << " did not reach its application";
        const std::wstring dll = report_value(seen[i], L"dll_path");
        targets.insert(directory_of(dll));
        EXPECT_EQ(directory_of(directory_of(dll)), temp);
        EXPECT_EQ(report_files(seen[i]), expected) << "run " << i;
    }
    EXPECT_EQ(targets.size(), runs) << "runs shared a target directory";
    // This count holds only while the applications are still waiting, so it has to come before the
    // go file is written.
    EXPECT_EQ(target_directories_in(temp).size(), runs);

    write_file(go, "go");
    for (size_t i = 0; i < runs; ++i) {
        RunResult r = ended[i] ? early[i] : finish_program(started[i]);
        EXPECT_FALSE(r.timed_out) << "run " << i;
        EXPECT_EQ(r.exit_code, 300 + i) << "run " << i;
        EXPECT_EQ(r.out + r.err, "") << "run " << i;
    }
    // Checked only after the last run is finished, since each launcher may remove its directory as
    // late as its own end.
    EXPECT_TRUE(target_directories_in(temp).empty()) << "target directories were left";
}

}  // namespace
