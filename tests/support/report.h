// The reader of the report the test application writes (its format is
// described at the top of tests/support/report_app.cpp), and the same
// listing of a source tree for comparison.
#pragma once
#include <map>
#include <string>
#include <vector>

// Key -> value; the last line, "end", is there as the key "end".
typedef std::map<std::wstring, std::wstring> Report;

// The report in the file (empty when there is none). A last line without
// its line feed is still being written and left out.
Report read_report(const std::wstring &path);
// The same from the text of a report.
Report parse_report(const std::string &text);
// The application got to its last line.
bool report_complete(const Report &report);
// Values of prefix.0, prefix.1, ... up to the first missing index.
std::vector<std::wstring> report_list(const Report &report, const std::wstring &prefix);
// The value, or "<absent>".
std::wstring report_value(const Report &report, const std::wstring &key);
// The report once it holds key, read again and again for a minute at most
// (what it holds by then otherwise).
Report wait_for_report(const std::wstring &path, const wchar_t *key);

// The listing in the report: relative path -> "SIZE SHA256".
std::map<std::wstring, std::wstring> report_files(const Report &report);
// The same listing of every file below root, made here.
std::map<std::wstring, std::wstring> tree_files(const std::wstring &root);
