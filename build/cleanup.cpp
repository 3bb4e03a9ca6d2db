#include "cleanup.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {
constexpr int slot_count = 16;
constexpr size_t slot_size = 4096;
char slot_paths[slot_count][slot_size];
volatile sig_atomic_t slot_used[slot_count];
}  // namespace

static void on_interrupt(int signal_number)
{
    for (int i = slot_count - 1; i >= 0; --i) {
        if (slot_used[i]) {
            // A slot holds a file or an emptied directory: one of the calls fails.
            unlink(slot_paths[i]);
            rmdir(slot_paths[i]);
        }
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_interrupt_cleanup()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
}

bool remove_if_interrupted(const std::string &path)
{
    if (path.size() >= slot_size)
        return false;
    for (int i = 0; i < slot_count; ++i) {
        if (!slot_used[i]) {
            memcpy(slot_paths[i], path.c_str(), path.size() + 1);
            slot_used[i] = 1;
            return true;
        }
    }
    return false;
}

void keep_if_interrupted(const std::string &path)
{
    for (int i = 0; i < slot_count; ++i)
        if (slot_used[i] && path == slot_paths[i])
            slot_used[i] = 0;
}
