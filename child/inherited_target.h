// The child's target directory is the very directory its parent made and
// holds: the parent passes it an inheritable handle of it (its value in
// QUELTA_ONEFILE_TARGET_HANDLE) and the child takes its final path from that
// handle, never from a second lookup of TEMP or of any link on the way.
#pragma once
#include <windows.h>

extern const char inherited_target_variable[];

// The inheritable handle's value for the variable: decimal digits.
void publish_inherited_target(HANDLE directory);

// Child: checks that the inherited value names a handle of this process
// that holds a plain directory whose final path ends in the name that the
// child's own expansion (in target_directory) ends in, and puts that final
// path into target_directory. Otherwise the DLL can't be found where the
// parent put it: "Error, load DLL." with ERROR_MOD_NOT_FOUND.
void adopt_inherited_target();

// For the program-starting DLL: the inherited handle is no longer passed on,
// so that the program it starts (and what the system starts for it, such as
// a console host) does not keep the target directory's name after the run
// where deletion waits for the last handle. An application's own children
// still get it: a launcher it starts again takes the child role.
void stop_passing_inherited_target();
