// The target tree by handle. The directory above the target directory (TEMP
// for the default spec; for a deeper spec the deepest one that exists) is
// pinned where it is first reached and held to the end of the run; the
// missing levels and the target directory are made relative to it, new and
// private; every folder and file inside is made relative to its folder's
// held handle, and a reparse point is never followed. Nothing is looked up
// again by its path text.
#pragma once
#include <windows.h>

#include <stddef.h>

// Makes the target directory named by target_directory (fully qualified):
// pins the deepest existing directory above it, makes every missing level
// and the directory itself relative to the one above with the private
// security (FILE_CREATE), holds the new directory (no delete sharing) in
// target_directory_handle, the one above in target_parent_handle, and puts
// its final path into
// target_directory. Gives ERROR_SUCCESS or the error, ERROR_ALREADY_EXISTS
// when anything is at a name it makes. Anything a failed attempt held is
// let go. An elevated run also starts the check that the directory above
// lies on a local fixed volume keeping security descriptors, whose answer
// finish_target_volume_check gives.
DWORD make_target_tree();

// Waits for the volume check that make_target_tree started: ERROR_SUCCESS,
// or ERROR_NOT_SUPPORTED for a directory that an elevated run must load no
// code from. ERROR_SUCCESS when no check was asked for.
DWORD finish_target_volume_check();

// Forgets the folders of an earlier unpacking (closing any still held):
// called before the first file of a tree is made.
void start_tree_files();

// Makes the file name (length units below the target directory, folders
// separated by backslashes) of table entry entry new, open for writing and
// deletion: each folder on the way made or opened relative to the one
// above, never through a reparse point. INVALID_HANDLE_VALUE with the last
// error when a folder or the file can't be made (anything at the file's
// name gives ERROR_ALREADY_EXISTS). *folder_slot names the held folder the
// file is in, for delete_tree_file (-1: the target directory itself, or a
// folder that could not be held). Safe to call from several threads.
HANDLE create_tree_file(const wchar_t *name, size_t length, size_t entry, int *folder_slot);

// Deletes the closed file name (as given to create_tree_file) through the
// held folder it was made in. False when it can't be found that way.
bool delete_tree_file(int folder_slot, const wchar_t *name, size_t length);

// Takes back the folders first made for entries after entry (files made
// ahead of an entry that failed), deepest first; a folder that still holds
// anything stays. The folders left are still held.
void remove_folders_made_after(size_t entry);

// A second handle of the target directory for the child to inherit: it
// holds nothing (no access that sharing checks count), so the removal never
// meets it. INVALID_HANDLE_VALUE with the last error.
HANDLE open_target_for_child();
