/*
 * Turns the application's report into a map and looks things up in it. Text is cut into complete
 * lines, each split into key and value and then unescaped, so the lookups work on the original
 * strings. report_files and tree_files give maps of the same shape, which a test can compare
 * directly.
 */
#include "tests/support/report.h"

#include <windows.h>

#include <stdlib.h>

#include "tests/support/file_listing.h"
#include "tests/support/process.h"
#include "tests/support/sha256.h"

// Undoes the escapes: "\\" and "\uXXXX" (one UTF-16 code unit); the text
// between them is UTF-8.
static std::wstring unescape(const std::string &text)
{
    std::wstring out;
    // Start of the text not yet copied; it is converted in whole runs, so multi-byte characters
    // stay together.
    size_t plain = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\')
            continue;
        out += widen(text.substr(plain, at - plain));
        if (at + 1 < text.size() && text[at + 1] == 'u' && at + 6 <= text.size()) {
            out += static_cast<wchar_t>(strtoul(text.substr(at + 2, 4).c_str(), nullptr, 16));
            at += 5;
        } else {
            out += L'\\';
            at += 1;
        }
        plain = at + 1;
    }
    return out + widen(text.substr(plain));
}

Report parse_report(const std::string &text)
{
    Report report;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        // The first equals sign is the separator, since one inside a key is escaped; a value may
        // hold more.
        size_t eq = line.find('=');
        report[unescape(line.substr(0, eq))] = eq == std::string::npos ? L"" : unescape(line.substr(eq + 1));
    }
    return report;
}

Report read_report(const std::wstring &path)
{
    return parse_report(read_file(path));
}

bool report_complete(const Report &report)
{
    return report.count(L"end") == 1;
}

std::vector<std::wstring> report_list(const Report &report, const std::wstring &prefix)
{
    std::vector<std::wstring> values;
    for (;;) {
        // The count so far is the next index: with argv.0, argv.1 and argv.3 present, two values
        // return.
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

Report wait_for_report(const std::wstring &path, const wchar_t *key)
{
    Report report = read_report(path);
    // 1200 pauses of 50 ms make the minute; the whole file is parsed anew each time because it may
    // have grown.
    for (int i = 0; i < 1200 && report.count(key) == 0; ++i) {
        Sleep(50);
        report = read_report(path);
    }
    return report;
}

std::map<std::wstring, std::wstring> report_files(const Report &report)
{
    std::map<std::wstring, std::wstring> files;
    for (const auto &entry : report)
        if (entry.first.compare(0, 5, L"file.") == 0)
            files[entry.first.substr(5)] = entry.second;
    return files;
}

std::map<std::wstring, std::wstring> tree_files(const std::wstring &root)
{
    std::map<std::wstring, std::wstring> files;
    for (const std::wstring &name : list_files(root)) {
        unsigned long long size = 0;
        char hex[65];
        bool read = sha256_file((root + L"\\" + name).c_str(), &size, hex);
        // The same form and the same word for a failed read as in the report, so equal trees give
        // equal maps.
        files[name] = std::to_wstring(size) + L" " + widen(read ? hex : "unreadable");
    }
    return files;
}
