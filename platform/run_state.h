// Process-wide state of one run, shared by the subsystems.
#pragma once
#include <windows.h>

enum { PATH_CAPACITY = 4096 };  // wide characters, terminator included

// Set by launcher_main when the process takes the parent role; only the
// parent ever removes the target directory.
extern volatile bool parent_role;

// Saved first thing by launcher_main from the run-time library.
extern int saved_argc;
extern wchar_t **saved_argv;

// Fully qualified directory of this run; complete before the console
// control handler is registered. A run from a reusable tree points it at
// its private sibling while unpacking and at the final tree afterwards.
extern wchar_t target_directory[PATH_CAPACITY];

// The target directory as the parent made it: held open from its creation
// to the end of the run (listing and traversal, no delete sharing, so that
// nobody can rename or delete it meanwhile), INVALID_HANDLE_VALUE before.
// Whatever the run makes inside it goes through this handle, never through
// target_directory's text. It holds no DELETE access: that would refuse
// every open of the directory that does not share deletion (an application
// listing its own tree, Wine's FindFirstFileW), for the whole run. The
// removal opens the directory for deletion by its name inside
// target_parent_handle, the held directory above it, once the run is over.
extern HANDLE target_directory_handle;
extern HANDLE target_parent_handle;
// The parent's inheritable open of the target directory, passed to the
// child: it holds nothing, but where a deleted directory keeps its name
// until its last handle closes, it must be closed before the removal.
extern HANDLE target_handle_for_child;

// Folders inside the target directory that the unpacker holds while it
// makes files in them (no delete sharing), held_folder_count of them.
enum { HELD_FOLDERS_CAPACITY = 1024 };
extern HANDLE held_folder_handles[HELD_FOLDERS_CAPACITY];
extern int held_folder_count;

// Closes the held folders (when unpacking ends).
void close_held_folders();
// Closes the held folders, target_directory_handle and
// target_handle_for_child, before the removal (which a held directory would
// refuse).
void close_target_handles();

// Set when the parent has made the target directory (and when the attached
// data's header is valid); the clean-up removes the target directory only
// when it is set. A reusable tree clears it once it is kept.
extern volatile bool remove_target_on_exit;

// Full path of the first file entry: the application DLL.
extern wchar_t application_dll_path[PATH_CAPACITY];

