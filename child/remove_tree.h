// One removal for every tree the launcher takes away: the target directory
// at the end of a run or before a failure exit, a stale tree the sweep
// took, a reusable tree that lost or was replaced. It works through handles
// only: each directory is listed by its handle, each entry is opened
// relative to the directory that listed it without following a reparse
// point, a link goes as itself and is never entered, and every entry is
// deleted through its own handle. Nothing is looked up again by a path, so
// a link retargeted or a folder renamed while the removal runs can't lead
// it out of the tree, and no path length limits it.
//
// The walk never gives up half-way: an entry that can't go (in use, no
// right to delete it) stays, with every directory above it, and the rest
// goes. The callers retry (child/cleanup.h: REMOVE_ATTEMPTS).
//
// A large tree's files and links are deleted by the worker pool
// (platform/worker_threads.h) beside the calling thread, which lists the
// directories and takes them bottom up: a directory goes only after all
// its entries. The threads end before these calls return and never end
// the process.
#pragma once
#include <windows.h>

#include <stddef.h>

// Removes everything inside directory and then directory itself, through
// the handle, which the caller opened with DELETE and FILE_LIST_DIRECTORY
// (HOLD_DIRECTORY_ACCESS | DELETE) and keeps: it closes it afterwards. True
// when all of it is gone. Where the system has no POSIX deletion (Wine),
// the directory's own name goes only once its last handle is closed.
bool remove_held_tree(HANDLE directory);

// Removes the entry name (length units, one component) inside parent (held
// with FILE_TRAVERSE): a file or a link as itself, a plain directory with
// everything in it, as remove_held_tree does. True when nothing is left at
// the name (also when nothing was there).
bool remove_tree_at(HANDLE parent, const wchar_t *name, size_t length);

// For a caller that has only a path: opens the directory above the path's
// last component once and removes that component as remove_tree_at does.
bool remove_tree(const wchar_t *path);
