// A reusable tree: the target directory of a stable spec (one without PID,
// TIME, TIME_US and RANDOM), unpacked once and used by every later start.
//
// Everything goes through handles. The tree's parent (the product folder)
// is pinned: its nearest existing ancestor by its final path with every
// level held (platform/pinned_path.h), the missing folders below it made
// relative to the held one (with the private descriptor when elevated). For
// an elevated launcher the parent must be on a local fixed volume that keeps
// security, and a spec that takes a folder from the user's settings
// ({TEMP}, {HOME}, {CACHE_DIR}) must lead into the user's profile folder as
// the system keeps it; a \\server path is never opened.
//
// The tree's name is the spec's last component, with TREE_USER_SUFFIX for a
// launcher without elevation: elevated and unelevated runs of one build use
// trees of their own, since neither may take the other's.
//
// A found tree is opened relative to the held parent and counts as complete
// when it is a plain directory of the launcher's own (owner, and the High
// label where the system keeps labels) whose marker MARKER_NAME, read by
// handle, holds exactly this build's digest (the settings block's, see
// payload/format.h). It is then held (without delete sharing, so nobody
// can rename or remove it) until the run ends. A tree of the launcher's own
// that is not complete is taken away (renamed by handle, then removed) and
// unpacked anew: into a private sibling "<name>.<pid>.<random>" made
// relative to the parent, the marker written after every file, the sibling
// renamed to the name by handle, never replacing anything; the launcher that
// loses that race removes its sibling and uses the winner's tree.
//
// Anything else at the name (a link, a file, someone else's directory, a
// tree in use that must be replaced) and a parent that can't be used make
// the run unusable as a reusable one: the caller then runs as the default
// mode does, in a new private directory of its own.
#pragma once
#include <windows.h>

#include <stddef.h>

#define MARKER_NAME L".quelta-complete"
#define TREE_USER_SUFFIX L"-user"
// The spec of the per-run directory a run falls back to: the default
// mode's (the packer's default target spec).
#define FALLBACK_TARGET_SPEC L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"

enum { TREE_ATTEMPTS = 4 };

enum tree_outcome {
    TREE_FOUND,     // a complete tree was there
    TREE_MADE,      // this run made it
    TREE_UNUSABLE,  // no tree can be used: run in a private directory
};

// The tree's name for a token of that elevation: path (capacity units)
// gets TREE_USER_SUFFIX unless elevated. False when it does not fit.
bool name_tree_for_token(wchar_t *path, size_t capacity, bool elevated);

// With target_directory the expanded spec: on TREE_FOUND and TREE_MADE,
// target_directory is the tree's final path and the tree is held until the
// process ends.
tree_outcome prepare_reusable_tree();

// After the found tree's main.dll failed to load: takes that tree away and
// unpacks once more. TREE_MADE, or TREE_UNUSABLE when the tree can't be
// taken (in use) or made.
tree_outcome renew_reusable_tree();

// After a run that made a new tree: the parent's trees of other digests
// made before it, and siblings left by launchers that have ended, are taken
// as the sweep takes a directory (renamed first) and removed; a tree in use
// stays.
void sweep_old_trees();
