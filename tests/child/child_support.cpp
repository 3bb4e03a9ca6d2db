#include "tests/child/child_support.h"
#include "tests/support/lines.h"

#include <gtest/gtest.h>

std::wstring launcher_path(const char *name)
{
    return wine_path(std::string(CHILD_LAUNCHERS) + "/" + name + ".exe");
}

Report read_report(const std::wstring &path)
{
    Report report;
    std::string bytes = read_file(path);
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty())
        memcpy(&text[0], bytes.data(), text.size() * 2);
    size_t at = 0;
    while (at < text.size()) {
        size_t key_end = text.find(L'\0', at);
        if (key_end == std::wstring::npos)
            break;
        size_t value_end = text.find(L'\0', key_end + 1);
        if (value_end == std::wstring::npos)
            break;
        report[text.substr(at, key_end - at)] = text.substr(key_end + 1, value_end - key_end - 1);
        at = value_end + 1;
    }
    return report;
}

std::vector<std::wstring> report_list(const Report &report, const std::wstring &prefix)
{
    std::vector<std::wstring> values;
    for (;;) {
        auto it = report.find(prefix + L"." + std::to_wstring(values.size()));
        if (it == report.end())
            return values;
        values.push_back(it->second);
    }
}

std::wstring report_value(const Report &report, const std::wstring &key)
{
    auto it = report.find(key);
    return it == report.end() ? L"<absent>" : it->second;
}

std::string system_error_line(const char *message, DWORD code)
{
    return crlf(std::string(message) + " ([Error " + std::to_string(code) + "] " + system_text(code) + ")\n");
}

RunResult run_program_with_pid(const std::wstring &program, const std::vector<std::wstring> &args,
                               const RunOptions &options, DWORD &pid)
{
    StartedProgram started = start_program(program, args, options);
    pid = started.pid;
    return finish_program(started);
}

RunPlace make_run_place(const wchar_t *prefix)
{
    RunPlace place;
    place.root = make_temp_directory(prefix);
    place.temp = place.root + L"\\temp";
    CreateDirectoryW(place.temp.c_str(), nullptr);
    place.report = place.root + L"\\report.bin";
    place.options.set_env[L"TEMP"] = place.temp;
    place.options.set_env[L"TMP"] = place.temp;
    place.options.set_env[L"QT_REPORT"] = place.report;
    return place;
}

void remove_run_place(const RunPlace &place)
{
    remove_test_tree(place.root);
}
