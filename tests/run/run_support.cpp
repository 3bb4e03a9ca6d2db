/*
 * Gives each test a directory tree of its own and the means to compare what a launcher wrote.
 * make_scratch creates the tree and points the launchers' temporary directory into it through the
 * options, which the tests copy or pass to run_program; remove_scratch deletes the whole tree.
 */
#include "tests/run/run_support.h"

#include <fstream>

const std::vector<std::wstring> echo_fixed_arguments = {L"fixed one", L"", L"--dash"};

std::wstring run_launcher(const char *name)
{
    return wine_path(std::string(RUN_LAUNCHERS) + "/" + name + ".exe");
}

RunScratch make_scratch(const wchar_t *prefix)
{
    RunScratch scratch;
    scratch.root = make_temp_directory(prefix);
    scratch.temp = scratch.root + L"\\temp";
    CreateDirectoryW(scratch.temp.c_str(), nullptr);
    // Windows looks at TMP before TEMP, so both are set.
    scratch.options.set_env[L"TEMP"] = scratch.temp;
    scratch.options.set_env[L"TMP"] = scratch.temp;
    return scratch;
}

void remove_scratch(const RunScratch &scratch)
{
    remove_test_tree(scratch.root);
}

std::wstring read_wide_file(const std::wstring &path)
{
    std::string bytes = read_file(path);
    // An odd last byte is dropped: 5 bytes give 2 characters.
    return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string system_error_line_about(const char *message, DWORD code, const std::wstring &path)
{
    // System messages can name inserts %1 to %99; filling every slot leaves none pointing at
    // garbage.
    DWORD_PTR inserts[99];
    inserts[0] = reinterpret_cast<DWORD_PTR>(path.c_str());
    for (int i = 1; i < 99; ++i)
        inserts[i] = reinterpret_cast<DWORD_PTR>(L"");
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, reinterpret_cast<va_list *>(inserts));
    std::wstring wide = text != nullptr ? text : L"";
    LocalFree(text);
    // System messages end in a line break, which would otherwise split the line before its ")".
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n'))
        wide.pop_back();
    return crlf(std::string(message) + " ([Error " + std::to_string(code) + "] " + narrow(wide) + ")\n");
}
