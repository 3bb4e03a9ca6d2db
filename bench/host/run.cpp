/*
 * Spawns a child with posix_spawnp, drains its output through a pipe if asked, then reaps it, so a
 * call blocks until the child ends. A separate helper rewrites Linux paths for Wine.
 */
#include "run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

extern char **environ;

CommandResult run_command(const std::vector<std::string> &args, bool capture, bool quiet_errors)
{
    CommandResult result;
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    // posix_spawnp finds the end of the arguments by this null; the other pointers borrow from
    // args.
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (capture && pipe(pipe_fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet_errors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, the read loop below would never see end of file.
    if (capture)
        close(pipe_fds[1]);
    if (rc != 0) {
        if (capture)
            close(pipe_fds[0]);
        return result;
    }
    if (capture) {
        char buffer[4096];
        ssize_t n;
        // Drain before waitpid: a child facing a full pipe would block and never exit.
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
    }
    int status = 0;
    // A child killed by a signal keeps status -1, though seconds is still set.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return result;
}

std::string wine_path(const std::string &unix_path)
{
    // "/tmp/a/../b" becomes "Z:\tmp\b"; relative paths start from the current directory, and
    // symlinks stay unresolved.
    std::string out = "Z:" + std::filesystem::absolute(unix_path).lexically_normal().string();
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}
