#include "launcher/reusable_run.h"

#include <windows.h>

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

// Whether main.dll loads from the tree, with the search the entry uses
// (child/enter_dll.cpp); the module stays loaded for the entry. A found
// tree whose main.dll is missing or no image (126, 193) is damaged.
static bool application_dll_is_damaged()
{
    AddDllDirectory(target_directory);
    HMODULE module = LoadLibraryExW(application_dll_path, nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD code = module == nullptr ? GetLastError() : DWORD(ERROR_SUCCESS);
    return code == ERROR_MOD_NOT_FOUND || code == ERROR_BAD_EXE_FORMAT;
}

bool run_from_reusable_tree(void (*compute_target)(), int *exit_code)
{
    compute_target();
    tree_outcome outcome = prepare_reusable_tree();
    if (outcome == TREE_UNUSABLE)
        return false;
    read_application_dll_path();
    // Once more, before reporting the failure: the tree is moved away and
    // unpacked anew. The entry reports whatever still fails.
    if (outcome == TREE_FOUND && application_dll_is_damaged()) {
        close_attached_data();
        outcome = renew_reusable_tree();
        if (outcome == TREE_UNUSABLE)
            return false;
        read_application_dll_path();
    }

    set_application_variables();
    if (saved_argc > 0 && saved_argv != nullptr) {
        copy_to_buffer(application_argv0, get_module_path(), OWN_PATH_CAPACITY);
        saved_argv[0] = application_argv0;
    }
    int code = enter_application_dll();
    if (outcome == TREE_MADE)
        sweep_old_trees();
    *exit_code = code;
    return true;
}
