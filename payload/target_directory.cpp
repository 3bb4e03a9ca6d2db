#include "payload/target_directory.h"

#include "payload/target_tree.h"
#include "platform/env.h"
#include "platform/fail.h"
#include "platform/run_state.h"

DWORD create_target_directory()
{
    DWORD code = make_target_tree();
    if (code != ERROR_SUCCESS)
        return code;
    // From here on the clean-up may remove the target directory.
    remove_target_on_exit = true;
    return ERROR_SUCCESS;
}

void make_target_directory(void (*compute_target)())
{
    compute_target();
    for (int attempt = 1;; ++attempt) {
        DWORD code = create_target_directory();
        if (code == ERROR_SUCCESS)
            return;
        // What is there already may be an earlier run's or someone else's
        // doing: never used. A new RANDOM, made and stored by the next
        // expansion, names another directory, and the child finds it too.
        if (code != ERROR_ALREADY_EXISTS || attempt == TARGET_DIRECTORY_ATTEMPTS)
            fail_create_target_directory(code);
        env_unset("QUELTA_ONEFILE_RANDOM");
        compute_target();
    }
}
