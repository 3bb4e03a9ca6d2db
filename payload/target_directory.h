// The parent makes the target directory itself, new and private, before the
// first file: nothing inside it can then exist before the unpacker writes it.
#pragma once
#include <windows.h>

enum { TARGET_DIRECTORY_ATTEMPTS = 8 };

// Creates the target directory with the private security relative to the
// pinned directory above it (payload/target_tree.h: it is then held in
// target_directory_handle and target_directory holds its final path), then
// sets remove_target_on_exit. Gives ERROR_SUCCESS, or the error:
// ERROR_ALREADY_EXISTS when anything (a directory, a file, a link) is at the
// path already.
DWORD create_target_directory();

// The parent's target directory, from compute_target (the expansion of the
// target spec into target_directory, fully qualified). When something is
// at the path already, a fresh RANDOM names another directory, up to
// TARGET_DIRECTORY_ATTEMPTS in all; then, or for any other error, the run
// ends with the target-directory failure.
void make_target_directory(void (*compute_target)());
