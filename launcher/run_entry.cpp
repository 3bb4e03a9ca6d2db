// The program-starting DLL, packed as main.dll by quelta-pack --run: its
// run_code starts the program that the run record names, from the tree it
// was loaded from, and returns the program's exit code.
#include <windows.h>

#include <wchar.h>

#include "child/quote.h"
#include "child/run_program.h"
#include "payload/run_record.h"
#include "platform/bounded.h"
#include "platform/run_state.h"

enum { COMMAND_LINE_CAPACITY = 32768 };

static wchar_t tree[PATH_CAPACITY];
static wchar_t program[PATH_CAPACITY];
static wchar_t command_line[COMMAND_LINE_CAPACITY];
static run_record record;

// dll_path is this DLL in the unpacked tree (the pinned one): the tree is
// its directory, and the program is found there by its full path only.
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    copy_to_buffer(tree, dll_path, PATH_CAPACITY);
    wchar_t *slash = wcsrchr(tree, L'\\');
    if (slash != nullptr)
        *slash = L'\0';
    read_run_record(tree, &record);
    copy_to_buffer(program, tree, PATH_CAPACITY);
    append_to_buffer(program, L"\\", PATH_CAPACITY);
    append_to_buffer(program, record.program, PATH_CAPACITY);

    // The program's own path, the fixed arguments, then the caller's,
    // quoted by the rules the launcher quotes its child's with.
    const wchar_t *first = program;
    command_line[0] = L'\0';
    append_command_line(command_line, COMMAND_LINE_CAPACITY, 1, &first);
    if (record.argument_count > 0) {
        append_to_buffer(command_line, L" ", COMMAND_LINE_CAPACITY);
        append_command_line(command_line, COMMAND_LINE_CAPACITY, record.argument_count, record.arguments);
    }
    if (argc > 1 && argv != nullptr) {
        append_to_buffer(command_line, L" ", COMMAND_LINE_CAPACITY);
        append_command_line(command_line, COMMAND_LINE_CAPACITY, argc - 1, argv + 1);
    }
    return static_cast<int>(run_program(program, command_line, tree));
}
