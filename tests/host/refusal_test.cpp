// Input the packer refuses: each refusal names the problem, ends with a
// non-zero exit code and leaves no output (nor any partial file) behind.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "pe_reader.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// One row of a refusal table. It stays an aggregate whose later members have defaults, so a row
// can stop after the message; a row that needs a later member must fill the ones before it, often
// with {}.
struct Refusal {
    std::string what;
    // Null means that nothing is made at all: the path handed to the packer then doesn't exist,
    // which is the "missing APP_DIR" case.
    std::function<void(const std::string &app)> make;  // app: the directory to pack
    std::string message;                               // part of the error
    // Appended after the directory and the output options, so the last option here is also the
    // last argument of the command line.
    std::vector<std::string> options = {};
    std::vector<std::string> prefix = {};  // runs the packer through this
    int exit_code = 0;                     // 0: any failure
    std::string output = "out.exe";        // the executable's name in the output folder
};

// Every file below dir with its bytes and modification time: what a refusal
// must leave as it was.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const std::string &dir)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    // The error_code overloads keep the walk from throwing. A path that is missing or is a plain
    // file gives an empty map, and an error while iterating ends the loop with the files gathered
    // so far.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return files;
    // Asking for a regular file follows links, so links are excluded separately; otherwise the
    // target's bytes would be recorded under the link's name. Pipes and sockets drop out as well,
    // which matters because reading a pipe without a writer would block the test.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files[it->path().string()] = {read_file(it->path().string()), fs::last_write_time(it->path(), ec)};
    return files;
}

void with_main_dll(const std::string &app)
{
    fs::create_directories(app);
    // copy_file without options throws if the target exists, so this runs once per directory.
    // Cases that need a different main.dll, or none, build the directory themselves.
    fs::copy_file(fixture("app.dll"), app + "/main.dll");
}

std::function<void(const std::string &)> with_file(const std::string &relative)
{
    // The name is captured by value because the function is stored in a Refusal and runs later,
    // when the loop variable it was built from is gone.
    return [relative](const std::string &app) {
        with_main_dll(app);
        write_file(app + "/" + relative, "contents");
    };
}

std::function<void(const std::string &)> with_files(const std::vector<std::string> &relatives)
{
    // Each file holds its own relative name, so two files whose names differ only in letter case
    // still differ in content. Such pairs need a host file system that tells case apart; elsewhere
    // the second write would replace the first.
    return [relatives](const std::string &app) {
        with_main_dll(app);
        for (const std::string &relative : relatives)
            write_file(app + "/" + relative, relative);
    };
}

// Root reads everything; without these capabilities it obeys file modes.
const std::vector<std::string> without_override = {"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                                   "--inh-caps=-all", "--"};

// Runs the packer on a fresh tree and checks the refusal.
void expect_refused(const Refusal &refusal)
{
    SCOPED_TRACE(refusal.what);
    // A new tree for each refusal: nothing that one case makes, such as a locked folder or a pipe,
    // can affect the next.
    TempDir dir;
    std::string app = dir / "app", out = dir / "out";
    // The output folder exists and is empty before the run. An output path with no folder would be
    // refused for that reason instead, and the empty listing afterwards shows that the packer left
    // nothing there.
    fs::create_directories(out);
    if (refusal.make)
        refusal.make(app);
    // Taken after make and before the run. The two records complement each other: the tree listing
    // is compared for entries added or removed, the snapshot for bytes or modification times of
    // regular files that changed under the same name.
    std::vector<std::string> app_before = list_tree(app);
    auto files_before = snapshot(app);
    // Both an executable and a separate data file are asked for, so a refusal that comes after one
    // of them was begun would show up as a leftover.
    std::vector<std::string> args = {app, "-o", out + "/" + refusal.output, "--data-out", out + "/data.bin"};
    args.insert(args.end(), refusal.options.begin(), refusal.options.end());
    PackRun run = run_pack(args, refusal.prefix);
    EXPECT_NE(run.exit_code, 0);
    // Zero in the table stands for "any failure", which the check above already covers; only rows
    // that name a code are held to it.
    if (refusal.exit_code != 0) {
        EXPECT_EQ(run.exit_code, refusal.exit_code);
    }
    // A crash must not pass for a refusal, so the packer has to end by itself and not by a signal.
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(contains(run.err, refusal.message)) << "stderr: " << run.err;
    EXPECT_TRUE(contains(run.err, "quelta-pack: ")) << "stderr: " << run.err;
    EXPECT_EQ(list_tree(out), std::vector<std::string>{}) << "output left behind";
    EXPECT_EQ(list_tree(app), app_before) << "application directory changed";
    EXPECT_TRUE(snapshot(app) == files_before) << "a file of the application directory changed";
}

void expect_all_refused(const std::vector<Refusal> &refusals)
{
    for (const Refusal &refusal : refusals)
        expect_refused(refusal);
}

}  // namespace

TEST(Refused, ApplicationDirectoryAndMainDll)
{
    expect_all_refused({
        {"missing APP_DIR", nullptr, "does not exist"},
        {"APP_DIR is a file", [](const std::string &app) { write_file(app, "not a directory"); },
         "is not a directory"},
        {"empty APP_DIR", [](const std::string &app) { fs::create_directories(app); }, "no main.dll"},
        {"main.dll only below the top", [](const std::string &app) { write_file(app + "/bin/main.dll", "x"); },
         "no main.dll"},
        {"main.dll in upper case", [](const std::string &app) { write_file(app + "/MAIN.DLL", "x"); },
         "found 'MAIN.DLL'; the name must be main.dll in lower case"},
        {"main.dll is a directory", [](const std::string &app) { write_file(app + "/main.dll/inner", "x"); },
         "main.dll there is a directory"},
        {"main.dll is a link",
         [](const std::string &app) {
             // The link points to the same valid DLL that with_main_dll copies, so its content
             // can't be the reason for the refusal; only its being a link can.
             fs::create_directories(app);
             fs::create_symlink(fixture("app.dll"), app + "/main.dll");
         },
         "'main.dll': it is a symbolic link"},
    });
}

TEST(Refused, LinksAndSpecialFiles)
{
    expect_all_refused({
        {"link to a file",
         [](const std::string &app) {
             with_main_dll(app);
             write_file(app + "/real.txt", "x");
             fs::create_directories(app + "/sub");
             // The target is relative to the link's own folder: from sub, ../real.txt is the file
             // just written. The link therefore works, and the refusal is not about a missing
             // target.
             fs::create_symlink("../real.txt", app + "/sub/link.txt");
         },
         "'sub/link.txt': it is a symbolic link (links are not followed"},
        {"link to a directory",
         [](const std::string &app) {
             with_main_dll(app);
             write_file(app + "/dir/file", "x");
             fs::create_directory_symlink("dir", app + "/dirlink");
         },
         "'dirlink': it is a symbolic link"},
        {"dangling link",
         [](const std::string &app) {
             with_main_dll(app);
             // create_symlink doesn't need its target to exist. The message must still speak of a
             // link and not of a missing file, so the entry itself has to be examined, not what it
             // points to.
             fs::create_symlink("nowhere", app + "/dangling");
         },
         "'dangling': it is a symbolic link"},
        {"named pipe",
         [](const std::string &app) {
             with_main_dll(app);
             fs::create_directories(app + "/run");
             // Opening a pipe for reading normally waits for a writer, and there is none here, so
             // the entry's type has to be known before it is opened. A failed ASSERT leaves only
             // this lambda; the packer would still be run on what was made so far.
             ASSERT_EQ(mkfifo((app + "/run/pipe").c_str(), 0600), 0);
         },
         "'run/pipe': it is a named pipe (FIFO)"},
        {"socket",
         [](const std::string &app) {
             with_main_dll(app);
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::string path = app + "/sock";
             // sun_path is a short fixed array. A length strictly below its size leaves room for
             // the terminating zero that the copy takes along; a temporary directory with a very
             // long path stops the case here.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             memcpy(address.sun_path, path.c_str(), path.size() + 1);
             // It is bind that creates the directory entry. The entry outlives the descriptor, so
             // the socket can be closed before the packer sees it.
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             close(fd);
         },
         "'sock': it is a socket"},
    });
}

TEST(Refused, UnreadableFilesAndDirectories)
{
    // An ordinary user is stopped by the modes alone and needs no wrapper. As root, the packer is
    // started through setpriv without the two override capabilities, since it would otherwise read
    // the files and the cases would fail.
    std::vector<std::string> prefix = geteuid() == 0 ? without_override : std::vector<std::string>{};
    expect_all_refused({
        {"unreadable file",
         [](const std::string &app) {
             with_main_dll(app);
             write_file(app + "/secret/key.bin", "secret");
             fs::permissions(app + "/secret/key.bin", fs::perms::none);
         },
         "cannot read 'secret/key.bin': Permission denied",
         {},
         prefix},
        {"unreadable main.dll",
         [](const std::string &app) {
             with_main_dll(app);
             fs::permissions(app + "/main.dll", fs::perms::none);
         },
         "cannot read 'main.dll': Permission denied",
         {},
         prefix},
        {"unreadable directory",
         [](const std::string &app) {
             with_main_dll(app);
             // The file goes in before the folder is locked, as an ordinary user couldn't write it
             // afterwards. The message must name the folder, since what it holds can't be listed.
             write_file(app + "/locked/inside.txt", "x");
             fs::permissions(app + "/locked", fs::perms::none);
         },
         "cannot read directory 'locked': Permission denied",
         {},
         prefix},
    });
}

TEST(Refused, NamesWindowsCannotStore)
{
    std::vector<Refusal> refusals;
    // Each pair is a name and the part of the message that gives the reason. The device rows show
    // that only the part before the first dot counts, without trailing spaces and in any letter
    // case: "aux.tar.gz" is refused for aux, "PRN .log" for PRN. The superscript one in the COM
    // row counts as a digit. The last row ends in the first byte of a two-byte sequence whose
    // second byte is absent.
    const char *const bad[][2] = {
        {"a<b.txt", "holds the character <"},
        {"a>b.txt", "holds the character >"},
        {"a:b.txt", "holds the character :"},
        {"say \"hi\"", "holds the character \""},
        {"back\\slash", "holds the character \\"},
        {"pipe|d", "holds the character |"},
        {"what?", "holds the character ?"},
        {"star*", "holds the character *"},
        {"bell\x07", "control character 0x07"},
        {"line\nbreak", "control character 0x0a"},
        {"dot.", "ends with a dot"},
        {"space ", "ends with a space"},
        {"CON", "device name"},
        {"con.txt", "device name"},
        {"Nul", "device name"},
        {"aux.tar.gz", "device name"},
        {"PRN .log", "device name"},
        {"COM1", "device name"},
        {"lpt9.dat", "device name"},
        {"COM\xC2\xB9", "device name"},
        {"CONIN$", "device name"},
        {"conout$.txt", "device name"},
        {"\xFF\xFEnot-utf8", "not valid UTF-8"},
        {"half\xC3", "not valid UTF-8"},
    };
    // The 24 names become 72 refusals, since every part of a path has to be checked, not just the
    // file's own name. In the third form the bad part is a folder and inner.txt is harmless.
    for (const auto &name : bad) {
        // The same name as a file at the top, as a file below, and as a
        // directory on the way to a file.
        for (const std::string &relative :
             {std::string(name[0]), "sub/" + std::string(name[0]), std::string(name[0]) + "/inner.txt"})
            refusals.push_back({"name " + relative, with_file(relative), name[1]});
    }
    for (Refusal &refusal : refusals)
        expect_refused(refusal);
}

TEST(Refused, NamesOnlyLetterCaseTellsApart)
{
    expect_all_refused({
        {"two files", with_files({"Readme.txt", "README.TXT"}), "differ only in letter case"},
        {"two directories", with_files({"Lib/a.txt", "lib/b.txt"}),
         "'Lib' and 'lib': they differ only in letter case"},
        {"file and directory", with_files({"data", "DATA/x"}), "differ only in letter case"},
        {"deep down", with_files({"a/b/C/x", "a/b/c/y"}), "'a/b/C' and 'a/b/c'"},
        {"beside main.dll", with_files({"Main.dll"}), "'Main.dll' and 'main.dll'"},
        {"non-ASCII letters", with_files({"\xC3\xA4.txt", "\xC3\x84.txt"}), "differ only in letter case"},
        {"Greek sigmas", with_files({"\xCF\x83", "\xCF\x82"}), "differ only in letter case"},
    });
}

TEST(Refused, NamesTooLongForTheTable)
{
    // 16 levels of 250-unit names make 4015 units; a file of 80 units below
    // them has a name of 4096 units, one more than the table holds. It is
    // made relative to its directory: its absolute path is too long for
    // Linux itself, which is also why a name of exactly 4095 units can't be
    // tried here.
    TempDir dir;
    std::string app = dir / "app", out = dir / "out";
    with_main_dll(app);
    fs::create_directories(out);
    // The separators count too: 16 * 250 + 15 is 4015, and one more separator with the 80 letters
    // makes 4096.
    std::string deep = make_deep_directory(app, 16);
    // The folder itself can still be opened by absolute path as long as APP_DIR's path is short:
    // Linux takes at most 4095 bytes, and 4015 and a slash leave 79 for it. The descriptor then
    // lets openat create the file by its short name.
    int directory = open((app + "/" + deep).c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(directory, 0);
    int fd = openat(directory, std::string(80, 'f').c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    close(directory);
    // Run directly and not through expect_refused, whose snapshot reads every file by its full
    // path, which is too long for this one.
    PackRun run = run_pack({app, "-o", out + "/out.exe", "--data-out", out + "/data.bin"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(contains(run.err, "its path is 4096 UTF-16 code units long; the file table holds at most 4095"))
        << run.err;
    EXPECT_EQ(list_tree(out), std::vector<std::string>{});
}

TEST(Refused, BadOptionValues)
{
    std::vector<Refusal> refusals;
    // Four numbers are expected, each within 16 bits: 65536 is one too many. Signs, blanks, empty
    // parts and a trailing dot are refused too, so a parser that stops at the first character it
    // can't use would let some of these through.
    for (const char *version : {"1.2.3", "1.2.3.4.5", "1.2.3.65536", "a.b.c.d", "1..2.3", "", "-1.2.3.4", "1.2.3.4 ",
                                "1.2.3.4.", "01.2.3.999999"})
        refusals.push_back({"version '" + std::string(version) + "'",
                            with_main_dll,
                            "invalid --app-version",
                            {"--app-version", version}});
    for (const char *level : {"0", "23", "x", "-3", ""})
        refusals.push_back(
            {"level '" + std::string(level) + "'", with_main_dll, "invalid --level", {"--level", level}});
    for (const char *threads : {"0", "-1", "257", "many"})
        refusals.push_back(
            {"threads '" + std::string(threads) + "'", with_main_dll, "invalid --threads", {"--threads", threads}});
    // The value is matched with its letter case: "asinvoker" is refused although asInvoker is
    // among the accepted ones.
    for (const char *level : {"asinvoker", "admin", ""})
        refusals.push_back({"execution level '" + std::string(level) + "'",
                            with_main_dll,
                            "invalid --execution-level '" + std::string(level) +
                                "': expected asInvoker, highestAvailable or requireAdministrator",
                            {"--execution-level", level}});
    // Specs the launcher would expand to something else than asked for.
    const std::pair<const char *, const char *> specs[] = {
        {"{TEMP}\\x_{RANDON}", "unknown token {RANDON}"}, {"{TEMP}\\x_{}", "unknown token {}"},
        {"{TEMP}\\x_{RANDOM", "a '{' without its '}'"},   {"{TEMP}\\x_RANDOM}", "a '}' without its '{'"},
        {"{TEMP}\\{ab{RANDOM}", "a '{' inside a token"},  {"", "it is empty"},
    };
    for (const auto &spec : specs)
        refusals.push_back({"target spec '" + std::string(spec.first) + "'",
                            with_main_dll,
                            "invalid --target-spec '" + std::string(spec.first) + "': " + spec.second,
                            {"--target-spec", spec.first}});
    refusals.push_back({"unknown option", with_main_dll, "unknown option --fast", {"--fast"}});
    refusals.push_back(
        {"the option that linked objects", with_main_dll, "unknown option --link-extra", {"--link-extra", "x.o"}});
    // This works because expect_refused puts the options last, so nothing follows --company. An
    // empty argument is something else: the loops above pass "" as a value, and there the value
    // itself is called invalid.
    refusals.push_back({"option without value", with_main_dll, "option --company needs a value", {"--company"}});
    for (Refusal &refusal : refusals)
        expect_refused(refusal);
}

TEST(Refused, OutputThatCannotBeWritten)
{
    TempDir dir;
    with_main_dll(dir / "app");
    // The path that can't be written is the last element of each row, and the row's length tells
    // which output it is: with two elements it is the executable, otherwise the third element is
    // the option to be named. The checks below rely on this layout.
    for (const std::vector<std::string> &outputs :
         {std::vector<std::string>{"-o", dir / "missing/out.exe"},
          {"-o", dir / "out.exe", "--data-out", dir / "missing/data.bin"},
          {"-o", dir / "out.exe", "--depfile", dir / "missing/deep/out.d"}}) {
        SCOPED_TRACE(outputs.back());
        std::vector<std::string> args = {dir / "app"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        PackRun run = run_pack(args);
        EXPECT_EQ(run.exit_code, 1);
        // Everything before the last slash: for the dependency list this is missing/deep, so the
        // message names the file's own folder and not the first one that is absent above it.
        std::string folder = outputs.back().substr(0, outputs.back().rfind('/'));
        // The whole error output is compared, not a part of it, so a second line or any progress
        // text would fail the test as well.
        EXPECT_EQ(run.err, "quelta-pack: cannot write " +
                               std::string(outputs.size() == 2 ? "the executable" : outputs[2]) + " " +
                               outputs.back() + ": the folder " + folder + " does not exist\n");
        // The entire temporary directory is listed: in the second and third row out.exe could have
        // been written, but must not be, and no missing folder may be created. This also leaves
        // the tree fit for the next row.
        EXPECT_EQ(list_tree(dir.path), (std::vector<std::string>{"app", "app/main.dll"}));
    }
}

TEST(Refused, OutputInsideTheApplicationDirectory)
{
    // Packing twice into APP_DIR would carry the first executable (or data,
    // or dependency list) into the second: refused however the path is
    // spelled, through "..", a link to APP_DIR or one of its folders.
    TempDir dir;
    std::string app = dir / "app";
    with_main_dll(app);
    // The folders must exist before the run, since a path such as out/../app/sub/../app.exe can
    // only be resolved through real ones. The link gives APP_DIR a second name that shares no text
    // with the first beyond the temporary directory.
    fs::create_directories(app + "/sub");
    fs::create_directories(dir / "out");
    fs::create_directory_symlink(app, dir / "link");
    const std::string outside = dir / "out/out.exe";
    struct {
        const char *what;
        std::vector<std::string> outputs;
        std::string refused;
    } cases[] = {
        {"executable at the top", {"-o", app + "/app.exe"}, "the executable " + app + "/app.exe"},
        {"executable in a subfolder", {"-o", app + "/sub/app.exe"}, "the executable " + app + "/sub/app.exe"},
        {"through ..", {"-o", dir / "out/../app/sub/../app.exe"}, "the executable"},
        {"through a link", {"-o", dir / "link/app.exe"}, "the executable " + dir / "link/app.exe"},
        {"data", {"-o", outside, "--data-out", app + "/data.bin"}, "--data-out " + app + "/data.bin"},
        {"depfile", {"-o", outside, "--depfile", app + "/sub/out.d"}, "--depfile " + app + "/sub/out.d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {app};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        PackRun run = run_pack(args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, "quelta-pack: " + c.refused)) << run.err;
        // APP_DIR is quoted as it was typed, even when the output reached it through the link.
        EXPECT_TRUE(contains(run.err, " lies inside APP_DIR " + app + ", where the next run would pack it"))
            << run.err;
        // Exactly one line, so the refusal isn't followed by a second complaint about the same
        // path.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(list_tree(app), (std::vector<std::string>{"main.dll", "sub"}));
        EXPECT_EQ(list_tree(dir / "out"), std::vector<std::string>{});
    }
    // The way it happens: packing the current directory into itself.
    PackRun here = run_pack({".", "-o", "app.exe"}, {"env", "-C", app});
    EXPECT_EQ(here.exit_code, 1);
    EXPECT_TRUE(contains(here.err, "quelta-pack: the executable app.exe lies inside APP_DIR .")) << here.err;
    EXPECT_EQ(list_tree(app), (std::vector<std::string>{"main.dll", "sub"}));
    // A sibling whose name starts like APP_DIR's is outside it.
    PackRun beside = run_pack({app, "-o", dir / "app.exe", "-q"});
    EXPECT_EQ(beside.exit_code, 0) << beside.err;
}

namespace {
// A copy of the packer in a prefix of its own, with lib/quelta as given.
std::string packer_in_prefix(const std::string &prefix)
{
    // Only the program is copied. It looks for its template in lib/quelta beside its own bin
    // folder, as the message of the "missing" case shows, so a test can put any template there
    // without touching the one used by other tests.
    fs::create_directories(prefix + "/bin");
    fs::copy_file(QUELTA_PACK, prefix + "/bin/quelta-pack");
    return prefix + "/bin/quelta-pack";
}
}  // namespace

// A copy of the real template with some bytes changed; offsets from its
// own headers.
std::string damaged_template(const std::function<void(std::string &, const PeHeaders &)> &damage)
{
    // Read anew for each call, so one damage never adds to another. The headers are worked out
    // before the change and their offsets stay valid only because the damage overwrites bytes in
    // place and moves none.
    std::string image = read_file(QUELTA_TEMPLATE);
    damage(image, pe_headers(image));
    return image;
}

// The template is checked after the attached data has been written: a
// refused one leaves neither the executable nor any partial file.
TEST(Refused, TemplateThatIsNoLauncherTemplate)
{
    TempDir dir;
    with_main_dll(dir / "app");
    write_file(dir / "app/more.txt", "more");
    std::string lib = dir / "prefix/lib/quelta";
    std::string packer = packer_in_prefix(dir / "prefix");
    // Packed with the intact template before any damaged one is tried. It proves that the
    // application itself packs, and its output serves as the template of the last case.
    PackRun packed = run_pack({"-q", dir / "app", "-o", dir / "packed.exe"});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    // PE fields are stored low byte first: 0x14c becomes 4c 01. Both bytes must lie inside the
    // image, as nothing is checked here.
    auto put16 = [](std::string &image, size_t at, unsigned value) {
        image[at] = static_cast<char>(value & 0xff);
        image[at + 1] = static_cast<char>(value >> 8);
    };
    // Apart from the missing, text-only, DLL and packed ones, each case spoils one property of the
    // real template, so that the expected message can only come from that check. For the slots in
    // use, byte 50 past the table is byte 10 of the second 40-byte slot: the first slot is still
    // empty, so looking at one slot only would not be enough.
    struct {
        const char *what;
        std::string bytes;  // empty: no template at all
        std::string message;
    } cases[] = {
        {"missing", "", "launcher template " + lib + "/launcher.exe not found (build or install"},
        {"not a PE file", "MZ but nothing more", "not a Windows executable (no PE header)"},
        {"32-bit x86", damaged_template([&](std::string &im, const PeHeaders &h) { put16(im, h.pe + 4, 0x14c); }),
         "not a 64-bit x86 image (machine 0x014c"},
        {"PE32 optional header",
         damaged_template([&](std::string &im, const PeHeaders &h) { put16(im, h.optional, 0x10b); }),
         "not a 64-bit image (its optional header is not PE32+)"},
        {"headers end after one more section header", damaged_template([&](std::string &im, const PeHeaders &h) {
             // A section header takes 40 bytes. This end leaves room for one after the table,
             // while the launcher needs two, or 80 bytes. The value is 32 bits wide, so it is
             // written as a low and a high half.
             size_t end = h.sections + 40 * h.count + 40;
             put16(im, h.optional + 60, static_cast<unsigned>(end & 0xffff));
             put16(im, h.optional + 62, static_cast<unsigned>(end >> 16));
         }),
         "no room for two more section headers"},
        {"the slots after the table in use",
         damaged_template([&](std::string &im, const PeHeaders &h) { im[h.sections + 40 * h.count + 50] = 1; }),
         "no room for two more section headers"},
        {"cut short", read_file(QUELTA_TEMPLATE).substr(0, 8192), "a section reaches past the end of the file"},
        {"a DLL", read_file(fixture("app.dll")), "a DLL, not a program (its file header has the DLL flag)"},
        {"the template marked a DLL", damaged_template([&](std::string &im, const PeHeaders &h) {
             // The flag is added to those already set, so the file stays the real template in
             // every other respect, unlike the DLL of the case before.
             put16(im, h.pe + 22, image_u16(im, h.pe + 22) | 0x2000);
         }),
         "a DLL, not a program"},
        {"sections aligned below the page size", damaged_template([&](std::string &im, const PeHeaders &h) {
             // Each field is 32 bits wide, so its upper half is cleared as well. 0x200 is the 512
             // that the message quotes.
             for (size_t field : {h.optional + 32, h.optional + 36}) {  // section and file alignment
                 put16(im, field, 0x200);
                 put16(im, field + 2, 0);
             }
         }),
         "section alignment 512 is below the page size (4096)"},
        {"a packed executable", read_file(dir / "packed.exe"), "it is a packed executable, not a template"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // remove doesn't mind a file that isn't there, which is so in the first case. Without it
        // the "missing" case would depend on being first, as a later one would still find its
        // predecessor's template.
        fs::remove(lib + "/launcher.exe");
        if (!c.bytes.empty())
            write_file(lib + "/launcher.exe", c.bytes);
        std::string out = dir / (std::string("out-") + c.what);
        fs::create_directories(out);
        PackRun run = run_pack({dir / "app", "-o", out + "/out.exe", "--data-out", out + "/data.bin"}, {}, packer);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(list_tree(out), std::vector<std::string>{});
        // The same file named with --template is refused the same way.
        if (c.bytes.empty())
            continue;
        // This run uses the regular packer, not the copy in the prefix, so the refusal must come
        // from the file named by the option. The missing case has no file to name and is skipped
        // above.
        PackRun named = run_pack({"-q", dir / "app", "-o", out + "/out.exe", "--template", lib + "/launcher.exe"});
        EXPECT_EQ(named.exit_code, 1);
        EXPECT_TRUE(contains(named.err, "launcher template " + lib + "/launcher.exe refused: ")) << named.err;
        EXPECT_EQ(list_tree(out), std::vector<std::string>{});
    }
}

// The version resource's lengths are 16-bit: a text that would make it
// longer than 65535 bytes is refused, naming the option and the length that
// fits, and the longest that fits is packed.
TEST(Refused, VersionStringsTooLongForTheVersionResource)
{
    std::string e_acute = "\xC3\xA9";  // one UTF-16 unit in two bytes
    std::string many_e;
    for (int i = 0; i < 33000; ++i)
        many_e += e_acute;
    // The resource counts two bytes for each UTF-16 unit: 33000 units are 66000 bytes, already
    // past 65535. The description of 33000 é is 66000 bytes of UTF-8 too, but must be reported as
    // 33000 units. With 25000 and 30000 units each text fits (50000 and 60000 bytes) and the sum
    // does not, so the limit has to apply to the resource as a whole.
    expect_all_refused({
        {"product",
         with_main_dll,
         "--product is too long for the version resource: 12000 UTF-16 code units",
         {"--product", std::string(12000, 'p')},
         {},
         2},
        {"company",
         with_main_dll,
         "--company is too long for the version resource: 33000 UTF-16 code units",
         {"--company", std::string(33000, 'c')},
         {},
         2},
        {"description in units, not bytes",
         with_main_dll,
         "--description is too long for the version resource: 33000 UTF-16 code units",
         {"--description", many_e},
         {},
         2},
        {"two that fit alone",
         with_main_dll,
         "--description is too long for the version resource",
         {"--company", std::string(25000, 'c'), "--description", std::string(30000, 'd')},
         {},
         2},
        {"the limit named",
         with_main_dll,
         "(the resource's 16-bit length holds 65535 bytes",
         {"--description", std::string(70000, 'd')},
         {},
         2},
    });
    // The length the message names is packed, one more is not.
    TempDir dir;
    with_main_dll(dir / "app");
    PackRun refused = run_pack({"-q", dir / "app", "-o", dir / "a.exe", "--product", std::string(12000, 'p')});
    size_t at = refused.err.find("of which at most ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    // The phrase searched for is 17 characters long, so the number starts right after it, and
    // stoul stops at the first character that is no digit. The limit is taken from the message
    // because it depends on what else the resource holds.
    size_t fits = std::stoul(refused.err.substr(at + 17));
    EXPECT_GT(fits, 10000u);
    PackRun packed = run_pack({"-q", dir / "app", "-o", dir / "a.exe", "--product", std::string(fits, 'p')});
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    // As packed: the resource's own length is its size, ProductName whole.
    PeImage image;
    ASSERT_TRUE(load_image(dir / "a.exe", image)) << image.error;
    bool found = false;
    for (const Resource &resource : resources(image)) {
        if (resource.type != 16)
            continue;
        found = true;
        // The first two bytes are the resource's length, low byte first. Had the length passed
        // 65535, the stored value would have wrapped and no longer match the real size.
        EXPECT_EQ(resource.data.size(), static_cast<size_t>(resource.data[0] | resource.data[1] << 8));
        VersionNode root;
        size_t next = 0;
        ASSERT_TRUE(parse_version_node(resource.data, 0, resource.data.size(), root, next));
        // The tree is walked three levels down to the strings. Only the length of ProductName is
        // measured: its bytes are halved to units and the terminating zero is taken off, so 20002
        // bytes stand for 10000 units.
        std::u16string product;
        for (const VersionNode &info : root.children)
            for (const VersionNode &table : info.children)
                for (const VersionNode &string : table.children)
                    if (string.key == u"ProductName")
                        product.assign(string.value.size() / 2 - 1, u'p');
        EXPECT_EQ(product.size(), fits);
    }
    // Without this, an executable with no version resource would pass, as the checks in the loop
    // would never run.
    EXPECT_TRUE(found);
    // Written to another name, since a.exe exists by now and could not show whether this run left
    // an output.
    PackRun over = run_pack({"-q", dir / "app", "-o", dir / "b.exe", "--product", std::string(fits + 1, 'p')});
    EXPECT_EQ(over.exit_code, 2);
    EXPECT_FALSE(fs::exists(dir / "b.exe"));
}

// Outputs compared as files, not as strings: two outputs that are one file,
// or an output that is an input, are refused with one line naming both,
// before anything is read or written; every file stays as it was.
TEST(Refused, OutputsThatAreOneFileOrAnInput)
{
    TempDir dir;
    std::string app = dir / "app", out = dir / "out";
    with_main_dll(app);
    write_file(app + "/more.txt", "more");
    fs::create_directories(out);
    write_file(dir / "icon.ico", "not even an icon: the collision is found first");
    fs::copy_file(QUELTA_TEMPLATE, dir / "template.exe");
    // A real run makes the data file that the --data-in cases read. It has to succeed, or those
    // cases would fail for want of an input.
    ASSERT_EQ(run_pack({"-q", app, "-o", dir / "first.exe", "--data-out", dir / "data.bin"}).exit_code, 0);
    write_file(out + "/existing.exe", "an earlier build");
    // Two hard links are equal in rank and neither path resolves to the other, so only the
    // identity of the file on disk shows that they are one. The links to more.txt below do the
    // same for a file that is being packed, once as a hard link and once as a symbolic one.
    fs::create_hard_link(out + "/existing.exe", out + "/existing.d");
    fs::create_hard_link(app + "/more.txt", out + "/hard.exe");
    fs::create_symlink(app + "/more.txt", out + "/sym.d");
    fs::create_directory_symlink(out, dir / "outlink");
    // A packer with a template of its own, so that the case aiming at the installed template names
    // a file in this temporary directory. That case must also run this copy, since the template is
    // looked for relative to the program.
    std::string prefix_packer = dir / "prefix/bin/quelta-pack";
    fs::create_directories(dir / "prefix/bin");
    fs::create_directories(dir / "prefix/lib/quelta");
    fs::copy_file(QUELTA_PACK, prefix_packer);
    fs::copy_file(QUELTA_TEMPLATE, dir / "prefix/lib/quelta/launcher.exe");
    // Outputs such as y.exe don't exist yet and have no identity on disk, so their folder must be
    // resolved and the name compared within it. The message keeps a fixed order, the executable
    // before the data, whichever came first on the command line. Clashes with a packed file are
    // expected to end with 1, the others with 2.
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string message;
        int exit_code = 2;
        std::string packer = QUELTA_PACK;
    } cases[] = {
        {"executable and depfile",
         {app, "-o", out + "/y.exe", "--depfile", out + "/y.exe"},
         "the executable " + out + "/y.exe and --depfile " + out + "/y.exe are the same file"},
        {"depfile and data",
         {app, "-o", out + "/y.exe", "--depfile", out + "/d", "--data-out", out + "/d"},
         "--data-out " + out + "/d and --depfile " + out + "/d are the same file"},
        {"data and executable, data first",
         {app, "--data-out", out + "/x.exe", "-o", out + "/x.exe"},
         "the executable " + out + "/x.exe and --data-out " + out + "/x.exe are the same file"},
        {"spelled through ..",
         {app, "-o", out + "/y.exe", "--data-out", dir / "app/../out/./y.exe"},
         "the executable " + out + "/y.exe and --data-out " + dir / "app/../out/./y.exe" +
             " are the same file: each output needs a file of its own"},
        {"spelled through a linked folder",
         {app, "-o", out + "/y.exe", "--depfile", dir / "outlink/y.exe"},
         "the executable " + out + "/y.exe and --depfile " + dir / "outlink/y.exe" + " are the same file"},
        {"existing, two hard links",
         {app, "-o", out + "/existing.exe", "--depfile", out + "/existing.d"},
         "the executable " + out + "/existing.exe and --depfile " + out + "/existing.d are the same file"},
        {"executable over the icon",
         {app, "-o", dir / "icon.ico", "--icon", dir / "icon.ico"},
         "the executable " + dir / "icon.ico" + " is the same file as --icon " + dir / "icon.ico" +
             ", an input it would overwrite"},
        {"depfile over the template",
         {app, "-o", out + "/y.exe", "--template", dir / "template.exe", "--depfile", dir / "out/../template.exe"},
         "--depfile " + dir / "out/../template.exe" + " is the same file as --template " + dir / "template.exe"},
        {"executable over the installed template",
         {app, "-o", dir / "prefix/bin/../lib/quelta/launcher.exe"},
         "the executable " + dir / "prefix/bin/../lib/quelta/launcher.exe" +
             " is the same file as the launcher template " + dir / "prefix/lib/quelta/launcher.exe",
         2,
         prefix_packer},
        {"executable over --data-in",
         {"--data-in", dir / "data.bin", "-o", dir / "data.bin"},
         "the executable " + dir / "data.bin" + " is the same file as --data-in " + dir / "data.bin"},
        {"data over --data-in",
         {"--data-in", dir / "data.bin", "-o", out + "/y.exe", "--data-out", dir / "data.bin"},
         "--data-out " + dir / "data.bin" + " is the same file as --data-in"},
        {"executable is APP_DIR", {app, "-o", app}, "the executable " + app + " is the same file as APP_DIR " + app},
        {"executable a hard link to a packed file",
         {app, "-o", out + "/hard.exe"},
         "the executable " + out + "/hard.exe is the same file as 'more.txt' of APP_DIR",
         1},
        {"depfile a link to a packed file",
         {app, "-o", out + "/y.exe", "--depfile", out + "/sym.d"},
         "--depfile " + out + "/sym.d is the same file as 'more.txt' of APP_DIR",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one tree, so each run is measured against the state right before it. An
        // output left by one case would also turn a later case's new file into an existing one.
        auto before = snapshot(dir.path);
        std::vector<std::string> listed = list_tree(dir.path);
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PackRun run = run_pack(args, {}, c.packer);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_TRUE(contains(run.err, "quelta-pack: " + c.message)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(list_tree(dir.path), listed) << "a file made or removed";
        auto after = snapshot(dir.path);
        // Files are compared by bytes and modification time, so rewriting one with the same
        // content counts as a change too. Asking count first matters, because the index operator
        // would add an entry for a missing file. New files are caught by the listing above.
        for (const auto &file : before)
            EXPECT_TRUE(after.count(file.first) && after[file.first] == file.second) << file.first << " changed";
    }
}

// A setting that the target spec puts into a path must be one folder name
// there: --product with --reuse ({CACHE_DIR}\Quelta\{PRODUCT}\<digest>), and
// --company or --product in a spec of the user's own.
TEST(Refused, SettingsThatAreNoFolderName)
{
    std::vector<Refusal> refusals;
    // Each pair is a product name and the reason that completes "it ..." in the message. The empty
    // text is a value that was given: it is refused and not replaced by the output file's name, as
    // happens when --product is absent.
    const char *const bad[][2] = {
        {"a\\..\\..\\x", "holds the character \\"},
        {"a/b", "holds the character /"},
        {"C:", "holds the character :"},
        {"..", "is \".\" or \"..\""},
        {".", "is \".\" or \"..\""},
        {"", "is empty"},
        {"NUL", "is a device name"},
        {"con.app", "is a device name"},
        {"Tool.", "ends with a dot"},
        {"Tool ", "ends with a space"},
        {"tab\there", "holds the control character 0x09"},
        {"what?", "holds the character ?"},
    };
    for (const auto &name : bad)
        refusals.push_back({"product '" + std::string(name[0]) + "'",
                            with_main_dll,
                            "--product '" + std::string(name[0]) +
                                "' can't be a folder name of the target path ({PRODUCT}): it " + name[1],
                            {"--reuse", "--product", name[0]},
                            {},
                            2});
    refusals.push_back({"product of 256 units",
                        with_main_dll,
                        "is 256 UTF-16 code units long; Windows allows at most 255 in one name",
                        {"--reuse", "--product", std::string(256, 'p')},
                        {},
                        2});
    // The expected part starts at the closing quote: for so long a name its number of units
    // follows there, which the shorter names above don't have.
    refusals.push_back({"product of 5000 units",
                        with_main_dll,
                        "' (5000 units) can't be a folder name of the target path ({PRODUCT}): it is 5000",
                        {"--reuse", "--product", std::string(5000, 'p')},
                        {},
                        2});
    refusals.push_back({"company in a spec",
                        with_main_dll,
                        "--company 'A/S Example' can't be a folder name of the target path ({COMPANY})",
                        {"--company", "A/S Example", "--target-spec", "{CACHE_DIR}\\{COMPANY}\\{RANDOM}"},
                        {},
                        2});
    // No --reuse here: the user's own spec puts {PRODUCT} into the path, and the same rule has to
    // hold. The name is refused although the spec adds "_{PID}" to it in the same folder name.
    refusals.push_back({"product in a spec",
                        with_main_dll,
                        "--product '..' can't be a folder name",
                        {"--product", "..", "--target-spec", "{TEMP}\\{PRODUCT}_{PID}"},
                        {},
                        2});
    // Without --product the output file's base name stands in, by the same rules.
    refusals.push_back({"output named like a device",
                        with_main_dll,
                        "the product name 'lpt1' (the output file's base name, as no --product is given) can't be "
                        "a folder name of the target path ({PRODUCT}): it is a device name",
                        {"--reuse"},
                        {},
                        2,
                        "lpt1.exe"});
    // Only the last extension is taken off: "tool..exe" leaves "tool.", which ends with a dot.
    refusals.push_back({"output name ending in a dot",
                        with_main_dll,
                        "the product name 'tool.' (the output file's",
                        {"--reuse"},
                        {},
                        2,
                        "tool..exe"});
    for (Refusal &refusal : refusals)
        expect_refused(refusal);
}

// Where the launcher unpacks must not depend on the directory it was started
// in, and must fit the launcher's paths at the longest its tokens expand to.
TEST(Refused, TargetSpecsThatAreRelativeOrTooLong)
{
    std::vector<Refusal> refusals;
    // A leading backslash alone still depends on the current drive, and "C:x" on the current
    // folder of drive C, so both count as relative. A token at the start helps only if it always
    // gives an absolute directory.
    for (const char *spec : {"x", "x\\{PID}", ".\\{PID}", "..\\{RANDOM}", "\\{PID}", "C:x_{PID}", "{PID}\\x",
                             "{PROGRAM_DIR}\\{PID}", "{PRODUCT}\\{PID}"})
        refusals.push_back({"spec '" + std::string(spec) + "'",
                            with_main_dll,
                            "invalid --target-spec '" + std::string(spec) + "': it is relative",
                            {"--target-spec", spec},
                            {},
                            2});
    // The token is written in lower case here and named in upper case in the message, so tokens
    // are recognised in any letter case.
    refusals.push_back({"a token that need not be absolute",
                        with_main_dll,
                        "it is relative ({PROGRAM_DIR} need not give an absolute directory); start it with {TEMP}, "
                        "{HOME}, {CACHE_DIR}, a drive root (C:\\) or a UNC path (\\\\server\\share)",
                        {"--target-spec", "{program_dir}\\{PID}"},
                        {},
                        2});
    // Three units of "C:\" and 4050 letters make 4053. Of the 4095 that leaves 42, fewer than the
    // 45 that must stay free; the longest expansion that passes is thus 4050.
    refusals.push_back({"long literal",
                        with_main_dll,
                        "' (4053 units): it may expand to 4053 UTF-16 code units (counting 261 for a directory "
                        "token), which leaves fewer than 45 of the 4095 a path of the launcher holds",
                        {"--target-spec", "C:\\" + std::string(4050, 'p')},
                        {},
                        2});
    // The spec is only 96 characters long, but each token counts as 261: 16 * 261 = 4176. The
    // limit must be applied to the expansion, not to the text as typed. Starting with {TEMP}, it
    // isn't refused as relative first.
    std::string tokens;
    for (int i = 0; i < 16; ++i)
        tokens += "{TEMP}";
    refusals.push_back({"sixteen directories",
                        with_main_dll,
                        "it may expand to 4176 UTF-16 code units",
                        {"--target-spec", tokens},
                        {},
                        2});
    for (Refusal &refusal : refusals)
        expect_refused(refusal);
}

// A later name of a directory that could be the short (8.3) name Windows
// generates for an earlier one would open that one instead of its own file.
TEST(Refused, NamesAShortNameCouldShadow)
{
    const std::string why = "may be the short (8.3) name Windows generates for ";
    // In each pair the long name sorts first and is therefore made first. The short form keeps six
    // letters, without spaces or a leading dot, then ~1 and three letters of the extension:
    // "LONGER NAME.dat" gives LONGER~2.DAT as its second candidate. The hashed form keeps two
    // letters and adds four hex digits, so "AB0 long name.txt" could become AB3F9C~1.TXT.
    expect_all_refused({
        {"file after file", with_files({"ABCDEFGHIJ.txt", "ABCDEF~1.TXT"}),
         "cannot pack 'ABCDEF~1.TXT': it " + why + "'ABCDEFGHIJ.txt', which the launcher makes first"},
        {"in lower case", with_files({"ABCDEFGHIJ.txt", "abcdef~1.txt"}), "'abcdef~1.txt': it " + why},
        {"below a folder", with_files({"lib/LONGER NAME.dat", "lib/LONGER~2.DAT"}),
         "'lib/LONGER~2.DAT': it " + why + "'lib/LONGER NAME.dat'"},
        {"a folder after a folder", with_files({"PROGRAM FILES/a.txt", "PROGRA~1/b.txt"}),
         "'PROGRA~1': it " + why + "'PROGRAM FILES'"},
        {"the hashed form", with_files({"AB0 long name.txt", "AB3F9C~1.TXT"}), "'AB3F9C~1.TXT': it " + why},
        {"a leading dot", with_files({".gitignore", "GITIGN~1"}), "'GITIGN~1': it " + why + "'.gitignore'"},
    });
    // Names made first, of another folder or another extension, pack. Table
    // order is by UTF-16 units: "PROGRA~1" comes before "Program Files" and
    // is made first; the later name then gets another short name.
    for (const std::vector<std::string> &names : {std::vector<std::string>{"ABCDEF~1.TXT"},
                                                  {"ABCDEFGHIJ.txt", "ABCDEF~1.DOC"},
                                                  {"ABCDEFGHIJ.txt", "sub/ABCDEF~1.TXT"},
                                                  {"README.TXT", "README~1.TXT"},
                                                  {"A.txt", "ABCDEF~1.TXT"},
                                                  {"Program Files/a.txt", "PROGRA~1/b.txt"}}) {
        SCOPED_TRACE(names.back());
        TempDir dir;
        // with_files returns the function that builds the tree, and it is called at once. These
        // names look like the refused ones, so a check that turned away everything with a tilde
        // and a digit would fail here. README.TXT already fits the 8.3 form and needs no generated
        // name that README~1.TXT could meet.
        with_files(names)(dir / "app");
        PackRun run = run_pack({"-q", dir / "app", "-o", dir / "out.exe"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }
}
