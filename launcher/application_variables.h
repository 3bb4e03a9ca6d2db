// What the application sees of its launcher.
#pragma once

// Parent, after publish_original_argv0 and before the application runs
// (in its child or, from a reusable tree, in this process):
// QUELTA_ONEFILE_DIRECTORY and QUELTA_ONEFILE_TARGET_DIRECTORY.
void set_application_variables();

// Parent, before its first expansion: QUELTA_ORIGINAL_ARGV0, the argv[0]
// that {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} name in both roles.
void publish_original_argv0();
// Child: expands those tokens from the parent's argv[0] (the child itself
// is started with the module path as its argv[0]).
void take_parent_argv0();
