// What the packer tells its user: the summary, warnings, progress on a
// terminal, the help text; and what an interrupt leaves (nothing).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "list.h"
#include "payload/format.h"
#include "support.h"

namespace fs = std::filesystem;

// posix_spawn takes the child's environment as an explicit argument, so the interrupt test hands
// over this process's own variables through environ.
extern char **environ;

namespace {

// Makes app a minimal application folder: main.dll alone, copied from a built fixture.
// create_directories accepts a folder that already exists, but copy_file without options throws
// when main.dll is already there, so call it once for each folder and add further files
// afterwards.
void with_dll(const std::string &app, const std::string &dll = fixture("app.dll"))
{
    fs::create_directories(app);
    fs::copy_file(dll, app + "/main.dll");
}

// Reads eight bytes at offset at as a little-endian number, going from the last byte down so that
// each step shifts the higher bytes up. Bytes 10 27 00 00 00 00 00 00 in hex give 0x2710, which is
// 10000. The caller must pass data that reaches at least to at + 8.
uint64_t field(const std::string &data, size_t at)
{
    uint64_t value = 0;
    // The index has to be signed: the loop ends when i falls to -1, which an unsigned index could
    // never reach.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

// Splits at '\n' and drops it. A newline at the end adds no empty line, and a last line without
// one still counts, so "a\n\nb" gives "a", "" and "b". Empty text gives no lines at all, which the
// tests use to expect no warnings.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Runs the packer on a pseudo-terminal and gives all it printed there.
std::string run_on_terminal(const std::vector<std::string> &args, int &status)
{
    // Holds the strings that argv points into, so it must stay alive and unchanged until the child
    // has called execv.
    std::vector<std::string> all = {QUELTA_PACK};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : all)
        argv.push_back(&arg[0]);
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the terminal's other end as its standard input, output and error, so the
    // packer sees a terminal and whatever it writes to either stream arrives here mixed in one
    // text.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and status 127 makes the caller's check for 0 fail.
        _exit(127);
    }
    std::string output;
    char buffer[4096];
    // Reads to the end before waitpid is called. In the other order a packer that fills the
    // terminal's buffer would block in its write while the test waits for it to end.
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EIO once the packer has ended
        output.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    // Reaps the child and leaves the raw wait status to the caller, who has to take it apart with
    // WIFEXITED and WEXITSTATUS.
    waitpid(pid, &status, 0);
    return output;
}

}  // namespace

TEST(Report, OneSummaryLineUnlessQuiet)
{
    TempDir dir;
    with_dll(dir / "app");
    write_file(dir / "app/a/b.txt", mixed_bytes(100000, 5));
    // An empty file counts among the files but adds nothing to the bytes: main.dll, a/b.txt and c
    // make 3 files, while the expected sum below has only two terms.
    write_file(dir / "app/c", "");
    PackRun run = run_pack({dir / "app", "-o", dir / "out.exe", "--data-out", dir / "data.bin"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string data = read_file(dir / "data.bin");
    uint64_t content = fs::file_size(fixture("app.dll")) + 100000;
    // The compressed size is read from offset 8 of the data written by --data-out, so the summary
    // is held against the real output and not against a fixed number. The division sign binds
    // tighter than plus, so dir / "out.exe" becomes a path before the text is joined.
    std::string expected = "quelta-pack: " + dir / "out.exe" + ": 3 files, " + std::to_string(content) +
                           " bytes in, " + std::to_string(field(data, 8)) + " bytes compressed (";
    std::vector<std::string> said = lines(run.err);
    // Must stop the test on failure, since said[0] is used right after it.
    ASSERT_EQ(said.size(), 1u) << run.err;
    // Only the start of the line is compared; what follows the opening parenthesis is checked in
    // part by the next expectation.
    EXPECT_EQ(said[0].substr(0, expected.size()), expected);
    EXPECT_TRUE(contains(said[0], "executable " + std::to_string(fs::file_size(dir / "out.exe")) + " bytes"))
        << said[0];
    EXPECT_FALSE(contains(run.err, "\r")) << "no progress when standard error is not a terminal";
    EXPECT_EQ(run.out, "");

    // The same folder gives no warnings, so with -q both streams have to be completely empty.
    PackRun quiet = run_pack({dir / "app", "-o", dir / "quiet.exe", "-q"});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

TEST(Report, ProgressOnATerminal)
{
    TempDir dir;
    with_dll(dir / "app");
    // 3u << 20 is 3145728 bytes, 3 MiB, so there is data enough for progress to be counted in MiB.
    write_file(dir / "app/data.bin", mixed_bytes(3u << 20, 9));
    int status = 0;
    std::string shown = run_on_terminal({dir / "app", "-o", dir / "out.exe"}, status);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED has to be asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // The carriage return goes back to the start of the line, so each progress text overwrites the
    // one before it.
    EXPECT_TRUE(contains(shown, "\rcompressing: ")) << shown;
    EXPECT_TRUE(contains(shown, " MiB (")) << shown;
    EXPECT_TRUE(contains(shown, "MiB/s")) << shown;
    EXPECT_TRUE(contains(shown, "quelta-pack: " + dir / "out.exe" + ": 2 files")) << shown;

    std::string quiet = run_on_terminal({dir / "app", "-o", dir / "quiet.exe", "-q"}, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << quiet;
    EXPECT_EQ(quiet, "");
}

TEST(Report, RefusesAnUnfitMainDllUnlessAllowed)
{
    // The launcher would fail at every start with such a main.dll: the
    // packer refuses it in one line, and with --allow-bad-main (for tests of
    // the launcher's own failures) packs it with the same words as warnings.
    TempDir dir;
    std::string dll = read_file(fixture("app.dll"));
    std::string x86 = dll;
    // The four bytes at 0x3c of a DLL hold the offset of its PE header. The low two are enough
    // here as long as the header starts below 65536: bytes 80 00 in hex give 128.
    size_t pe = static_cast<unsigned char>(dll[0x3c]) | static_cast<unsigned char>(dll[0x3d]) << 8;
    // The machine field follows the four signature bytes "PE\0\0". The bytes 4c 01 read as 0x014c,
    // 32-bit x86. Nothing else in the copy changes, so the machine number is the one thing the
    // packer can object to.
    x86[pe + 4] = 0x4c, x86[pe + 5] = 0x01;
    struct {
        const char *what;
        std::string bytes;
        const char *problem;
    } cases[] = {
        {"text file", "not a DLL at all\n", "main.dll is not a Windows DLL"},
        {"empty file", "", "main.dll is not a Windows DLL"},
        {"program", read_file(fixture("program.exe")), "main.dll is not a DLL"},
        {"32-bit", x86, "main.dll is not a 64-bit x86 image (machine 0x014c"},
        {"DLL without run_code", read_file(fixture("no_run_code.dll")),
         "main.dll does not export a function named run_code"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's name goes into both paths, so every case has its own folder and output, and
        // the checks for absent files cannot be upset by an earlier case.
        std::string app = dir / (std::string("app-") + c.what);
        write_file(app + "/main.dll", c.bytes);
        std::string out = dir / (std::string("out-") + c.what + ".exe");
        PackRun refused = run_pack({app, "-o", out, "-q"});
        // A refused input ends with 1; the tests below expect 2 for a usage error.
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_TRUE(contains(refused.err, std::string("quelta-pack: ") + c.problem)) << refused.err;
        EXPECT_TRUE(contains(refused.err, "(--allow-bad-main packs it all the same)")) << refused.err;
        EXPECT_EQ(lines(refused.err).size(), 1u) << refused.err;
        // A refusal must leave neither the executable nor the partial data file that is written
        // beside it during packing.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".data.partial"));
        // Warnings are shown with -q too: they are not progress.
        PackRun run = run_pack({app, "-o", out, "-q", "--allow-bad-main"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(contains(run.err, std::string("warning: ") + c.problem)) << run.err;
        EXPECT_TRUE(fs::exists(out));
    }
}

TEST(Report, WarnsAboutImportsNeitherPackedNorOfWindows)
{
    // mingw's default build of a C++ DLL imports libstdc++-6.dll and
    // libgcc_s_seh-1.dll: packed without them, the application fails at its
    // start. A DLL counts as packed at the top of the tree (where the
    // launcher looks) or beside its importer; names compare in any case.
    const std::string dynamic = read_file(fixture("dynamic.dll"));
    // Builds only the beginning of the expected line, up to APP_DIR. The loop compares that much
    // exactly and looks for the words about Windows separately.
    auto warning = [](const std::string &importer, const std::string &dll) {
        return "quelta-pack: warning: '" + importer + "' imports " + dll + ", which is neither in APP_DIR";
    };
    struct {
        const char *what;
        // The runtime DLLs are just the text "x": only their names and places matter to the
        // search. Being no images, they have no imports to warn about themselves.
        std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
        // Listed in the order the packer prints them, because the loop compares line by line. For
        // one importer that puts libgcc_s_seh-1.dll before libstdc++-6.dll.
        std::vector<std::string> warnings;
    } cases[] = {
        {"static main.dll: system imports only", {{"main.dll", read_file(fixture("app.dll"))}}, {}},
        {"dynamic main.dll alone",
         {{"main.dll", dynamic}},
         {warning("main.dll", "libgcc_s_seh-1.dll"), warning("main.dll", "libstdc++-6.dll")}},
        {"runtime beside it, one in other letter case",
         {{"main.dll", dynamic}, {"libstdc++-6.dll", "x"}, {"LIBGCC_S_SEH-1.DLL", "x"}},
         {}},
        {"runtime in a subfolder only",
         {{"main.dll", dynamic}, {"lib/libstdc++-6.dll", "x"}, {"lib/libgcc_s_seh-1.dll", "x"}},
         {warning("main.dll", "libgcc_s_seh-1.dll"), warning("main.dll", "libstdc++-6.dll")}},
        {"plugin with its runtime beside it, a DLL and a program using the top one",
         {{"main.dll", dynamic},
          {"libstdc++-6.dll", "x"},
          {"libgcc_s_seh-1.dll", "x"},
          {"plugins/p.dll", dynamic},
          {"plugins/libstdc++-6.dll", "x"},
          {"lib/l.dll", dynamic},
          {"t.EXE", dynamic}},
         {}},
        {"a program in a subfolder sees only its own folder",
         {{"main.dll", dynamic},
          {"libstdc++-6.dll", "x"},
          {"libgcc_s_seh-1.dll", "x"},
          {"tools/t.exe", dynamic},
          {"tools/libgcc_s_seh-1.dll", "x"}},
         {warning("tools/t.exe", "libstdc++-6.dll")}},
        {"plugin missing one",
         {{"main.dll", read_file(fixture("app.dll"))}, {"plugins/p.dll", dynamic}, {"plugins/libstdc++-6.dll", "x"}},
         {warning("plugins/p.dll", "libgcc_s_seh-1.dll")}},
        {"a DLL named like one that is no image",
         {{"main.dll", read_file(fixture("app.dll"))}, {"x.dll", "text"}},
         {}},
    };
    TempDir dir;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The two initialisers run from left to right and only the second raises n, so the folder
        // and the output of a case carry the same number.
        std::string app = dir / ("app" + std::to_string(n)), out = dir / ("out" + std::to_string(n++) + ".exe");
        for (const auto &file : c.files)
            write_file(app + "/" + file.first, file.second);
        PackRun run = run_pack({app, "-o", out, "-q"});
        // Missing imports are only warned about; the packing itself still succeeds.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> said = lines(run.err);
        // The counts have to agree before the loop indexes both lists. For a case without warnings
        // this is the whole check: nothing may be printed.
        ASSERT_EQ(said.size(), c.warnings.size()) << run.err;
        for (size_t i = 0; i < said.size(); ++i) {
            EXPECT_EQ(said[i].substr(0, c.warnings[i].size()), c.warnings[i]);
            EXPECT_TRUE(contains(said[i], "nor part of Windows")) << said[i];
        }
    }
}

TEST(Report, WarnsAboutWhatIsLeftOutOrLong)
{
    TempDir dir;
    std::string app = dir / "app";
    with_dll(app);
    // Three trees without files are made here: empty, chain with its nested folders, and
    // full/hollow inside a folder that does hold a file. Each gives one warning that names its
    // topmost empty folder, so chain/of/empty/dirs is reported just as 'chain'.
    fs::create_directories(app + "/empty");
    fs::create_directories(app + "/chain/of/empty/dirs");
    write_file(app + "/full/file.txt", "x");
    fs::create_directories(app + "/full/hollow");
    // 15 levels of 250 units are 3764 units; a separator and 200 more make a
    // name that leaves less than 200 units for the target directory, while
    // 129 more leave just 200.
    std::string deep = make_deep_directory(app, 15);
    // The name is 3764 + 1 + 200 = 3965 units. With a target of 129 units and a separator that
    // makes 4095, the figures expected in the warning. The 129-unit name below comes to 3894,
    // which leaves exactly 200 for the target and so gives no warning.
    write_file(app + "/" + deep + "/" + std::string(200, 'L'), "long");
    write_file(app + "/" + deep + "/" + std::string(129, 'S'), "short enough");
    PackRun run = run_pack({app, "-o", dir / "out.exe", "--data-out", dir / "data.bin", "-q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> said = lines(run.err);
    // Three empty directories and one long name; the name that leaves just 200 units must not add
    // a fifth line.
    ASSERT_EQ(said.size(), 4u) << run.err;
    EXPECT_TRUE(contains(run.err,
                         "has a name of 3965 UTF-16 code units; the launcher can unpack it only into a "
                         "target directory of at most 129 units"))
        << run.err;
    EXPECT_FALSE(contains(run.err, std::string(129, 'S'))) << run.err;
    for (const char *left_out : {"'chain'", "'empty'", "'full/hollow'"})
        EXPECT_TRUE(contains(run.err, std::string("warning: directory ") + left_out +
                                          " holds no files and is left out (only files are packed)"))
            << left_out << ": " << run.err;
    Attached attached;
    std::string why;
    ASSERT_TRUE(parse_attached(read_file(dir / "data.bin"), attached, why)) << why;
    // The four files are main.dll, full/file.txt and the two with long names. The file that was
    // warned about is packed all the same, and the empty directories leave no entry.
    EXPECT_EQ(attached.entries.size(), 4u);
}

TEST(Report, InterruptLeavesNoPartialFiles)
{
    TempDir dir;
    std::string app = dir / "app", out = dir / "out";
    with_dll(app);
    // 48 MiB in all, compressed by a single thread, keep the packer busy long enough for its
    // partial file to be seen and the signal to arrive before it is done.
    for (int i = 0; i < 6; ++i)
        write_file(app + "/part" + std::to_string(i), mixed_bytes(8u << 20, 70 + i));
    fs::create_directories(out);
    struct {
        // With --data-out the partial file takes its name from the data file, otherwise from the
        // executable, so the clean-up is tried for both names.
        std::vector<std::string> extra;
        std::string partial;  // appears while the data is compressed
    } cases[] = {
        {{}, out + "/out.exe.data.partial"},
        {{"--data-out", out + "/data.bin"}, out + "/data.bin.partial"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.partial);
        std::vector<std::string> all = {QUELTA_PACK, app, "-o", out + "/out.exe", "-q", "--threads", "1"};
        all.insert(all.end(), c.extra.begin(), c.extra.end());
        std::vector<char *> argv;
        for (std::string &arg : all)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        pid_t pid;
        // Started directly because the test needs the process id while the packer is still
        // running.
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        bool seen = false;
        // Polls once a millisecond, for a minute or a little more, and stops as soon as the
        // partial file exists. An interrupt sent earlier could find nothing to clean up and would
        // prove nothing.
        for (int i = 0; i < 60000 && !seen; ++i) {
            seen = fs::exists(c.partial);
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Does not stop the test when it fails, so the child is still interrupted and reaped
        // below.
        EXPECT_TRUE(seen);
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        // The packer has to die of SIGINT itself, not exit with some code after cleaning up, so
        // that its parent can tell that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
        // The folder must be empty again, with neither a partial file nor an executable. The next
        // case uses the same folder and relies on that too.
        EXPECT_EQ(list_tree(out), std::vector<std::string>{});
    }
}

// Every token the launcher expands is taken, in any letter case; without
// {RANDOM} or {PID} runs at the same time would share their directory, which
// is warned about unless the spec is stable (no PID, TIME, TIME_US, RANDOM):
// that is a reusable tree, made for sharing.
TEST(Report, WarnsAboutATargetSpecThatRunsWouldShare)
{
    TempDir dir;
    with_dll(dir / "app");
    const std::pair<const char *, bool> specs[] = {
        {"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", false},
        {"{temp}\\{Pid}", false},
        {"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{FILE_VERSION}-{PRODUCT_VERSION}_{random}", false},
        {"{HOME}\\{PROGRAM_BASE}-{TIME}-{TIME_US}", true},
        {"{HOME}\\{time}", true},
        {"{PROGRAM_DIR}\\unpacked", false},
        {"C:\\fixed\\place{PROGRAM}", false},
    };
    for (const auto &spec : specs) {
        SCOPED_TRACE(spec.first);
        PackRun run = run_pack({"-q", dir / "app", "-o", dir / "out.exe", "--target-spec", spec.first});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(contains(run.err, "warning: the target spec has neither {RANDOM} nor {PID}"), spec.second)
            << run.err;
        // Reads the spec back from the finished executable, to show that it was stored as given,
        // with its tokens unexpanded and their letter case kept.
        PackedSection found;
        FileSource image;
        std::string error;
        ASSERT_TRUE(open_file_source(dir / "out.exe", image));
        ASSERT_TRUE(locate_attached_data(image, found, error)) << error;
        fclose(image.file);
        // The specs are plain ASCII, so widening each char gives the right UTF-16 unit.
        std::u16string expected;
        for (const char *c = spec.first; *c; ++c)
            expected += static_cast<char16_t>(*c);
        EXPECT_TRUE(found.settings.at(SETTING_TARGET_SPEC) == expected);
    }
}

// --reuse: the tree's directory is named by 16 hex digits of the data's
// digest, the same for the same files and another for other contents.
TEST(Report, ReuseNamesTheTreeByTheDataDigest)
{
    TempDir dir;
    with_dll(dir / "app");
    // Packs with the given options and returns the target spec stored in the executable. It uses
    // EXPECT throughout because gtest's ASSERT macros return without a value, which a lambda that
    // returns a string does not allow.
    auto spec_of = [&](const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-q", dir / "app", "-o", dir / "out.exe"};
        all.insert(all.end(), args.begin(), args.end());
        PackRun run = run_pack(all);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_FALSE(contains(run.err, "warning: the target spec")) << run.err;
        PackedSection found;
        FileSource image;
        std::string error;
        EXPECT_TRUE(open_file_source(dir / "out.exe", image));
        EXPECT_TRUE(locate_attached_data(image, found, error)) << error;
        fclose(image.file);
        const std::u16string &text = found.settings.at(SETTING_TARGET_SPEC);
        // Narrowing each unit to a char loses nothing, as the expected spec is plain ASCII.
        return std::string(text.begin(), text.end());
    };
    const std::string prefix = "{CACHE_DIR}\\Quelta\\{PRODUCT}\\";
    std::string first = spec_of({"--reuse"});
    ASSERT_EQ(first.size(), prefix.size() + 16) << first;
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    // The search starts behind the prefix. Together with the length check it proves that the rest
    // is exactly 16 lowercase hex digits.
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << first;
    // The number of threads must not change the name, or the same files packed on another machine
    // would get a second tree.
    EXPECT_EQ(spec_of({"--reuse", "--threads", "1"}), first);
    // Adds a file to the folder, so the packed contents differ and the digest has to differ with
    // them.
    write_file(dir / "app/data.txt", "another build");
    EXPECT_NE(spec_of({"--reuse"}), first);

    // The two options both decide the target directory, so giving them together is refused.
    PackRun both = run_pack({"-q", dir / "app", "-o", dir / "both.exe", "--reuse", "--target-spec", "C:\\x"});
    // A usage error, told before anything is read.
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_TRUE(contains(both.err, "--reuse names the target directory itself")) << both.err;
}

TEST(Report, HelpNamesEveryOption)
{
    PackRun run = run_pack({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    // Help that was asked for goes to standard output with exit code 0; the usage errors below go
    // to standard error with 2.
    EXPECT_EQ(run.err, "");
    // The spaces around --version match an entry of its own in the option list, not just a mention
    // of the option inside other text.
    for (const char *option : {"-o, --output",
                               "--company",
                               "--product",
                               "--description",
                               "--app-version A.B.C.D",
                               "--allow-bad-main",
                               "  --version ",
                               "--level N",
                               "(default 19)",
                               "--threads N",
                               "all cores",
                               "--data-out",
                               "--data-in",
                               "--console",
                               "--execution-level L",
                               "asInvoker",
                               "highestAvailable",
                               "requireAdministrator",
                               "--target-spec SPEC",
                               "{RANDOM}",
                               "--reuse",
                               "--template FILE",
                               "../lib/quelta/launcher.exe",
                               "--icon FILE.ico",
                               "--depfile FILE",
                               "--list APP.exe",
                               "--extract APP.exe DIR",
                               "--exclude GLOB",
                               "--copyright TEXT",
                               "LegalCopyright",
                               "--strict",
                               "--level=19",
                               "-q, --quiet",
                               "-h, --help",
                               "main.dll",
                               "run_code"})
        EXPECT_TRUE(contains(run.out, option)) << option;
    // A bare call shows how to call; a usage error is one line.
    PackRun bare = run_pack({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_TRUE(contains(bare.err, "usage: quelta-pack APP_DIR -o OUT.exe")) << bare.err;
    EXPECT_TRUE(contains(bare.err, "\nsee quelta-pack --help\n")) << bare.err;
    // The four mistakes are no output, -o without its value, an unknown option and two application
    // folders. Only the first list spells out its type, which fixes the element type for the plain
    // braces after it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"app"}, {"app", "-o"}, {"app", "-o", "x.exe", "--fast"}, {"a", "b", "-o", "x"}}) {
        PackRun usage = run_pack(args);
        EXPECT_EQ(usage.exit_code, 2);
        EXPECT_EQ(lines(usage.err).size(), 1u) << usage.err;
        EXPECT_TRUE(contains(usage.err, "; see quelta-pack --help\n")) << usage.err;
        EXPECT_TRUE(usage.out.empty());
    }
    // --version is the packer's own; the application's is --app-version.
    PackRun version = run_pack({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The version macro is a string literal, so the compiler joins the three pieces into one.
    EXPECT_EQ(version.out, "quelta-pack " QUELTA_VERSION "\n");
}

TEST(Report, DataInIsLinkedAsItIs)
{
    // Bytes that are no valid attached data at all are linked unchanged, and
    // --data-out hands them back.
    TempDir dir;
    // The space after \x03 ends the hex escape; a hex digit there would be read as part of it.
    std::string blob = "\x01\x02\x03 not attached data, linked as it is " + mixed_bytes(5000, 11);
    write_file(dir / "blob.bin", blob);
    PackRun run = run_pack({"--data-in", dir / "blob.bin", "-o", dir / "out.exe", "--data-out", dir / "copy.bin"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Comparing inside EXPECT_TRUE keeps several thousand binary bytes out of the message when the
    // check fails.
    EXPECT_TRUE(read_file(dir / "copy.bin") == blob);
    // The blob has to appear in the executable as one unbroken run of bytes, so it was neither
    // compressed again nor split.
    EXPECT_TRUE(contains(read_file(dir / "out.exe"), blob));
    // With --data-in the summary gives the size of the attached data instead of a count of files.
    EXPECT_TRUE(contains(run.err, "attached data of " + std::to_string(blob.size()) + " bytes")) << run.err;

    PackRun missing = run_pack({"--data-in", dir / "none.bin", "-o", dir / "none.exe"});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(contains(missing.err, "cannot read")) << missing.err;
    // A data file that cannot be read must not leave an executable behind.
    EXPECT_FALSE(fs::exists(dir / "none.exe"));
    // An application folder and --data-in are two sources for the same data, so naming both is a
    // usage error. The temporary folder itself serves as the application folder here.
    PackRun both = run_pack({dir.path, "--data-in", dir / "blob.bin", "-o", dir / "both.exe"});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_TRUE(contains(both.err, "not both")) << both.err;
}
