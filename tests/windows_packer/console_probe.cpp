// Runs a program on this process's console, waits for it, and writes what
// the console's screen buffer then holds to SCREEN_FILE: the rows up to the
// cursor in UTF-8, trailing spaces cut, an escape character as "<ESC>" (a
// console without virtual terminal processing keeps it as a character).
// Exits with the program's exit code; 100 when the probe itself fails.
//   console_probe SCREEN_FILE PROGRAM [ARGUMENT...]
#include <windows.h>

#include <stdio.h>

#include <string>

#include "tests/support/create_process.h"

static std::string utf8(const std::wstring &text)
{
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3)
        return 100;
    // Every argument in quotes; the tests' arguments hold no quotes.
    std::wstring command;
    for (int i = 2; i < argc; ++i)
        command += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!create_process(nullptr, &command[0], FALSE, 0, nullptr, nullptr, &startup, &process))
        return 100;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 100;
    GetExitCodeProcess(process.hProcess, &code);

    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
        return 100;
    std::string text;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring row(info.dwSize.X, L' ');
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterW(screen, &row[0], info.dwSize.X, COORD{0, y}, &got))
            return 100;
        row.resize(row.find_last_not_of(L' ') + 1);
        std::wstring shown;
        for (wchar_t c : row)
            shown += c == 0x1b ? std::wstring(L"<ESC>") : std::wstring(1, c);
        text += utf8(shown) + "\n";
    }
    FILE *file = _wfopen(argv[1], L"wb");
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() || fclose(file) != 0)
        return 100;
    return static_cast<int>(code);
}
