// The child's command line: every argument comes back unchanged from the
// Windows splitting rules, and the fixed cases are written exactly so.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/launch.h"
#include "child/quote.h"
#include "tests/child/quote_cases.h"
#include "tests/support/process.h"

static const wchar_t module_with_blank[] = L"C:\\Program Files\\My App\\launcher.exe";

static std::vector<std::wstring> split(const std::wstring &command_line)
{
    int count = 0;
    wchar_t **parts = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> result;
    for (int i = 0; parts != nullptr && i < count; ++i)
        result.push_back(parts[i]);
    LocalFree(parts);
    return result;
}

static std::wstring build(const std::vector<const wchar_t *> &arguments)
{
    static wchar_t line[CHILD_COMMAND_LINE_CAPACITY];
    line[0] = L'\0';
    append_command_line(line, CHILD_COMMAND_LINE_CAPACITY, static_cast<int>(arguments.size()), arguments.data());
    return line;
}

TEST(Quote, EachCaseIsWrittenAsExpectedAndSplitsBack)
{
    for (const QuoteCase &c : quote_cases) {
        SCOPED_TRACE(narrow(std::wstring(L"argument [") + c.argument + L"]"));
        std::wstring line = build({module_with_blank, c.argument});
        std::wstring module_part = std::wstring(L"\"") + module_with_blank + L"\"";
        ASSERT_EQ(line.substr(0, module_part.size() + 1), module_part + L" ");
        if (c.written != nullptr) {
            EXPECT_EQ(narrow(line.substr(module_part.size() + 1)), narrow(c.written));
        }
        std::vector<std::wstring> back = split(line);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0], module_with_blank);
        EXPECT_EQ(narrow(back[1]), narrow(c.argument));
    }
}

TEST(Quote, AllCasesInOneLineKeepTheirOrderAndBoundaries)
{
    std::vector<const wchar_t *> arguments = {L"C:\\launcher.exe"};
    for (const QuoteCase &c : quote_cases)
        arguments.push_back(c.argument);
    std::vector<std::wstring> back = split(build(arguments));
    ASSERT_EQ(back.size(), arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(narrow(back[i]), narrow(arguments[i])) << "argument " << i;
}

TEST(Quote, AppendsBehindExistingTextWithOneSpaceBetweenArguments)
{
    wchar_t line[64] = L"start";
    const wchar_t *arguments[] = {L"a", L"b c"};
    append_command_line(line, 64, 2, arguments);
    EXPECT_EQ(narrow(line), "starta \"b c\"");
}

// The whole line, terminator included, may use the buffer to the last
// place; one character more ends the process before anything is started.
// The quotes of a quoted argument count like any other character.
TEST(QuoteDeathTest, LineThatDoesNotFitEndsTheProcess)
{
    const size_t longest = CHILD_COMMAND_LINE_CAPACITY - 1;  // characters of a full line
    std::wstring plain(longest - 2, L'x');                   // behind "m" and a space
    EXPECT_EQ(build({L"m", plain.c_str()}).size(), longest);
    std::wstring quoted = L" " + std::wstring(longest - 2 - 3, L'x');
    EXPECT_EQ(build({L"m", quoted.c_str()}).size(), longest);

    std::wstring plain_over = plain + L"x", quoted_over = quoted + L"x";
    EXPECT_DEATH(build({L"m", plain_over.c_str()}), "");
    EXPECT_DEATH(build({L"m", quoted_over.c_str()}), "");
}
