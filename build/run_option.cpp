/*
 * Turns a tree of files into one that starts an ordinary program, and reads back the record that
 * says which. add_program_starter checks the entries, builds the record from the program's entry
 * and the arguments, and only then puts the DLL and the record in front. The tree changes in its
 * last steps, after the final check, so a refusal leaves it as it was. decode_run_record splits a
 * record into its strings again.
 */
#include "run_option.h"

#include <filesystem>

#include "byte_writers.h"
#include "fail.h"
#include "names.h"
#include "payload/format.h"
#include "platform.h"
#include "utf16.h"

// Slashes become backslashes, so that bin/tool.exe given as PROGRAM matches an entry named
// bin\tool.exe.
static std::u16string table_name(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    std::u16string units;
    utf8_to_utf16(path, units);
    return units;
}

static bool ends_with_exe(const std::u16string &name)
{
    std::u16string upper = upcase(name);
    // More than four units: a bare ".exe" has no name before the suffix and is refused.
    return upper.size() > 4 && upper.compare(upper.size() - 4, 4, u".EXE") == 0;
}

bool add_program_starter(PackTree &tree, const std::string &run_dll, const std::string &program,
                         const std::vector<std::string> &arguments, std::string &error)
{
    std::u16string wanted = upcase(table_name(program));
    const PackEntry *found = nullptr;
    for (const PackEntry &entry : tree.entries) {
        RETURN_FAIL_IF(upcase(entry.name) == u"MAIN.DLL",
                       "APP_DIR holds a main.dll of its own ('" + entry.shown +
                           "'); --run packs the launcher's program-starting main.dll: pack this directory "
                           "without --run, or remove main.dll");
        RETURN_FAIL_IF(upcase(entry.name) == upcase(table_name(RUN_RECORD_NAME)),
                       "APP_DIR holds a file named " RUN_RECORD_NAME ", which --run writes itself");
        // No early exit on a match: the entries after it must still be checked for the two
        // reserved names.
        if (upcase(entry.name) == wanted)
            found = &entry;
    }
    RETURN_FAIL_IF(found == nullptr, "--run " + program + ": no such file in APP_DIR (give its path inside APP_DIR)");
    RETURN_FAIL_IF(!ends_with_exe(found->name), "--run " + program + ": not an .exe program");

    std::string record;
    // The entry's own spelling goes in, not the one given. For a.exe with the argument -v the
    // record takes 5 + 1 + 2 + 1 = 9 units, terminators included.
    append_utf16le(record, found->name);
    record.append(2, '\0');
    for (const std::string &argument : arguments) {
        std::u16string units;
        RETURN_FAIL_IF(!utf8_to_utf16(argument, units), "--run-arg '" + argument + "' is not valid UTF-8");
        append_utf16le(record, units);
        record.append(2, '\0');
    }
    RETURN_FAIL_IF(record.size() / 2 > RUN_RECORD_UNITS,
                   "--run and --run-arg give " + std::to_string(record.size() / 2) +
                       " UTF-16 units; a command line holds at most " + std::to_string(RUN_RECORD_UNITS));

    std::error_code ec;
    PackEntry dll;
    dll.path = run_dll;
    dll.shown = "main.dll (the program-starting DLL, " + run_dll + ")";
    dll.name = u"main.dll";
    dll.size = std::filesystem::file_size(native_path(run_dll), ec);
    RETURN_FAIL_IF(ec, "program-starting DLL " + run_dll + " not found (build or install the packer with it)");
    PackEntry run;
    run.shown = RUN_RECORD_NAME;
    run.name = table_name(RUN_RECORD_NAME);
    run.generated = true;
    run.contents = record;
    run.size = record.size();
    tree.total_size += dll.size + run.size;
    // The insertion moves the entries, so found is invalid from here on.
    tree.entries.insert(tree.entries.begin(), {dll, run});
    return true;
}

bool decode_run_record(const std::string &bytes, std::vector<std::u16string> &strings)
{
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.data());
    if (!run_record_valid(data, bytes.size()))
        return false;
    strings.assign(1, u"");
    // The last unit is left out: as a terminator it would open one more, empty string.
    for (size_t at = 0; at + 2 < bytes.size(); at += 2) {
        char16_t unit = read_u16(data + at);
        if (unit == 0)
            strings.emplace_back();
        else
            strings.back() += unit;
    }
    return true;
}
