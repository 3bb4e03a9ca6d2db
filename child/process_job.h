// A job that ends a started process with the process that started it.
#pragma once
#include <windows.h>

// Puts process in a new job whose only handle this process keeps: the job
// ends it when this process ends, however it ends (a crash, a grace period
// over). What process starts may break away silently and live on. Where no
// such job can be had (this process in a job that forbids it), process runs
// without one.
void put_in_job_that_ends_with_this_process(HANDLE process);
