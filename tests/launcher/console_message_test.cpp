// Failure messages written to a console keep every character: this program
// runs under a pseudo-terminal (script), so Wine gives it a console; the
// probe's standard output and error are that console's screen buffer, which
// the test reads back character by character.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/create_process.h"
#include "tests/support/process.h"

namespace {

// The characters of the screen buffer from the start of row on, each row
// without its trailing blanks, rows joined by "\n".
std::wstring screen_text(HANDLE console, SHORT first_row, SHORT last_row)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(console, &info);
    std::wstring text;
    for (SHORT row = first_row; row <= last_row; ++row) {
        std::wstring line(info.dwSize.X, L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(console, &line[0], info.dwSize.X, COORD{0, row}, &got);
        line.resize(got);
        while (!line.empty() && line.back() == L' ')
            line.pop_back();
        text += line + L"\n";
    }
    return text;
}

// Runs the failure probe with its standard output and error on the console
// and gives what it wrote there.
std::wstring console_output_of(HANDLE console, const std::vector<std::wstring> &args)
{
    // A fresh screen: the message starts at the top left.
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(console, &info);
    DWORD written = 0;
    FillConsoleOutputCharacterW(console, L' ', info.dwSize.X * info.dwSize.Y, COORD{0, 0}, &written);
    SetConsoleCursorPosition(console, COORD{0, 0});

    std::wstring program = wine_path(FAIL_PROBE);
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring &arg : args)
        line += L" \"" + arg + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = console;
    startup.hStdError = console;
    PROCESS_INFORMATION process = {};
    if (!create_process(program.c_str(), &line[0], TRUE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start the probe: " << GetLastError();
        return L"";
    }
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The line feed left the cursor at the start of the next row.
    GetConsoleScreenBufferInfo(console, &info);
    SHORT last = info.dwCursorPosition.X == 0 ? info.dwCursorPosition.Y - 1 : info.dwCursorPosition.Y;
    return screen_text(console, 0, last);
}

TEST(ConsoleMessages, PathsInAnyScriptReachTheConsoleWhole)
{
    if (GetConsoleWindow() == nullptr)
        GTEST_SKIP() << "no console: run this program under a pseudo-terminal (script -qec ...)";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);

    // Each line fits the console's 80 columns.
    struct Case {
        const char *what;
        std::vector<std::wstring> args;
        std::wstring shown;
    } cases[] = {
        {"ASCII path",
         {L"open", L"C:\\probe dir\\file.txt"},
         L"Error, failed to open 'C:\\probe dir\\file.txt' for writing.\n"},
        {"Cyrillic profile folder",
         {L"open", L"C:\\Users\\Пётр\\Temp\\main.dll"},
         L"Error, failed to open 'C:\\Users\\Пётр\\Temp\\main.dll' for writing.\n"},
        {"CJK names",
         {L"open", L"C:\\用户\\数据.txt"},
         L"Error, failed to open 'C:\\用户\\数据.txt' for writing.\n"},
        {"Latin-1 name", {L"open", L"C:\\été\\x"}, L"Error, failed to open 'C:\\été\\x' for writing.\n"},
        {"spec", {L"spec", L"{TEMP}\\Данные"}, L"Error, couldn't runtime expand spec '{TEMP}\\Данные'.\n"},
        {"fixed message", {L"header"}, L"Error, couldn't find attached data header.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(narrow(console_output_of(console, c.args)), narrow(c.shown));
    }
    CloseHandle(console);
}

}  // namespace
