/*
 * Answers the program's questions to a POSIX system: paths, directory listings, entry types,
 * terminal output, interruption and processor count. Path text passes through without conversion,
 * since the system's paths are plain bytes. The one shared state is the cleanup pointer, which
 * on_interruption stores and on_signal later calls.
 */
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "platform.h"

namespace fs = std::filesystem;

namespace {
void (*interrupt_cleanup)() = nullptr;
}

void utf8_arguments(int &, char **&)
{
}

fs::path native_path(const std::string &utf8)
{
    return fs::path(utf8);
}

fs::path path_component(const std::string &utf8)
{
    return fs::path(utf8);
}

std::string utf8_path(const fs::path &path)
{
    return path.native();
}

fs::path absolute_path(const std::string &utf8, std::error_code &ec)
{
    return fs::absolute(fs::path(utf8), ec);
}

bool list_directory(const fs::path &dir, std::vector<fs::path> &children, std::error_code &ec)
{
    children.clear();
    fs::directory_iterator it(dir, ec), end;
    // increment reports through ec instead of throwing; a failure midway ends the loop and returns
    // false, with the children found so far still in the list.
    for (; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    return !ec;
}

FILE *open_file(const std::string &path, const char *mode)
{
    return fopen(path.c_str(), mode);
}

fs::file_type entry_type(const fs::path &path, std::error_code &ec)
{
    return fs::symlink_status(path, ec).type();
}

static void on_signal(int signal_number)
{
    interrupt_cleanup();
    // The signal stays blocked while its handler runs, so raise takes effect on return, and the
    // restored default action then ends the process as killed by that signal.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void on_interruption(void (*cleanup)())
{
    // Stored before the handlers are installed, since on_signal calls it unconditionally.
    interrupt_cleanup = cleanup;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // All three are blocked while the handler runs, so a second one can't start the cleanup again
    // midway.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

void remove_path_now(const char *path)
{
    // A file or an emptied directory: one of the calls fails.
    unlink(path);
    rmdir(path);
}

std::string own_executable_path()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.native();
}

bool is_terminal(FILE *stream)
{
    return isatty(fileno(stream));
}

unsigned terminal_columns(FILE *stream)
{
    struct winsize size;
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void write_terminal(FILE *stream, const std::string &utf8)
{
    fputs(utf8.c_str(), stream);
    fflush(stream);
}

unsigned processor_count()
{
    return std::thread::hardware_concurrency();
}
