#include "options.h"

#include <stdlib.h>
#include <string.h>

#include "target_spec.h"

static const char synopsis[] =
    "usage: quelta-pack APP_DIR -o OUT.exe [options]\n"
    "       quelta-pack --data-in FILE -o OUT.exe [options]\n"
    "       quelta-pack --list APP.exe\n";

void print_synopsis(FILE *stream)
{
    fputs(synopsis, stream);
    fputs("see quelta-pack --help\n", stream);
}

void print_usage(FILE *stream)
{
    fputs(synopsis, stream);
    fputs(
        "\n"
        "Packs the files of APP_DIR into one Windows executable. APP_DIR must hold\n"
        "main.dll (the application DLL, exporting run_code) at its top; every other\n"
        "regular file below APP_DIR is carried along and unpacked beside it, under\n"
        "its relative path. main.dll comes first, the others follow ordered by\n"
        "their names as UTF-16 code units. The same files give the same bytes,\n"
        "whatever the thread count, file times or order on disk. The executable\n"
        "is the launcher template, byte for byte, with two sections appended: the\n"
        "settings and the files (.quelta) and the resources (.rsrc); no compiler,\n"
        "linker or resource compiler runs.\n"
        "\n"
        "  -o, --output FILE     the executable to write (required)\n"
        "  --company TEXT        company name (version resource, {COMPANY})\n"
        "  --product TEXT        product name (version resource, {PRODUCT})\n"
        "  --description TEXT    file description (version resource)\n"
        "  --app-version A.B.C.D the application's version (version resource), each\n"
        "                        part 0-65535 (default 1.2.0.0)\n"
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
        "  --allow-bad-main      pack a main.dll that the launcher can't run (see\n"
        "                        below) with a warning instead of failing (for tests)\n"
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
        "is not a 64-bit x86 Windows image with room for two more section headers.\n"
        "Also refused: a main.dll that is not a 64-bit x86 DLL or exports no run_code\n"
        "(unless --allow-bad-main); an output file, --data-out or --depfile inside\n"
        "APP_DIR (a second run would pack the first one's output); an output folder\n"
        "that does not exist.\n"
        "Warned about: a DLL that a .dll or .exe of APP_DIR imports and that is neither\n"
        "in APP_DIR (beside the importer, or for a .dll at the top) nor part of Windows\n"
        "(the MinGW and Visual C++ runtimes are not: pack them or link them in);\n"
        "directories without files (left out); a relative path that leaves fewer than\n"
        "200 units for the launcher's target directory, which together with the path\n"
        "must fit in 4095 units at run time.\n"
        "\n"
        "Progress shows on standard error when it is a terminal; a summary line\n"
        "follows. The attached data lives in the image (its .quelta section), so a\n"
        "packed executable can be code-signed. Exit status: 0 done, 1 failed (or,\n"
        "with --list, not a valid packed executable), 2 usage error.\n",
        stream);
}

static bool parse_int(const char *text, int low, int high, int &value)
{
    char *end = nullptr;
    long number = strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool parse_options(int argc, char **argv, PackOptions &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(options.output))
                return false;
        } else if (arg == "--company") {
            if (!value(options.settings.company))
                return false;
        } else if (arg == "--product") {
            if (!value(options.settings.product))
                return false;
            options.settings.product_given = true;
        } else if (arg == "--description") {
            if (!value(options.settings.description))
                return false;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--allow-bad-main") {
            options.allow_bad_main = true;
        } else if (arg == "--app-version") {
            if (!value(options.settings.version))
                return false;
            unsigned parts[4];
            if (!parse_version(options.settings.version, parts)) {
                error = "invalid --app-version '" + options.settings.version +
                        "': expected A.B.C.D, each part a number from 0 to 65535";
                return false;
            }
        } else if (arg == "--level") {
            if (!value(text))
                return false;
            if (!parse_int(text.c_str(), 1, 22, options.level)) {
                error = "invalid --level '" + text + "': expected 1 to 22";
                return false;
            }
        } else if (arg == "--threads") {
            if (!value(text))
                return false;
            if (!parse_int(text.c_str(), 1, 256, options.threads)) {
                error = "invalid --threads '" + text + "': expected 1 to 256";
                return false;
            }
        } else if (arg == "--icon") {
            if (!value(options.icon))
                return false;
        } else if (arg == "--depfile") {
            if (!value(options.depfile))
                return false;
        } else if (arg == "--list") {
            if (!value(options.list))
                return false;
            if (argc != 3) {
                error = "--list takes the executable and nothing else";
                return false;
            }
        } else if (arg == "--data-out") {
            if (!value(options.data_out))
                return false;
        } else if (arg == "--data-in") {
            if (!value(options.data_in))
                return false;
        } else if (arg == "--console") {
            options.console = true;
        } else if (arg == "--execution-level") {
            if (!value(options.settings.execution_level))
                return false;
            const std::string &level = options.settings.execution_level;
            if (level != "asInvoker" && level != "highestAvailable" && level != "requireAdministrator") {
                error = "invalid --execution-level '" + level +
                        "': expected asInvoker, highestAvailable or requireAdministrator";
                return false;
            }
        } else if (arg == "--target-spec") {
            if (!value(options.settings.target_spec))
                return false;
            if (!check_target_spec(options.settings.target_spec, options.shared_target, error))
                return false;
        } else if (arg == "--reuse") {
            options.reuse = true;
        } else if (arg == "--template") {
            if (!value(options.template_path))
                return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (options.app_dir.empty()) {
            options.app_dir = arg;
        } else {
            error = "more than one APP_DIR given: '" + options.app_dir + "' and '" + arg + "'";
            return false;
        }
    }
    if (options.help || options.version || !options.list.empty())
        return true;
    if (options.output.empty()) {
        error = "no output file given (-o OUT.exe)";
        return false;
    }
    if (options.data_in.empty() == options.app_dir.empty()) {
        error = options.data_in.empty() ? "no APP_DIR given" : "give either APP_DIR or --data-in, not both";
        return false;
    }
    return true;
}
