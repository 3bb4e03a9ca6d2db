#include "launcher/application_variables.h"

#include "platform/env.h"
#include "platform/exe_path.h"
#include "platform/run_state.h"

void set_application_variables()
{
    env_set("QUELTA_ONEFILE_DIRECTORY", get_launcher_directory());
    // The unpacked tree, for the application's scripts and the processes
    // it starts (GetModuleFileNameW(NULL) names the launcher, not the tree).
    env_set("QUELTA_ONEFILE_TARGET_DIRECTORY", target_directory);
    env_set("QUELTA_ORIGINAL_ARGV0",
            saved_argc > 0 && saved_argv != nullptr && saved_argv[0] != nullptr ? saved_argv[0] : L"");
}
