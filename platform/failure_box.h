// A failure that nobody would see: a GUI launcher started without a
// console and without a usable stream (a double-click) shows its failure
// lines in a message box before it ends. With a console or a redirected
// stream nothing is shown.
#pragma once
#include <windows.h>

// Stands in for the message box (tests); null shows the real one, through
// USER32 from the system directory, loaded only then.
extern void (*failure_box_call)(const wchar_t *text);

// True when the process is a GUI-subsystem image without a console and
// stream (the handle a failure line went to) is no usable handle.
bool failure_has_no_reader(HANDLE stream);
// Keeps one written line (with its line feed) for the box.
void keep_for_failure_box(const wchar_t *line);
// Shows what was kept, if anything; returns when the box is closed.
void show_failure_box();
