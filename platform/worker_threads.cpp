/*
 * Sizes, starts and joins a group of threads; the handle array and the count that the start
 * returns belong together and go to the join.
 */
#include "platform/worker_threads.h"

unsigned worker_thread_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    unsigned processors = 0;
    // Each step clears the lowest set bit, so mask 1011 counts 3.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        for (; process_mask != 0; process_mask &= process_mask - 1)
            ++processors;
    if (processors == 0)
        processors = 1;
    return processors < WORKER_THREADS_MAX ? processors : unsigned(WORKER_THREADS_MAX);
}

unsigned start_worker_threads(LPTHREAD_START_ROUTINE work, void *argument, unsigned count, HANDLE *threads)
{
    unsigned started = 0;
    // Small stacks: the workers call the file system and little else.
    for (; started < count; ++started) {
        threads[started] =
            CreateThread(nullptr, 256 * 1024, work, argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        // Stopping at the first failure keeps the valid handles together at the front of threads.
        if (threads[started] == nullptr)
            break;
    }
    return started;
}

void join_worker_threads(HANDLE *threads, unsigned count)
{
    // The wait takes at most 64 handles and fails for a count of 0.
    if (count > 0)
        WaitForMultipleObjects(count, threads, TRUE, INFINITE);
    for (unsigned i = 0; i < count; ++i)
        CloseHandle(threads[i]);
}
