// The example application: main.dll, whose run_code the packed launcher
// calls with the command line and the path this DLL was unpacked to.
#include <windows.h>

#include <string>

static void write_utf8(const std::wstring &text)
{
    // The first call only measures. With an explicit length no terminator is counted, so size is
    // exactly the bytes to write.
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// data\message.txt, unpacked beside this DLL.
static std::string read_message(const std::wstring &dll_path)
{
    // The + 1 keeps the backslash: C:\t\main.dll gives C:\t\data\message.txt. Without a backslash,
    // npos + 1 wraps to 0 and the path is relative.
    std::wstring path = dll_path.substr(0, dll_path.rfind(L'\\') + 1) + L"data\\message.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(no message)";
    // One read: what lies beyond 1024 bytes is left out.
    char buffer[1024];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    // The buffer has no terminator, so got sets the length; it stays 0 when the read fails.
    std::string text(buffer, got);
    // Trailing line ends go, since the caller adds its own.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *dll_path)
{
    std::wstring greeting = L"Hello";
    // Arguments Ann and Bob give "Hello, Ann and Bob!" and a return value of 2.
    for (int i = 1; i < argc; ++i)
        greeting += std::wstring(i == 1 ? L", " : L" and ") + argv[i];
    write_utf8(greeting + L"!\n");
    std::string message = read_message(dll_path) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), message.data(), static_cast<DWORD>(message.size()), &written,
              nullptr);
    return argc - 1;
}
