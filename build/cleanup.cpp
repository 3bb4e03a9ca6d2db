/*
 * Keeps a fixed table of paths and removes those still marked as used when an interruption
 * arrives. A writer registers a path with remove_if_interrupted and withdraws it with
 * keep_if_interrupted; install_interrupt_cleanup must have run for the registrations to take
 * effect.
 */
#include "cleanup.h"

#include <signal.h>
#include <string.h>

#include "platform.h"

namespace {
constexpr int slot_count = 16;
constexpr size_t slot_size = 4096;
char slot_paths[slot_count][slot_size];
volatile sig_atomic_t slot_used[slot_count];
}  // namespace

static void remove_registered()
{
    for (int i = slot_count - 1; i >= 0; --i)
        if (slot_used[i])
            remove_path_now(slot_paths[i]);
}

void install_interrupt_cleanup()
{
    on_interruption(remove_registered);
}

bool remove_if_interrupted(const std::string &path)
{
    if (path.size() >= slot_size)
        return false;
    for (int i = 0; i < slot_count; ++i) {
        if (!slot_used[i]) {
            memcpy(slot_paths[i], path.c_str(), path.size() + 1);
            // The flag goes up after the path is copied; the other way round, an interruption in
            // between could act on a half-copied path.
            slot_used[i] = 1;
            return true;
        }
    }
    return false;
}

void keep_if_interrupted(const std::string &path)
{
    // Frees every slot holding this path, so one call undoes repeated registrations.
    for (int i = 0; i < slot_count; ++i)
        if (slot_used[i] && path == slot_paths[i])
            slot_used[i] = 0;
}
