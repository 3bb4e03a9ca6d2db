// A reusable tree: the target directory of a stable spec (one without PID,
// TIME, TIME_US and RANDOM), unpacked once and used by every later start.
//
// A tree counts as complete when the directory is the launcher's own (the
// sweep's checks: no link, this token's owner, the High label where the
// system keeps labels) and holds the marker MARKER_NAME with this build's
// digest (payload/digest.h), written last. Anything else at the name is
// never used: a tree of the launcher's own is renamed away and removed, and
// a new one is unpacked into a private sibling "<name>.<pid>.<random>",
// marked, and renamed to the name; the launcher that loses that race removes
// its sibling and uses the winner's tree.
//
// Every launcher running from a tree holds its marker open without delete
// sharing: a tree whose marker can't be opened for deletion is in use and is
// never taken away (Windows refuses to rename a directory with open files
// anyway; Wine does not, so the marker is the sign under Wine).
#pragma once
#include <windows.h>

#define MARKER_NAME L".quelta-complete"

enum { TREE_ATTEMPTS = 4 };

// With target_directory the tree's final path: returns once a complete tree
// of this build is there and its marker is held, true when this run made
// it. Ends the run with the target-directory failure when something that is
// not the launcher's own (a link, someone else's directory), or a tree in
// use by another build, holds the name.
bool prepare_reusable_tree();

// After a run that made a new tree named by its digest: the product
// directory's trees of other digests made before it, and siblings left by
// launchers that have ended, are taken as the sweep takes a directory (renamed first) and
// removed; a tree in use stays.
void sweep_old_trees();
