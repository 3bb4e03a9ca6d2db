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

fs::path native_path(const std::string &utf8)
{
    return fs::path(to_wide(utf8.c_str()));
}

std::string utf8_path(const fs::path &path)
{
    return to_utf8(path.c_str());
}

// Opened with every sharing mode, FILE_SHARE_DELETE included: the interrupt
// cleanup can then delete a partial file while the packer still writes it
// (it goes when the process ends and closes the handle).
FILE *open_file(const std::string &path, const char *mode)
{
    bool write = mode[0] == 'w';
    HANDLE handle = CreateFileW(to_wide(path.c_str()).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The callers report errno; the two causes that matter get their own.
        DWORD code = GetLastError();
        errno = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND     ? ENOENT
                : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
                                                                                 : EIO;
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
    std::wstring wide = to_wide(path);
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

unsigned processor_count()
{
    // All groups: a machine of more than 64 processors has several.
    return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}
