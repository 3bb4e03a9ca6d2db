// Where a reusable tree lives: its parent directory, pinned for the whole
// run (payload/reusable_tree.h says what is checked and why).
#pragma once
#include "platform/pinned_path.h"

// Held from pin_tree_parent to the end of the process.
extern pinned_directory tree_parent;

// Pins parent_path, a fully qualified directory: its nearest existing
// ancestor by final path, then each missing folder made relative to the
// level above it (with the private descriptor when elevated). False, with
// nothing held, when that fails or when an elevated launcher may not keep
// code there: a \\server path (never opened), a volume that is not local,
// fixed and keeping security, or, for a spec that takes a folder from the
// user's settings (user_folder), a place outside the user's profile folder.
bool pin_tree_parent(const wchar_t *parent_path, bool elevated, bool user_folder);
