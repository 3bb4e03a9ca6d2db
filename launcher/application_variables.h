// What the application sees of its launcher.
#pragma once

// In a child and in a run from a reusable tree alike:
// QUELTA_ONEFILE_DIRECTORY and QUELTA_ORIGINAL_ARGV0.
void set_application_variables();
