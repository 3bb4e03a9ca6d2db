// The parent's run from a reusable tree (payload/reusable_tree.h): no child
// process. The launcher loads the application DLL itself and calls its
// run_code, after giving the process what a child would see: the same
// environment variables (QUELTA_ONEFILE_PARENT then holds the launcher's own
// id), arguments (argv[0] is the module path, as on a child's command line),
// standard handles, DLL search and dll_path (in the final tree).
#pragma once

// compute_target expands the target spec into target_directory. True with
// run_code's result in exit_code (after removing old trees when this run
// made its tree); false, before anything of the application ran, when no
// reusable tree can be used and the run must go as the default mode goes,
// in a private directory of its own (FALLBACK_TARGET_SPEC).
bool run_from_reusable_tree(void (*compute_target)(), int *exit_code);
