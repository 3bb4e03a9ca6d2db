// What the packer needs from its operating system, in one place: a POSIX
// home (platform_posix.cpp) and a Windows one (platform_windows.cpp). Paths
// are UTF-8 everywhere else in the packer.
#pragma once
#include <errno.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

// Replaces argv by the command line in UTF-8. On Windows the narrow argv is
// in the ANSI code page and loses every name outside it, so it is rebuilt
// from the wide command line; elsewhere argv is left as it is.
void utf8_arguments(int &argc, char **&argv);

// A path of the file system library from UTF-8 and back. On Windows its
// paths are wide and its own conversions of narrow strings use the ANSI
// code page, so the packer converts at these two points only.
// On Windows native_path gives the full extended-length path (\\?\C:\...,
// \\?\UNC\server\share\...), which no call limits to 260 units; a path
// given in that form is taken as it is. utf8_path gives such a path back in
// its ordinary spelling where that names the same file, for messages and
// depfiles.
std::filesystem::path native_path(const std::string &utf8);
std::string utf8_path(const std::filesystem::path &path);
// One name of a path from UTF-8, converted as it is (never made absolute),
// to append to a path.
std::filesystem::path path_component(const std::string &utf8);
// The path made absolute against the current directory. The file system
// library's own absolute() does not know extended-length paths on Windows.
std::filesystem::path absolute_path(const std::string &utf8, std::error_code &ec);

// The entries of dir (dir / name each, without "." and ".."), in the
// system's order. The file system library's directory iterator on Windows
// goes through a 260-unit buffer and lists the wrong folder past it.
bool list_directory(const std::filesystem::path &dir, std::vector<std::filesystem::path> &children,
                    std::error_code &ec);

// fopen of a UTF-8 path (wide on Windows), mode "rb" or "wb" only.
FILE *open_file(const std::string &path, const char *mode);

// The whole file at path into bytes, through open_file. Anything but ok
// says which step failed and leaves errno as that step set it.
enum class ReadStatus { ok, cannot_open, cannot_read };
inline ReadStatus read_whole_file(const std::string &path, std::string &bytes)
{
    bytes.clear();
    FILE *file = open_file(path, "rb");
    if (file == nullptr)
        return ReadStatus::cannot_open;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    bool failed = ferror(file) != 0;
    int read_errno = errno;
    fclose(file);
    errno = read_errno;
    return failed ? ReadStatus::cannot_read : ReadStatus::ok;
}

// The type of the entry at path without following links. On Windows every
// reparse point (symbolic link, junction, mount point) counts as a link: the
// file system library there follows them.
std::filesystem::file_type entry_type(const std::filesystem::path &path, std::error_code &ec);

// Calls cleanup once when the packer is interrupted (SIGINT, SIGTERM, SIGHUP;
// on Windows the console's Ctrl+C, Ctrl+Break and close events), then ends
// the packer as the interruption would have.
void on_interruption(void (*cleanup)());
// Removes the file or empty directory at path; safe inside cleanup.
void remove_path_now(const char *path);

// The packer's own executable, to find PREFIX/lib/quelta beside its bin/;
// "" when the system can't tell.
std::string own_executable_path();

bool is_terminal(FILE *stream);
// The width of the terminal stream shows on, in columns; 0 when unknown.
unsigned terminal_columns(FILE *stream);
// Writes UTF-8 text to a terminal at once: on a Windows console as UTF-16
// through the console itself, whatever its code page; elsewhere as it is.
void write_terminal(FILE *stream, const std::string &utf8);
// Processors this process may run on; 0 when unknown.
unsigned processor_count();
