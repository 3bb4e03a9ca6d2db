// Counts the pauses of the clean-up: the test program's own import of
// Sleep is pointed at a counter that then sleeps as asked, so the real
// clean-up runs unchanged and its pauses can be counted without a clock.
#pragma once

void install_sleep_counter();
// Counts from now on, on the calling thread only.
void reset_sleep_counter();
// Calls of Sleep since the reset, and how many of them were not of
// exactly the given length.
int counted_sleeps();
int sleeps_not_of(unsigned long ms);
