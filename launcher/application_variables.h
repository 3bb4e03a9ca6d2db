// What the application sees of its launcher.
#pragma once

// In a child and in a run from a reusable tree alike:
// QUELTA_ONEFILE_DIRECTORY and QUELTA_ORIGINAL_ARGV0.
void set_application_variables();

// Parent, before its first expansion: QUELTA_ORIGINAL_ARGV0, the argv[0]
// that {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} name in both roles.
void publish_original_argv0();
// Child: expands those tokens from the parent's argv[0] (the child itself
// is started with the module path as its argv[0]).
void take_parent_argv0();
