#include "launcher/reusable_run.h"

#include "child/enter_dll.h"
#include "child/run_end.h"
#include "launcher/application_variables.h"
#include "payload/reusable_tree.h"
#include "payload/unpack.h"
#include "platform/bounded.h"
#include "platform/exe_path.h"
#include "platform/run_state.h"

static wchar_t application_argv0[OWN_PATH_CAPACITY];

// The first entry's full path in the final tree, as a child reads it; a
// failure after this leaves the tree as it is.
static void read_application_dll_path()
{
    // Counted as begun, the removal never runs: opening the data sets the
    // flag that would let a failure (memory for the decoder) remove the tree.
    InterlockedExchange(&target_removal_started, 1);
    application_dll_path[0] = L'\0';
    open_attached_data();
    remove_target_on_exit = false;
    unpack_files(true);
}

int run_from_reusable_tree(void (*compute_target)())
{
    compute_target();
    bool made = prepare_reusable_tree();
    read_application_dll_path();

    set_application_variables();
    if (saved_argc > 0 && saved_argv != nullptr) {
        copy_to_buffer(application_argv0, get_module_path(), OWN_PATH_CAPACITY);
        saved_argv[0] = application_argv0;
    }
    int code = enter_application_dll();
    if (made)
        sweep_old_trees();
    return code;
}
