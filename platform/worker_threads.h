// A small pool of worker threads for file work that need not wait for the
// thread that decodes: making, writing, closing and deleting files. Under
// Wine every file call is a request to one server, which serialises them
// beyond two or three threads; on Windows file system filters do their work
// when a handle is closed, so a few threads hide it. More than a few only
// add contention.
#pragma once
#include <windows.h>

enum { WORKER_THREADS_MAX = 4 };

// The pool size for this process: the processors it may run on (its
// affinity, which a job or "start /affinity" can narrow), at least one, at
// most WORKER_THREADS_MAX.
unsigned worker_thread_count();

// Starts count threads running work(argument); gives their handles in
// threads. Returns how many started (the caller works with those, or on
// its own when none did).
unsigned start_worker_threads(LPTHREAD_START_ROUTINE work, void *argument, unsigned count, HANDLE *threads);

// Waits for the count threads to end and closes their handles.
void join_worker_threads(HANDLE *threads, unsigned count);
