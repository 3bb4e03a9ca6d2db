// The quoting table shared by the in-process test and the end-to-end test:
// each argument and, where it is fixed, the exact text it is written as.
#pragma once

struct QuoteCase {
    const wchar_t *argument;
    const wchar_t *written;  // null: only the round trip is checked
};

static const QuoteCase quote_cases[] = {
    {L"C:\\dir\\", L"C:\\dir\\"},
    {L"my file", L"\"my file\""},
    {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"a\\\"b", L"\"a\\\\\\\"b\""},
    {L"a\\b c", L"\"a\\b c\""},
    {L"\t", L"\"\t\""},
    {L"\n", L"\"\n\""},
    {L"\v", L"\"\v\""},
    {L"", L"\"\""},
    // Two backslashes before a quote: five, then the quote.
    {L"x\\\\\"y", L"\"x\\\\\\\\\\\"y\""},
    // Backslashes before the closing quote are doubled.
    {L"end with blank \\\\\\", L"\"end with blank \\\\\\\\\\\\\""},
    {L"\\\\server\\share\\", L"\\\\server\\share\\"},
    {L"plain", L"plain"},
    {L"\"", L"\"\\\"\""},
};
