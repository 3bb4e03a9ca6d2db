#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <vector>

#include "platform.h"

namespace fs = std::filesystem;

namespace {
void (*interrupt_cleanup)() = nullptr;
}

static std::string to_utf8(const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 1, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back();
    return out;
}

static std::wstring to_wide(const char *text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(size > 0 ? size : 1, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], size);
    out.pop_back();
    return out;
}

void utf8_arguments(int &argc, char **&argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return;
    // Kept for the life of the process, as argv is.
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    for (int i = 0; i < count; ++i)
        texts.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

static bool starts_with(const std::wstring &text, const wchar_t *prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The full path the system makes of text (current directory, drive, "." and
// "..", trailing dots and spaces); "" when it can't.
static std::wstring full_path(const std::wstring &text)
{
    DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring out(size, L'\0');
    DWORD length = GetFullPathNameW(text.c_str(), size, &out[0], nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    out.resize(length);
    return out;
}

// The extended-length form of a UTF-8 path: the system passes it on as it
// is, so neither the 260-unit limit nor the rewriting of names applies.
// Verbatim (\\?\) and device (\\.\) paths are already in their final form.
static std::wstring system_path(const std::string &utf8)
{
    std::wstring given = to_wide(utf8.c_str());
    if (starts_with(given, L"\\\\?\\") || starts_with(given, L"\\\\.\\"))
        return given;
    for (wchar_t &c : given)
        if (c == L'/')
            c = L'\\';
    std::wstring full = full_path(given);
    if (full.empty() || starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        return full.empty() ? given : full;
    if (starts_with(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// An extended-length path in its ordinary spelling, where the system reads
// that back as the same path; otherwise the path as it is.
static std::wstring ordinary_path(const std::wstring &path)
{
    std::wstring plain;
    if (starts_with(path, L"\\\\?\\UNC\\"))
        plain = L"\\\\" + path.substr(8);
    else if (starts_with(path, L"\\\\?\\") && path.size() >= 7 && path[5] == L':' && path[6] == L'\\')
        plain = path.substr(4);
    else
        return path;
    return full_path(plain) == plain ? plain : path;
}

fs::path native_path(const std::string &utf8)
{
    return fs::path(system_path(utf8));
}

fs::path path_component(const std::string &utf8)
{
    return fs::path(to_wide(utf8.c_str()));
}

std::string utf8_path(const fs::path &path)
{
    return to_utf8(ordinary_path(path.native()).c_str());
}

fs::path absolute_path(const std::string &utf8, std::error_code &ec)
{
    ec.clear();
    return native_path(utf8);
}

// errno for the Windows errors the packer's messages tell apart.
static int errno_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

bool list_directory(const fs::path &dir, std::vector<fs::path> &children, std::error_code &ec)
{
    children.clear();
    std::wstring pattern = dir.native();
    if (!pattern.empty() && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // No match at all: an empty root folder (others hold "." and "..").
        DWORD code = GetLastError();
        ec = code == ERROR_FILE_NOT_FOUND ? std::error_code()
                                          : std::error_code(errno_of(code), std::generic_category());
        return !ec;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            children.push_back(dir / name);
    } while (FindNextFileW(search, &found));
    DWORD code = GetLastError();
    FindClose(search);
    ec = code == ERROR_NO_MORE_FILES ? std::error_code() : std::error_code(errno_of(code), std::generic_category());
    return !ec;
}

// Opened with every sharing mode, FILE_SHARE_DELETE included: the interrupt
// cleanup can then delete a partial file while the packer still writes it
// (it goes when the process ends and closes the handle).
FILE *open_file(const std::string &path, const char *mode)
{
    bool write = mode[0] == 'w';
    HANDLE handle = CreateFileW(system_path(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The callers report errno; the causes that matter get their own.
        errno = errno_of(GetLastError());
        return nullptr;
    }
    int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), write ? _O_WRONLY | _O_BINARY : _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *file = _fdopen(descriptor, write ? "wb" : "rb");
    if (file == nullptr)
        _close(descriptor);
    return file;
}

fs::file_type entry_type(const fs::path &path, std::error_code &ec)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ec.clear();
        return fs::file_type::symlink;
    }
    return fs::status(path, ec).type();
}

static BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interrupt_cleanup();
        // Stop the workers before the runtime unwinds: their buffers go with
        // the process, and a partial file must not come back.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;
}

void on_interruption(void (*cleanup)())
{
    interrupt_cleanup = cleanup;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void remove_path_now(const char *path)
{
    std::wstring wide = system_path(path);
    if (!DeleteFileW(wide.c_str()))
        RemoveDirectoryW(wide.c_str());
}

std::string own_executable_path()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size())
            return to_utf8(path.data());
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
}

bool is_terminal(FILE *stream)
{
    return _isatty(_fileno(stream));
}

// The console behind stream, or null when it shows on none.
static HANDLE console_of(FILE *stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

unsigned terminal_columns(FILE *stream)
{
    HANDLE console = console_of(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info))
        return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

void write_terminal(FILE *stream, const std::string &utf8)
{
    fflush(stream);
    HANDLE console = console_of(stream);
    std::wstring wide = to_wide(utf8.c_str());
    DWORD written;
    if (console == nullptr ||
        !WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
        fputs(utf8.c_str(), stream);
    fflush(stream);
}

unsigned processor_count()
{
    // All groups: a machine of more than 64 processors has several.
    return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}
