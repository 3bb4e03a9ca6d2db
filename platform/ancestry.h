// Whether this process descends from another one: started by it, or by a
// process that it started, and so on. A process can't make itself the
// descendant of a process it can't create processes for, so this tells a
// launcher's own child (and a launcher that its application started) from a
// process that only copied the parent's values into its environment.
#pragma once
#include <windows.h>

// True when the process with id ancestor created this process or one of its
// live ancestors, each ancestor found by the id its child recorded at its
// creation and started before that child (so a reused id does not count).
bool descends_from_process(DWORD ancestor);
