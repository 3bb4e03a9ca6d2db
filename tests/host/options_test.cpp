// The command line as a release engineer drives it: both forms of an
// option's value, hints for near misses, usage errors of one line with
// status 2, --strict and --exclude.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Splits at each '\n', so "a\nb\n" and "a\nb" both give two lines: a newline at the end adds no
// empty line, and empty text gives no lines. The usage error test relies on this when it counts
// the lines of stderr.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void with_main_dll(const std::string &app, const std::string &dll = "app.dll")
{
    fs::create_directories(app);
    fs::copy_file(fixture(dll), app + "/main.dll");
}

// The names --list prints for exe, in table order.
std::vector<std::string> listed_names(const std::string &exe)
{
    PackRun run = run_pack({"--list", exe});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> all = lines(run.out), names;
    // The first and last lines of the listing are not entries and are skipped. Writing the bound
    // as i + 1 < size, not i < size - 1, keeps an empty listing from wrapping round to a huge
    // unsigned limit. The name starts at column 14 of a row; substr throws if a row is shorter
    // than that.
    for (size_t i = 1; i + 1 < all.size(); ++i)
        names.push_back(all[i].substr(14));
    return names;
}

}  // namespace

// Packs the same directory twice per option, once with "--option value" and once with
// "--option=value", and compares both results with a baseline packed without the option. Comparing
// whole executables relies on packing being repeatable: the same input and options have to give
// the same bytes.
TEST(Options, AValueFollowsAsTheNextArgumentOrAfterEquals)
{
    TempDir dir;
    with_main_dll(dir / "app");
    write_file(dir / "app/notes.txt", "notes");
    // Gives the "--exclude *.pdb" row something to leave out. Without this file that executable
    // would equal the baseline and the row's expected change would not appear.
    write_file(dir / "app/extra.pdb", "symbols");
    struct Row {
        std::string option, value;
        bool changes;  // the executable differs from one packed without it
    } rows[] = {
        {"--company", "Acme", true},
        {"--product", "Gizmo", true},
        {"--description", "Makes gizmos", true},
        {"--app-version", "2.3.4.5", true},
        {"--copyright", "(c) 2026 Acme", true},
        {"--execution-level", "asInvoker", true},
        {"--target-spec", "{TEMP}\\gizmo_{RANDOM}", true},
        {"--icon", ICON_FILE, true},
        {"--exclude", "*.pdb", true},
        {"--level", "3", true},
        {"--threads", "2", false},
        {"--template", QUELTA_TEMPLATE, false},
    };
    // The baseline must exist before the loop, since each row's "changes" is judged against its
    // bytes. ASSERT ends the test here, as the later comparisons would mean nothing without it.
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "plain.exe"}).exit_code, 0);
    std::string plain = read_file(dir / "plain.exe");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.option);
        std::string spaced = dir / "spaced.exe", joined = dir / "joined.exe";
        PackRun a = run_pack({dir / "app", "-q", "-o", spaced, row.option, row.value});
        // The output path is joined with '=' here as well, so --output is tried in both forms
        // along with the row's own option.
        PackRun b = run_pack({dir / "app", "-q", "--output=" + joined, row.option + "=" + row.value});
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(b.exit_code, 0) << b.err;
        std::string bytes = read_file(spaced);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole executables, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(bytes == read_file(joined)) << "the two forms give different executables";
        // Checks both directions: --company has to alter the bytes, while --threads 2 must leave
        // them equal to the baseline.
        EXPECT_EQ(bytes != plain, row.changes);
    }
    // An empty value after '=' is a value: "--company=" is not "--company"
    // taking the next argument.
    PackRun empty = run_pack({dir / "app", "-q", "--company=", "-o", dir / "empty.exe"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    // Shows that "-o" was still read as an option. Had "--company=" taken the next argument, "-o"
    // would have become the company and this path would not have been the output.
    EXPECT_TRUE(fs::exists(dir / "empty.exe"));
    // After -- an argument is APP_DIR, even one that starts with a dash.
    PackRun dashed = run_pack({"-q", "-o", dir / "dashed.exe", "--", "--app"});
    // Status 1, not 2: the command line itself is well formed, and the run fails only because the
    // directory is missing.
    EXPECT_EQ(dashed.exit_code, 1);
    EXPECT_TRUE(contains(dashed.err, "APP_DIR '--app' does not exist")) << dashed.err;
}

// Gives the packer one misspelt option per run and checks both the refusal and the suggestion. A
// null second member means that no suggestion may appear.
TEST(Options, ANearMissNamesTheOptionMeant)
{
    const std::pair<const char *, const char *> rows[] = {
        {"--consol", "--console"},
        {"--Console", "--console"},
        {"-console", "--console"},
        {"--execution-levl=asInvoker", "--execution-level"},
        {"--exec", "--execution-level"},  // the only option it starts
        {"--app_version", "--app-version"},
        {"--exlude", "--exclude"},
        {"--stirct", "--strict"},
        {"--copyrihgt", "--copyright"},
        {"--fast", nullptr},  // nothing close
        {"--d", nullptr},     // too short to tell
    };
    // The "app" directory is not created in this test. Status 2 below therefore also shows that an
    // unknown option is reported ahead of a missing APP_DIR, which would give status 1.
    TempDir dir;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        PackRun run = run_pack({dir / "app", "-o", dir / "x.exe", row.first});
        EXPECT_EQ(run.exit_code, 2);
        // The message quotes the option without its value: "--execution-levl=asInvoker" is cut to
        // "--execution-levl". Without an '=' find returns npos, and substr then keeps the whole
        // string.
        std::string typed = std::string(row.first).substr(0, std::string(row.first).find('='));
        EXPECT_TRUE(contains(run.err, "unknown option " + typed)) << run.err;
        std::string hint = row.second != nullptr ? " (did you mean " + std::string(row.second) + "?)" : "";
        // For rows without a suggestion this is the check that counts, as the expected hint is
        // then empty and the next line has nothing to look for. For the others, the next line
        // checks which option is named.
        EXPECT_EQ(contains(run.err, "did you mean"), !hint.empty()) << run.err;
        EXPECT_TRUE(contains(run.err, hint)) << run.err;
    }
}

// Runs one faulty command line per row and holds each to the same contract: status 2, a single
// line on stderr that points to --help, nothing on stdout and an output directory that stays
// empty.
TEST(Options, EveryUsageErrorIsOneLineWithStatus2AndWritesNothing)
{
    TempDir dir;
    with_main_dll(dir / "app");
    std::string out = dir / "out";
    fs::create_directories(out);
    // A real packed file, so that the --list, --extract and --data-in rows fail for their
    // arguments and not for a missing input. It lies beside "out", not in it, because "out" has to
    // stay empty.
    ASSERT_EQ(run_pack({dir / "app", "-q", "-o", dir / "packed.exe"}).exit_code, 0);
    struct Row {
        std::vector<std::string> args;
        std::string message;
        // Rows that choose another mode, or test APP_DIR and -o themselves, set this to false and
        // supply the whole command line.
        bool packing = true;  // APP_DIR and -o come first
    } rows[] = {
        {{"--company"}, "option --company needs a value"},
        {{"--console=yes"}, "option --console takes no value"},
        {{"--strict=1"}, "option --strict takes no value"},
        {{"--fast"}, "unknown option --fast"},
        {{"second"}, "more than one APP_DIR given"},
        {{"--reuse", "--target-spec", "C:\\x"}, "--reuse names the target directory itself"},
        {{"--level=0"}, "invalid --level '0': expected 1 to 22"},
        {{"--execution-level=asinvoker"}, "invalid --execution-level 'asinvoker'"},
        {{"--app-version=1.2.3"}, "invalid --app-version '1.2.3'"},
        {{"--target-spec=x_{RANDON}"}, "unknown token {RANDON}"},
        {{"--exclude", ""}, "invalid --exclude ''"},
        {{"--exclude=/top"}, "invalid --exclude '/top'"},
        {{"--exclude", "a//b"}, "invalid --exclude 'a//b'"},
        {{"--exclude", "dir/"}, "invalid --exclude 'dir/'"},
        {{"--version", "1.0.0.0"}, "--version takes no value", false},
        {{"--version=1.0.0.0"}, "the application's version is --app-version 1.0.0.0", false},
        {{"--list", dir / "packed.exe", "-q"}, "--list takes the executable and nothing else", false},
        {{"--extract", dir / "packed.exe"}, "option --extract needs two values", false},
        {{"--extract", dir / "packed.exe", out + "/x", "--strict"},
         "--extract takes the executable and a directory and nothing else",
         false},
        {{"app", "-o"}, "option --output needs a value", false},
        {{"--data-in", dir / "packed.exe", "-o", out + "/x.exe", "--exclude", "*.txt"},
         "--exclude leaves out files of APP_DIR; --data-in links its bytes as they are",
         false},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args;
        if (row.packing)
            args = {dir / "app", "-o", out + "/x.exe"};
        // The row's arguments go last, and some rows depend on it: "--company" finds no next
        // argument to take as its value, and "second" comes after an APP_DIR has already been
        // given.
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.args.front());
        PackRun run = run_pack(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(contains(run.err, row.message)) << run.err;
        EXPECT_TRUE(contains(run.err, "; see quelta-pack --help\n")) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(list_tree(out), std::vector<std::string>{}) << "written in a usage error";
    }
}

// Runs each row twice with the same arguments, first without and then with --strict. The first run
// proves that the warning is real and harmless by default, the second that --strict alone turns it
// into a failure.
TEST(Strict, EveryWarningIsAnErrorAndNothingIsWritten)
{
    struct Row {
        std::string what;
        std::vector<std::pair<std::string, std::string>> files;  // beside main.dll
        std::vector<std::string> options;
        std::string warning;
        std::string dll = "app.dll";
    } rows[] = {
        {"a directory without files", {{"logs/", ""}}, {}, "directory 'logs' holds no files"},
        {"an import neither packed nor of Windows", {}, {}, "'main.dll' imports libgcc_s_seh-1.dll", "dynamic.dll"},
        {"a main.dll packed with --allow-bad-main",
         {},
         {"--allow-bad-main"},
         "main.dll does not export a function named run_code",
         "no_run_code.dll"},
        {"a target spec that runs share",
         {},
         {"--target-spec", "{TEMP}\\x_{TIME}"},
         "the target spec has neither {RANDOM} nor {PID}"},
    };
    TempDir dir;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The declarators are evaluated in order, so both names get the same number (app0 and
        // out0) before n moves on. Separate directories keep one row's files from causing warnings
        // in the next.
        std::string app = dir / ("app" + std::to_string(n)), out = dir / ("out" + std::to_string(n++));
        with_main_dll(app, row.dll);
        for (const auto &file : row.files)
            if (file.first.back() == '/')
                fs::create_directories(app + "/" + file.first);
            else
                write_file(app + "/" + file.first, file.second);
        fs::create_directories(out);
        // Asks for the executable, the data file and the depfile together, so that the empty
        // directory checked under --strict covers all three outputs.
        std::vector<std::string> args = {
            app, "-o", out + "/app.exe", "--data-out", out + "/data.bin", "--depfile", out + "/app.d"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // Without --strict a warning, and the executable.
        PackRun warned = run_pack(args);
        EXPECT_EQ(warned.exit_code, 0) << warned.err;
        EXPECT_TRUE(contains(warned.err, "quelta-pack: warning: " + row.warning)) << warned.err;
        EXPECT_TRUE(fs::exists(out + "/app.exe"));
        // Clears what the successful run wrote; otherwise the listing after the strict run would
        // show those files. The directory is made again so that both runs start alike.
        fs::remove_all(out);
        fs::create_directories(out);
        // With it the same warning, a failure and nothing written.
        args.push_back("--strict");
        PackRun strict = run_pack(args);
        // Status 1 sets this apart from a usage error, which gives 2: the options are valid, but
        // the result is refused.
        EXPECT_EQ(strict.exit_code, 1);
        EXPECT_TRUE(contains(strict.err, "quelta-pack: warning: " + row.warning)) << strict.err;
        EXPECT_TRUE(contains(strict.err, "quelta-pack: --strict: the ")) << strict.err;
        EXPECT_TRUE(contains(strict.err, "; nothing written\n")) << strict.err;
        EXPECT_EQ(list_tree(out), std::vector<std::string>{}) << "written despite --strict";
    }
    // No warning: --strict changes nothing.
    with_main_dll(dir / "clean");
    PackRun clean = run_pack({dir / "clean", "-q", "-o", dir / "clean.exe", "--strict"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    // --data-in packs no tree, but the target spec is still checked.
    write_file(dir / "blob.bin", "attached data, linked as it is");
    PackRun data = run_pack(
        {"--data-in", dir / "blob.bin", "-o", dir / "data.exe", "--strict", "--target-spec", "{TEMP}\\x_{TIME}"});
    EXPECT_EQ(data.exit_code, 1);
    // The message shows that the target spec caused the failure, and not the contents of blob.bin.
    EXPECT_TRUE(contains(data.err, "neither {RANDOM} nor {PID}")) << data.err;
    EXPECT_FALSE(fs::exists(dir / "data.exe"));
}

// Packs one fixed tree with different patterns and compares the names that --list prints with the
// full list less the expected losses. The comparison includes order, so leaving files out must not
// rearrange the rest.
TEST(Exclude, WhatAPatternMatchesIsNotInTheTable)
{
    TempDir dir;
    std::string app = dir / "app";
    with_main_dll(app);
    for (const char *file :
         {"app.pdb", "README.md", "docs/guide.md", "docs/deep/notes.md", "lib/Plugin.PDB", "lib/plugin.dll",
          "tests/unit.txt", "src/tests/x.txt", "a1.log", "a22.log", "\xc3\xa9t\xc3\xa9.txt"})
        write_file(app + "/" + file, file);
    // In table order, not the order of creation: main.dll comes first, then the others by
    // character value, so "README.md" precedes "a1.log" and the accented name is last. Separators
    // are backslashes, although the files were made with '/'.
    const std::vector<std::string> all = {"main.dll",          "README.md",       "a1.log",
                                          "a22.log",           "app.pdb",         "docs\\deep\\notes.md",
                                          "docs\\guide.md",    "lib\\Plugin.PDB", "lib\\plugin.dll",
                                          "src\\tests\\x.txt", "tests\\unit.txt", "\xc3\xa9t\xc3\xa9.txt"};
    // Keeps the order of "all". A name in "gone" that is not spelled exactly as in "all" removes
    // nothing, so rows must use backslashes and the stored letter case.
    auto without = [&all](const std::vector<std::string> &gone) {
        std::vector<std::string> left;
        for (const std::string &name : all)
            if (std::find(gone.begin(), gone.end(), name) == gone.end())
                left.push_back(name);
        return left;
    };
    struct Row {
        std::vector<std::string> patterns;
        std::vector<std::string> gone;
    } rows[] = {
        {{}, {}},
        {{"*.pdb"}, {"app.pdb", "lib\\Plugin.PDB"}},                // any depth, any letter case
        {{"tests"}, {"src\\tests\\x.txt", "tests\\unit.txt"}},      // a directory, wherever it is
        {{"docs/*.md"}, {"docs\\guide.md"}},                        // * stays within one name
        {{"docs\\*"}, {"docs\\deep\\notes.md", "docs\\guide.md"}},  // a directory matched takes all below
        {{"a?.log"}, {"a1.log"}},
        {{"?t?.txt"}, {"\xc3\xa9t\xc3\xa9.txt"}},  // ? is one character, also outside ASCII
        {{"*.md", "lib/*.dll"}, {"README.md", "docs\\deep\\notes.md", "docs\\guide.md", "lib\\plugin.dll"}},
        {{"lib/plugin.dll"}, {"lib\\plugin.dll"}},
        {{"plugin.dll/x"}, {}},  // a path the tree does not have
        {{"*"}, {}},             // refused below: it matches main.dll
    };
    int n = 0;
    for (const Row &row : rows) {
        std::string trace;
        for (const std::string &pattern : row.patterns)
            trace += pattern + " ";
        SCOPED_TRACE(trace);
        // A new name for each row, so that the check that "*" leaves no executable can't be misled
        // by the output of an earlier row.
        std::string exe = dir / ("out" + std::to_string(n++) + ".exe");
        std::vector<std::string> args = {app, "-q", "-o", exe};
        for (const std::string &pattern : row.patterns)
            args.insert(args.end(), {"--exclude", pattern});
        PackRun run = run_pack(args);
        // The refused row is recognised by its pattern, not by a field, and its empty "gone" is
        // not compared. If that pattern changes in the table, it has to change here too.
        if (row.patterns == std::vector<std::string>{"*"}) {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_TRUE(contains(run.err, "--exclude leaves out main.dll")) << run.err;
            EXPECT_FALSE(fs::exists(exe));
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");  // a directory emptied by --exclude draws no warning
        EXPECT_EQ(listed_names(exe), without(row.gone));
    }
}

// Packs a tree with entries the packer refuses, first as it is and then with patterns covering
// each of them. The first run matters: without its failure, the success of the second would prove
// nothing about --exclude.
TEST(Exclude, WhatIsLeftOutIsNeverRead)
{
    // A link, a name Windows can't store and a directory of them would
    // each be refused; left out, they are not even looked at.
    TempDir dir;
    std::string app = dir / "app";
    with_main_dll(app);
    write_file(app + "/keep.txt", "kept");
    write_file(app + "/cache/secret:1.bin", "x");
    // The target is relative to the link's own directory, so the link does lead to keep.txt; it is
    // not a dangling one.
    fs::create_symlink("keep.txt", app + "/link.lnk");
    write_file(app + "/what?.tmp", "x");
    PackRun refused = run_pack({app, "-q", "-o", dir / "refused.exe"});
    EXPECT_NE(refused.exit_code, 0);
    // "cache" names only the directory. The file inside it, whose name holds a colon, matches none
    // of the three patterns and is left out along with its parent.
    PackRun run = run_pack({app, "-q", "-o", dir / "out.exe", "--exclude", "*.lnk", "--exclude", "*.tmp",
                            "--exclude", "cache", "--depfile", dir / "out.d"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(listed_names(dir / "out.exe"), (std::vector<std::string>{"main.dll", "keep.txt"}));
    // The depfile must not list a file that was left out, or a build using it would depend on
    // something that is not in the executable.
    EXPECT_FALSE(contains(read_file(dir / "out.d"), "secret"));
}
