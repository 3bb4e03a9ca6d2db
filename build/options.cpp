/*
 * Turns the command line into a PackOptions, or into a one-line usage error, and prints the help
 * texts. parse_options binds CLI11 options straight to the fields of PackOptions and of a local
 * Given. It hands the library the arguments reordered and corrected by arguments, then applies the
 * rules the library doesn't know. Library errors pass through usage_error, and arguments it
 * couldn't place through check_leftovers. Help, version, list and extract return before the checks
 * that only packing needs. The option table in define_options, the limits in check_values and the
 * help text are separate and have to be changed together.
 */
#include "options.h"

#include <stdlib.h>

#include <algorithm>

// The library's file validators are not used; their narrow-to-wide path
// conversion goes through a locale facet the Windows build's runtime lacks.
#define CLI11_HAS_FILESYSTEM 0
#include <CLI/CLI.hpp>

#include "fail.h"
#include "target_spec.h"

// These four forms are the ones parse_options tells apart: APP_DIR or --data-in, of which packing
// takes exactly one, and --list and --extract, which each stand alone.
static const char synopsis[] =
    "usage: quelta-pack APP_DIR -o OUT.exe [options]\n"
    "       quelta-pack --data-in FILE -o OUT.exe [options]\n"
    "       quelta-pack --list APP.exe\n"
    "       quelta-pack --extract APP.exe DIR\n";

// Prints the same synopsis constant as print_usage, so the short and the long text can't disagree
// about the forms of the call.
void print_synopsis(FILE *stream)
{
    fputs(synopsis, stream);
    fputs("see quelta-pack --help\n", stream);
}

// This text is written by hand and nothing derives it from define_options. A new option, a changed
// default (19 for --level in PackOptions) or a changed range (1 to 22 in check_values) has to be
// entered here too.
void print_usage(FILE *stream)
{
    fputs(synopsis, stream);
    // fputs does no formatting, so a percent sign may be added to this text as it is; only
    // backslashes and quotes need escaping.
    fputs(
        "\n"
        "Packs the files of APP_DIR into one Windows executable. APP_DIR must hold\n"
        "main.dll (the application DLL, exporting run_code) at its top, or with\n"
        "--run an ordinary program and no main.dll; every other\n"
        "regular file below APP_DIR is carried along and unpacked beside it, under\n"
        "its relative path. main.dll comes first, the others follow ordered by\n"
        "their names as UTF-16 code units. The same files give the same bytes,\n"
        "whatever the thread count, file times or order on disk. The executable\n"
        "is the launcher template, byte for byte, with two sections appended: the\n"
        "settings and the files (.quelta) and the resources (.rsrc); no compiler,\n"
        "linker or resource compiler runs.\n"
        "\n"
        "An option's value is the next argument or follows an '=' (--level=19); an\n"
        "argument after -- is APP_DIR even if it starts with a dash.\n"
        "\n"
        "  -o, --output FILE     the executable to write (required)\n"
        "  --company TEXT        company name (version resource, {COMPANY})\n"
        "  --product TEXT        product name (version resource, {PRODUCT}); where a\n"
        "                        path uses it (--reuse), one valid folder name;\n"
        "                        default there: the output file's base name\n"
        "  --description TEXT    file description (version resource)\n"
        "  --app-version A.B.C.D the application's version (version resource), each\n"
        "                        part 0-65535 (default 1.2.0.0)\n"
        "  --copyright TEXT      copyright notice (version resource, LegalCopyright;\n"
        "                        none by default)\n"
        "  --icon FILE.ico       the executable's icon; refused unless a valid .ico\n"
        "  --console             a console program instead of a GUI one: for\n"
        "                        command-line applications. Started from a console,\n"
        "                        it shares it, the shell waits for it and Ctrl+C\n"
        "                        reaches it; a GUI launcher gets no console\n"
        "  --execution-level L   asInvoker, highestAvailable or requireAdministrator\n"
        "                        (default): the rights the manifest asks Windows for\n"
        "  --target-spec SPEC    where each run unpacks, expanded at run time (default\n"
        "                        {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}); tokens:\n"
        "                        TEMP HOME CACHE_DIR PROGRAM PROGRAM_BASE PROGRAM_DIR\n"
        "                        PID TIME TIME_US RANDOM COMPANY PRODUCT VERSION\n"
        "                        FILE_VERSION PRODUCT_VERSION. Without PID, TIME,\n"
        "                        TIME_US and RANDOM it names one stable directory:\n"
        "                        a reusable tree, as with --reuse\n"
        "  --reuse               unpack once and start from the kept tree afterwards:\n"
        "                        {CACHE_DIR}\\Quelta\\{PRODUCT}\\<digest of the data>.\n"
        "                        Repeated starts unpack nothing and start no second\n"
        "                        process (as fast as the unpacked application); the\n"
        "                        tree stays on disk, older builds' trees are removed\n"
        "                        when a new one is made. The default leaves nothing\n"
        "                        behind but unpacks and removes the tree every run\n"
        "  --exclude GLOB        leave out what GLOB matches (repeatable). GLOB is\n"
        "                        matched against the names of the file table: * is\n"
        "                        any run of characters within one name, ? one\n"
        "                        character, / or \\ separates names, the rest stands\n"
        "                        for itself, letter case is ignored. Without a\n"
        "                        separator GLOB is tried on each name along a path\n"
        "                        (\"*.pdb\" at any depth, \"tests\" a directory with\n"
        "                        all below it), with one on the whole path from\n"
        "                        APP_DIR's top (\"docs/*.md\"). What is left out is\n"
        "                        never read; a GLOB matching main.dll is refused\n"
        "  --template FILE       the launcher image to pack into (default: the one\n"
        "                        installed with the packer, ../lib/quelta/launcher.exe\n"
        "                        from its own directory); for test programs\n"
        "  --level N             zstd compression level, 1-22 (default 19); levels\n"
        "                        above 19 take much memory per thread\n"
        "  --threads N           compression threads, 1-256 (default: all cores);\n"
        "                        the output does not depend on it\n"
        "  --depfile FILE        write the files and directories read, and the\n"
        "                        template, as a Makefile rule for OUT.exe\n"
        "  --data-out FILE       also write the attached data bytes to FILE\n"
        "  --data-in FILE        pack FILE as the attached data, unchecked, instead\n"
        "                        of packing APP_DIR (for testing damaged data)\n"
        "  --list APP.exe        print the files packed in APP.exe (size and name,\n"
        "                        in table order, and a total) after checking its\n"
        "                        attached data as the launcher does\n"
        "  --run PROGRAM         APP_DIR holds an ordinary program and no main.dll:\n"
        "                        PROGRAM (an .exe, its path inside APP_DIR) is what\n"
        "                        the launcher starts, from the unpacked tree, with\n"
        "                        the same arguments, streams, current directory and\n"
        "                        environment; its exit code is the launcher's. The\n"
        "                        launcher's program-starting main.dll is packed\n"
        "                        first, and the file .quelta-run names PROGRAM\n"
        "  --run-arg ARG         a fixed argument for PROGRAM, before the user's\n"
        "                        (repeatable; --run-arg=-x for one with a dash)\n"
        "  --dll-path DIR        where the DLLs the import check finds missing are\n"
        "                        taken from (repeatable, first DIR first): each is\n"
        "                        packed beside its importer, its own imports\n"
        "                        followed; the summary says what came from where\n"
        "  --extract APP.exe DIR write the files packed in APP.exe into DIR (a new or\n"
        "                        empty directory), after the checks of --list:\n"
        "                        nothing is written unless all of it is intact\n"
        "  --allow-bad-main      pack a main.dll that the launcher can't run (see\n"
        "                        below) with a warning instead of failing (for tests)\n"
        "  --strict              every warning is an error: nothing is written\n"
        "  -q, --quiet           no progress and no summary (warnings still show)\n"
        "  --version             the packer's own version\n"
        "  -h, --help            this text\n"
        "\n"
        "Refused, with nothing written: symbolic links (never followed) and special\n"
        "files; files or directories that can't be read; names that are not UTF-8\n"
        "or not valid on Windows: \".\", \"..\", control characters, any of <>:\"/\\|?*,\n"
        "a trailing dot or space, more than 255 UTF-16 units in one name, and the\n"
        "device names CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (also COM and LPT\n"
        "with a superscript 1-3), CONIN$ and CONOUT$, in any case and also with an\n"
        "extension (\"nul.txt\"); relative paths longer than 4095 UTF-16 units; two\n"
        "names in one directory that differ only in letter case; a template that\n"
        "is not a 64-bit x86 Windows image with room for two more section headers,\n"
        "is a DLL or has a section alignment below the page size; a name that the\n"
        "8.3 short name Windows generates for an earlier name of its directory\n"
        "could be (\"ABCDEF~1.TXT\" after \"ABCDEFGHIJ.txt\").\n"
        "Also refused: a main.dll that is not a 64-bit x86 DLL or exports no run_code\n"
        "(unless --allow-bad-main); an output file, --data-out or --depfile inside\n"
        "APP_DIR (a second run would pack the first one's output); an output folder\n"
        "that does not exist; any two of the output, --data-out and --depfile the\n"
        "same file, or one of them the same file as an input (APP_DIR, --icon,\n"
        "--template, --data-in), compared as files. Usage errors (exit 2): version\n"
        "strings too long for the version resource's 16-bit lengths; a relative\n"
        "--target-spec (it must start with {TEMP}, {HOME}, {CACHE_DIR}, a drive\n"
        "root or \\\\server\\share); {COMPANY} or {PRODUCT} in the target path that\n"
        "is no valid folder name; a spec whose longest expansion can't fit the\n"
        "launcher's paths.\n"
        "Warned about: a DLL that a .dll or .exe of APP_DIR imports and that is neither\n"
        "in APP_DIR (beside the importer, or for a .dll at the top) nor part of Windows\n"
        "(the MinGW and Visual C++ runtimes are not: pack them or link them in);\n"
        "directories without files (left out); a relative path that leaves fewer than\n"
        "200 units for the launcher's target directory, which together with the path\n"
        "must fit in 4095 units at run time; a target spec without {RANDOM} and\n"
        "{PID} (runs at the same time would share it). With --strict each warning\n"
        "is an error.\n"
        "\n"
        "Progress shows on standard error when it is a terminal; a summary line\n"
        "follows. The attached data lives in the image (its .quelta section), so a\n"
        "packed executable can be code-signed. Exit status: 0 done, 1 failed (or,\n"
        "with --list and --extract, not a valid packed executable), 2 usage error.\n",
        stream);
}

namespace {

// Values kept as given and checked once the library is done: numbers (so
// that a message can quote them), patterns, the two of --extract, and a
// value wrongly given to --version.
struct Given {
    // Kept as text so that a malformed number is no error while the library parses: "--help
    // --level abc" still shows the help, because check_values runs only after the early returns of
    // parse_options.
    std::string level, threads;
    std::string version;  // --version takes none; a value given is for the message
    std::vector<std::string> exclude, extract;
};

// An option that may be given again and again, one value each time.
CLI::Option *add_repeatable(CLI::App &app, const std::string &name, std::vector<std::string> &into)
{
    // The policy replaces the TakeLast default set in parse_options, which would keep just the
    // last value. Without allow_extra_args(false) an option bound to a vector goes on taking
    // arguments: in "--exclude *.pdb appdir" the directory would become a second pattern and
    // APP_DIR would be missing.
    return app.add_option(name, into)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Every option: its names and where its value goes (a flag's: true); a
// value with rules of its own is checked in check_values. The type names
// are the library's; the texts of --help are print_usage's.
void define_options(CLI::App &app, PackOptions &options, Given &given)
{
    // The library keeps references to the fields bound here and writes to them during app.parse,
    // so options and given must live until then. A field whose option isn't given keeps the
    // default it had before.
    BuildSettings &settings = options.settings;
    // A name without dashes makes this a positional argument. It takes one value; a second
    // directory stays among the remaining arguments, where check_leftovers reports it.
    app.add_option("APP_DIR", options.app_dir);
    app.add_option("-o,--output", options.output)->type_name("FILE");
    app.add_option("--company", settings.company)->type_name("TEXT");
    app.add_option("--product", settings.product)->type_name("TEXT");
    app.add_option("--description", settings.description)->type_name("TEXT");
    app.add_option("--app-version", settings.version)->type_name("A.B.C.D");
    app.add_option("--icon", options.icon)->type_name("FILE.ico");
    app.add_flag("--console", options.console);
    app.add_option("--execution-level", settings.execution_level)->type_name("L");
    app.add_option("--target-spec", settings.target_spec)->type_name("SPEC");
    app.add_flag("--reuse", options.reuse);
    app.add_option("--template", options.template_path)->type_name("FILE");
    app.add_option("--level", given.level)->type_name("N");
    app.add_option("--threads", given.threads)->type_name("N");
    app.add_option("--depfile", options.depfile)->type_name("FILE");
    app.add_option("--data-out", options.data_out)->type_name("FILE");
    app.add_option("--data-in", options.data_in)->type_name("FILE");
    app.add_option("--list", options.list)->type_name("APP.exe");
    // Exactly two values, executable first. parse_options copies them to extract_exe and
    // extract_dir once it knows that nothing else was given.
    app.add_option("--extract", given.extract)->type_name("APP.exe DIR")->expected(2);
    add_repeatable(app, "--exclude", given.exclude)->type_name("GLOB");
    app.add_option("--copyright", settings.copyright)->type_name("TEXT");
    app.add_flag("--strict", options.strict);
    app.add_flag("--allow-bad-main", options.allow_bad_main);
    app.add_option("--run", options.run)->type_name("PROGRAM");
    add_repeatable(app, "--run-arg", options.run_args)->type_name("ARG");
    add_repeatable(app, "--dll-path", options.dll_paths)->type_name("DIR");
    app.add_flag("-q,--quiet", options.quiet);
    app.add_option("--version", given.version)->expected(0, 1);
    app.add_flag("-h,--help", options.help);
}

// Reads a whole decimal number from low to high; value is written only on success, so a default in
// it survives a failure.
bool parse_int(const std::string &text, int low, int high, int &value)
{
    char *end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    // The first test catches text without any digits, including the empty value of "--level=", and
    // the second catches trailing characters: "19x" stops at the x. Numbers too large for long
    // need no errno check, because strtol then returns the largest or smallest long, which lies
    // outside the ranges used here (1-22 and 1-256).
    if (end == text.c_str() || *end != '\0' || number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t edit_distance(const std::string &a, const std::string &b)
{
    // d[i][j] is the distance between the first i units of a and the first j of b, so the table
    // has one row and one column more than the lengths. It is kept whole because a swap looks two
    // rows back.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty text the distance is the other text's length: i deletions down the first
    // column, and j insertions along the first row.
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three ways to end: delete a's last character, insert b's last, or replace one by
            // the other, where the comparison adds 1 if they differ and 0 if they match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap of neighbours costs one edit instead of two replacements. For "lsit" and
            // "list", at i = 3 and j = 3 the pairs "si" and "is" are crossed, so the cell becomes
            // d[1][1] + 1 = 1, and the final match of "t" keeps it at 1. The tests for i and j
            // above 1 keep the indexes from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The option an unknown one was probably meant to be: the closest name
// within one edit (two for names of more than four letters, ignoring case
// and leading dashes), or the only option it is the start of; "" for none.
std::string near_miss(const CLI::App &app, const std::string &argument)
{
    // Only the name is compared, so "--levl=19" is looked up as "levl". Without an '=' find
    // returns npos and substr takes the whole argument.
    std::string typed = argument.substr(0, argument.find('='));
    // For an argument of dashes only, find_first_not_of returns npos and erase removes everything;
    // the empty result is then caught below.
    typed.erase(0, typed.find_first_not_of('-'));
    // Only the typed text is lowered, which is enough while the long names in define_options are
    // all lower case. The lambda takes unsigned char because tolower is undefined for negative
    // values other than EOF, which bytes above 127 could become.
    std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
    if (typed.empty())
        return "";
    std::string best, prefixed;
    // The limit is exclusive: starting at 3 admits distances up to 2, starting at 2 admits only 1.
    // So "levl" (four letters) finds "level" at distance 1.
    size_t best_distance = typed.size() > 4 ? 3 : 2, starts = 0;
    for (const CLI::Option *option : app.get_options()) {
        // Only long names are candidates. APP_DIR has none, so it is never suggested.
        for (const std::string &name : option->get_lnames()) {
            size_t distance = edit_distance(typed, name);
            // The strict comparison means that among equally close names the one defined first
            // wins.
            if (distance < best_distance) {
                best_distance = distance;
                best = "--" + name;
            }
            // Counts the names that begin with the typed text, which must have at least three
            // letters. "exec" begins only "execution-level" and gives that hint; "data" begins
            // both "data-out" and "data-in", so starts reaches 2 and no hint comes from it.
            if (typed.size() >= 3 && name.compare(0, typed.size(), typed) == 0) {
                ++starts;
                prefixed = "--" + name;
            }
        }
    }
    // A close spelling goes before a prefix, and a prefix counts only when it is unique.
    return !best.empty() ? best : starts == 1 ? prefixed : "";
}

// The arguments after the program's name, last first (as the library
// takes them). "--name=" of an option with a value is that option with an
// empty value (the library would take the next argument for it instead);
// "--flag=anything" is refused (the library would read it as true or false).
std::vector<std::string> arguments(const CLI::App &app, int argc, char **argv)
{
    // Must be called inside the try block of parse_options, since a flag with a value is reported
    // by throwing. The loop stops at 1, which leaves out the program's name.
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        const CLI::Option *option = nullptr;
        // Only long options written with '=' are looked at. An unknown name gives a null pointer
        // and passes unchanged, so that check_leftovers can report it with a hint.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos)
            option = app.get_option_no_throw(arg.substr(0, equals));
        // Zero expected items marks a flag. Throwing the library's own exception type lets
        // usage_error word this case along with the library's errors.
        if (option != nullptr && option->get_items_expected_max() == 0)
            throw CLI::ArgumentMismatch::FlagOverride(arg.substr(0, equals));
        // The minimum excludes --version, whose value is optional. For the others the empty value
        // is pushed before the name because the list runs backwards: "--company=" becomes "" and
        // then "--company", which the library, reading from the end, sees as the name followed by
        // its value.
        if (option != nullptr && equals + 1 == arg.size() && option->get_expected_min() > 0) {
            args.push_back("");
            arg.pop_back();
        }
        args.push_back(arg);
    }
    return args;
}

// The one place where the library's errors become usage messages: the
// option a value is missing for, a flag given a value, and the rest as the
// library words them.
std::string usage_error(const CLI::Error &e)
{
    // The exception has to arrive by reference, as parse_options catches it: a copy made as
    // CLI::Error would lose the derived type that the cast below asks for.
    std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr) {
        // The library's text starts with the option's name, ended by a colon or a space, and
        // find_first_of stops at whichever comes first.
        std::string name = what.substr(0, what.find_first_of(": "));
        // The kinds of mismatch are told apart by the library's English wording. If that wording
        // changes, neither test matches and the user gets the library's text unchanged, so these
        // strings need a look whenever the library is updated.
        if (what.find(" required ") != std::string::npos && what.find(" missing") != std::string::npos)
            return "option " + name + " needs a value";
        if (what.find("flag override") != std::string::npos)
            return "option " + name + " takes no value";
    }
    return what;
}

// What is left once the library has taken every option it knows: an
// unknown option (with a hint) or a second APP_DIR. The library keeps the
// first "--" there; what follows it is never an option.
bool check_leftovers(const CLI::App &app, const PackOptions &options, std::string &error)
{
    // Returns at the first leftover that is an error, so one message names one argument.
    bool after_marker = false;
    for (const std::string &left : app.remaining()) {
        // Only the first "--" is the marker; a second one is treated as a directory name and
        // refused as a surplus APP_DIR.
        if (left == "--" && !after_marker) {
            after_marker = true;
            continue;
        }
        // A lone "-" is too short to be an option and is reported as a second APP_DIR. The message
        // leaves out everything from the '=' on, so for "--levl=19" it names "--levl" and suggests
        // "--level".
        if (!after_marker && left.size() > 1 && left[0] == '-') {
            std::string hint = near_miss(app, left);
            error = "unknown option " + left.substr(0, left.find('=')) +
                    (hint.empty() ? "" : " (did you mean " + hint + "?)");
            return false;
        }
        error = "more than one APP_DIR given: '" + options.app_dir + "' and '" + left + "'";
        return false;
    }
    return true;
}

// The values that have rules of their own, in the order of --help.
bool check_values(const CLI::App &app, PackOptions &options, const Given &given, std::string &error)
{
    // The first failure ends the checks, so their order decides which of several mistakes is
    // reported: a bad --target-spec is named before its conflict with --reuse.
    BuildSettings &settings = options.settings;
    unsigned parts[4];
    // count is asked instead of testing for empty text, so an explicit "--app-version=" is refused
    // and not taken for an absent option. The parsed parts are dropped; the settings go on
    // carrying the text.
    if (app.count("--app-version") > 0 && !parse_version(settings.version, parts)) {
        error =
            "invalid --app-version '" + settings.version + "': expected A.B.C.D, each part a number from 0 to 65535";
        return false;
    }
    // Checked even when the option isn't given, so the default in BuildSettings must be one of the
    // three names too. The comparison is case-sensitive.
    const std::string &level = settings.execution_level;
    if (level != "asInvoker" && level != "highestAvailable" && level != "requireAdministrator") {
        error = "invalid --execution-level '" + level +
                "': expected asInvoker, highestAvailable or requireAdministrator";
        return false;
    }
    // Also hands over options.shared_target; without --target-spec the call is skipped and the
    // field keeps its default of false.
    if (app.count("--target-spec") > 0 && !check_target_spec(settings.target_spec, options.shared_target, error))
        return false;
    if (options.reuse && app.count("--target-spec") > 0) {
        error = "--reuse names the target directory itself: give it without --target-spec";
        return false;
    }
    // Without --level, options.level keeps the 19 set in PackOptions.
    if (app.count("--level") > 0 && !parse_int(given.level, 1, 22, options.level)) {
        error = "invalid --level '" + given.level + "': expected 1 to 22";
        return false;
    }
    // A given 0 is refused: 0 is the field's default and stands for all cores, which is chosen by
    // leaving the option out.
    if (app.count("--threads") > 0 && !parse_int(given.threads, 1, 256, options.threads)) {
        error = "invalid --threads '" + given.threads + "': expected 1 to 256";
        return false;
    }
    // Each pattern is compiled directly into a new last element, in the order given. When one
    // fails its element stays in the vector, so options is not to be used after a false return.
    for (const std::string &text : given.exclude) {
        options.exclude.emplace_back();
        RETURN_IF_FAILED(compile_exclude(text, options.exclude.back(), error));
    }
    return true;
}

// Whether the option called name is all the command line gives.
bool given_alone(const CLI::App &app, const std::string &name)
{
    // name must be spelled as get_name returns it, with the dashes and as the long name:
    // "--quiet", not "-q". APP_DIR is among the options, so a stray directory beside --list is
    // noticed as well. Repeating the option itself passes, and its last value holds.
    for (const CLI::Option *option : app.get_options())
        if (option->count() > 0 && option->get_name() != name)
            return false;
    return true;
}

}  // namespace

// Options is filled while the checks run, so after a false return it may be half set and only
// error is of use. The caller passes a fresh PackOptions, whose initial values are the defaults
// for whatever isn't given.
bool parse_options(int argc, char **argv, PackOptions &options, std::string &error)
{
    CLI::App app("quelta-pack");
    // Has to come before define_options, since adding -h and --help while the library's own help
    // option exists would be a duplicate name.
    app.set_help_flag();  // -h and --help are options of ours: print_usage
    app.allow_extras();   // unknown options and a second APP_DIR: check_leftovers
    // The last of an option given twice holds.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Given given;
    // Has to follow option_defaults: an option copies the defaults when it is added, and later
    // changes don't reach it.
    define_options(app, options, given);
    try {
        std::vector<std::string> args = arguments(app, argc, argv);
        // This overload of parse reads the vector from its end, which is why arguments builds it
        // last first.
        app.parse(args);
    } catch (const CLI::Error &e) {
        error = usage_error(e);
        return false;
    }
    // Runs before the help and version return, so an unknown option is an error even beside
    // --help.
    RETURN_IF_FAILED(check_leftovers(app, options, error));
    // "--version 1.0.0.0" and "--version=1.0.0.0" give it a value.
    options.version = app.count("--version") > 0;
    // Without --product, a path that names {PRODUCT} takes the output's name.
    options.settings.product_given = app.count("--product") > 0;
    RETURN_FAIL_IF(!given.version.empty(),
                   "--version takes no value (it prints the packer's own version); the "
                   "application's version is --app-version " +
                       given.version);
    // Nothing after this point is checked for these two: "--help --level 99" succeeds, and a
    // missing output file doesn't matter.
    if (options.help || options.version)
        return true;
    if (!options.list.empty()) {
        RETURN_FAIL_IF(!given_alone(app, "--list"), "--list takes the executable and nothing else");
        return true;
    }
    if (app.count("--extract") > 0) {
        // The size test also protects the two index accesses below.
        RETURN_FAIL_IF(given.extract.size() != 2, "option --extract needs two values: --extract APP.exe DIR");
        RETURN_FAIL_IF(!given_alone(app, "--extract"),
                       "--extract takes the executable and a directory and nothing else");
        options.extract_exe = given.extract[0];
        options.extract_dir = given.extract[1];
        return true;
    }
    RETURN_IF_FAILED(check_values(app, options, given, error));
    // The output isn't marked as required in the library, because --list, --extract, --help and
    // --version all work without one and have returned by now.
    RETURN_FAIL_IF(options.output.empty(), "no output file given (-o OUT.exe)");
    RETURN_FAIL_IF(options.run.empty() && !options.run_args.empty(), "--run-arg needs --run PROGRAM");
    RETURN_FAIL_IF(!options.data_in.empty() && (!options.run.empty() || !options.dll_paths.empty()),
                   "--data-in packs its bytes as they are: --run and --dll-path need APP_DIR");
    // Equal emptiness means neither or both were given, and both cases are errors. Inside, an
    // empty data_in tells which: then app_dir is empty too and nothing was given to pack;
    // otherwise both are set.
    if (options.data_in.empty() == options.app_dir.empty()) {
        error = options.data_in.empty() ? "no APP_DIR given" : "give either APP_DIR or --data-in, not both";
        return false;
    }
    RETURN_FAIL_IF(!options.data_in.empty() && !options.exclude.empty(),
                   "--exclude leaves out files of APP_DIR; --data-in links its bytes as they are");
    return true;
}
