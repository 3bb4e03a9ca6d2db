#include "payload/target_directory.h"

#include "payload/directories.h"
#include "platform/env.h"
#include "platform/fail.h"
#include "platform/private_directory.h"
#include "platform/run_state.h"

DWORD create_target_directory()
{
    SECURITY_ATTRIBUTES *attributes = private_directory_attributes();
    if (attributes == nullptr)
        return last_system_error();
    if (!create_directory_call(target_directory, attributes)) {
        DWORD code = last_system_error();
        if (code != ERROR_PATH_NOT_FOUND)
            return code;
        // A target spec that puts the directory deeper below TEMP (or
        // elsewhere): the directories above it are made as for any file.
        ensure_parent_directories(target_directory);
        if (!create_directory_call(target_directory, attributes))
            return last_system_error();
    }
    // From here on the clean-up may remove the target directory.
    remove_target_on_exit = true;
    remember_directory(target_directory);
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
