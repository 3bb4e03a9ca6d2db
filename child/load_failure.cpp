#include "child/load_failure.h"

#include <wchar.h>

#include "child/missing_import.h"
#include "platform/bounded.h"
#include "platform/fail.h"
#include "platform/run_state.h"

static wchar_t tree_top[PATH_CAPACITY];

void fail_load_dll(DWORD code)
{
    write_system_error_about("Error, load DLL.", code, application_dll_path);
    // Looked for only now, on the failure path: the loader does not say.
    // The tree's top is the DLL's own directory.
    if (code == ERROR_MOD_NOT_FOUND) {
        copy_to_buffer(tree_top, application_dll_path, PATH_CAPACITY);
        wchar_t *slash = wcsrchr(tree_top, L'\\');
        if (slash != nullptr)
            *slash = L'\0';
        report_missing_import(application_dll_path, tree_top, tree_top);
    }
    fail_exit();
}
